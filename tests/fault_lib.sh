# The fault suites' shared part, sourced by each: a scratch folder that is
# removed on exit, cases by name, and one line per case with its verdict.
root=$(mktemp -d)
chmod 755 "$root"
trap 'rm -rf "$root"' EXIT
passed=0 failed=0 skipped=0

# begin NAME WHAT: starts the case NAME, told as WHAT. Its files, under
# $root/NAME:
#   $work  a fresh working directory, with tools/cfg
#   $out   where its standard output goes
#   $err   where its standard error goes
#   $want  the standard output it must give; a case that writes none leaves
#          its standard output unchecked
# and $status, which the case sets to the status it got.
begin() {
  case_what=$2
  local d=$root/$1
  work=$d/work out=$d/out err=$d/err want=$d/want status=
  mkdir -p "$work/tools/cfg"
  : >"$out"
  : >"$err"
}

# expect STATUS [STDERR]: the verdict of the current case on its $status,
# its whole standard error and its standard output, when it has a $want.
expect() {
  local want_status=$1 want_err=${2-} ok=1 got_err
  got_err=$(cat "$err")
  [ "$status" = "$want_status" ] || { echo "  status $status, wanted $want_status"; ok=0; }
  if [ -e "$want" ]; then
    cmp -s "$out" "$want" || { echo "  standard output differs"; ok=0; }
  fi
  [ "$got_err" = "$want_err" ] || { echo "  standard error: '$got_err', wanted '$want_err'"; ok=0; }
  verdict "$case_what" $ok
}

# verdict WHAT OK: counts and prints one check.
verdict() {
  if [ "$2" = 1 ]; then echo "ok      $1"; passed=$((passed + 1)); else echo "FAILED  $1"; failed=$((failed + 1)); fi
}

skip() { echo "skipped $1: $2"; skipped=$((skipped + 1)); }

# summary: the closing line, and the status of the suite.
summary() {
  echo "$passed passed, $failed failed, $skipped skipped"
  [ $failed = 0 ]
}
