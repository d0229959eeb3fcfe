# The fault suites' shared part, sourced by each: a scratch folder that is
# removed on exit, cases by name, and one line per case with its verdict.
# A skip is a failure where skips.sh does not allow it (CI). Before any
# case, the verdicts and the summary are held to cases of their own: a
# suite whose summary passed a failed case would pass whatever its cases
# say.
. "$(dirname "${BASH_SOURCE[0]}")/skips.sh"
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

# skip WHAT WHY: a case not run here, for the reason WHY; where that skip
# is not allowed, a failed case.
skip() {
  if skip_allowed "$2" >"$root/skip-why"; then
    echo "skipped $1: $2"
    skipped=$((skipped + 1))
  else
    echo "  $(cat "$root/skip-why")"
    verdict "$1" 0
  fi
}

# summary: the closing line, and the status of the suite.
summary() {
  echo "$passed passed, $failed failed, $skipped skipped"
  [ $failed = 0 ]
}

# The summary of a run of cases with their verdicts (each 1 or 0), and of
# one skip under CI, which must fail: whether it passed, in a subshell that
# leaves this suite's counts as they were.
summary_of() (
  passed=0 failed=0 skipped=0
  for ok in "$@"; do
    if [ "$ok" = skip ]; then
      CI=true MINSEC_ALLOWED_SKIPS="this CPU lacks the avx512 kernel" skip "a case" "no such tool here"
    else
      verdict "a case" "$ok"
    fi
  done
  summary
) >/dev/null
summary_of 1 1 || { echo "fault_lib.sh: the summary of two passed cases fails"; exit 1; }
! summary_of 1 0 1 || { echo "fault_lib.sh: the summary of a failed case passes"; exit 1; }
! summary_of 1 skip || { echo "fault_lib.sh: the summary of a skip that CI does not allow passes"; exit 1; }
