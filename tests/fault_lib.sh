# The fault suites' shared part, sourced by each: a scratch folder that is
# removed on exit, and one line per case with its verdict.
root=$(mktemp -d)
chmod 755 "$root"
trap 'rm -rf "$root"' EXIT
passed=0 failed=0 skipped=0
empty=$root/empty
: >"$empty"

# fresh NAME: a new working directory with tools/cfg, printed.
fresh() { local d="$root/$1"; mkdir -p "$d/tools/cfg"; echo "$d"; }

# expect NAME WANT_STATUS WANT_STDOUT_FILE WANT_STDERR STATUS OUT_FILE ERR_FILE
# An empty WANT_STDOUT_FILE leaves standard output unchecked.
expect() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4 status=$5 out=$6 err=$7 ok=1
  [ "$status" = "$want_status" ] || { echo "  status $status, wanted $want_status"; ok=0; }
  if [ -n "$want_out" ]; then
    cmp -s "$out" "$want_out" || { echo "  standard output differs"; ok=0; }
  fi
  [ "$(cat "$err")" = "$want_err" ] || { echo "  standard error: '$(cat "$err")', wanted '$want_err'"; ok=0; }
  verdict "$name" $ok
}

# verdict NAME OK: counts and prints one case.
verdict() {
  if [ "$2" = 1 ]; then echo "ok      $1"; passed=$((passed + 1)); else echo "FAILED  $1"; failed=$((failed + 1)); fi
}

skip() { echo "skipped $1: $2"; skipped=$((skipped + 1)); }

# summary: the closing line, and the status of the suite.
summary() {
  echo "$passed passed, $failed failed, $skipped skipped"
  [ $failed = 0 ]
}
