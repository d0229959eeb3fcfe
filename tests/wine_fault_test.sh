#!/usr/bin/env bash
# Fault cases of the Windows build, run under Wine: a full disk and a
# failing open, which Wine makes from the real Linux conditions; and, with
# the process tests' program (named by MINSEC_PROCESS_TESTS), the calls
# minsec makes, from Wine's trace, a file on a network drive's among them.
#   wine_fault_test.sh MINSEC_EXE WINE
set -u
exe=$(realpath "$1")
wine=$2
process_tests=${MINSEC_PROCESS_TESTS:-}
. "$(dirname "$0")/fault_lib.sh"

# Windows writes its messages with CR LF; this keeps the LF alone, so that
# the messages compare with the POSIX words.
lf() { sed -i 's/\r$//' "$@"; }

# 400,000 lines of output, 7 bytes each: far more than the full disks
# below can take.
yes '01:02:03 04:05:06' | head -n 200000 >"$root/big.txt"
yes $'02:03\r\n05:06\r' | head -n 400000 >"$root/big.want"

begin devfull "output to /dev/full"
cp "$root/big.txt" "$work/tools/cfg/time.txt"
(cd "$work" && "$wine" "$exe" >/dev/full 2>"$err"); status=$?
lf "$err"
expect 1 "minsec: write error: No space left on device"

# A 64 KiB file system that fills up mid-block: the OS takes part of a
# block, and the rest must be tried again before the full disk is told.
# What reached the disk is then an exact prefix of the output.
begin tmpfs "output to a full 64 KiB tmpfs"
cp "$root/big.txt" "$work/tools/cfg/time.txt"
disk=$root/disk; mkdir "$disk"
if unshare -m true 2>/dev/null; then
  (cd "$work" && unshare -m bash -c 'mount -t tmpfs -o size=64k tmpfs "$1" && "$2" "$3" >"$1/out" 2>"$4"; s=$?; cp "$1/out" "$5"; exit $s' \
    _ "$disk" "$wine" "$exe" "$err" "$out"); status=$?
  lf "$err"
  expect 1 "minsec: write error: No space left on device"
  size=$(stat -c %s "$out")
  ok=1
  [ "$size" -gt 32768 ] && cmp -s -n "$size" "$out" "$root/big.want" || ok=0
  verdict "the full tmpfs holds an exact prefix of the output ($size bytes)" $ok
else
  skip "output to a full tmpfs" "no mount namespace here (needs root)"
fi

# No descriptor left: Wine's own start needs a few, so the limit is raised
# one at a time until minsec itself runs; the first such run must report
# the failure, never print nothing and succeed. (Wine takes the Linux
# descriptor when the file is first used, so its CreateFile may succeed and
# the first ReadFile fail; the message names the file either way.) A running
# wineserver keeps the low limit away from the server.
begin emfile "no descriptor left: the failure is reported"
printf '08:15:42\n' >"$work/tools/cfg/time.txt"
wineserver -p 10
result=none
for limit in $(seq 8 40); do
  (cd "$work" && timeout 30 prlimit --nofile=$limit:$limit "$wine" "$exe" </dev/null >"$out" 2>"$err"); status=$?
  lf "$err"
  if [ $status = 1 ] && [ "$(cat "$err")" = "minsec: tools/cfg/time.txt: Too many open files" ]; then
    result=reported; break
  elif [ $status = 0 ] && [ ! -s "$out" ]; then
    result="silent at limit $limit"; break
  elif [ $status = 0 ]; then
    result="no limit between Wine's start and minsec's open"; break
  fi
done
[ "$result" = reported ] || echo "  $result"
verdict "$case_what" "$([ "$result" = reported ] && echo 1 || echo 0)"

# How minsec waits for a full pipe and how often it writes, counted in
# Wine's relay trace of its ReadFile, WriteFile and Sleep calls: the process
# tests' WineTrace cases start minsec with the trace on and read it back
# from the file their own standard error goes to (Wine writes each process's
# trace to the Unix standard error it inherited). The trace is kept to those
# calls, which the prefix's registry says; it has no effect without +relay.
# relay_only PREFIX: says so in the registry of that prefix.
relay_only() {
  WINEPREFIX=$1 "$wine" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude \
    /d 'kernel32.ReadFile;kernel32.WriteFile;kernel32.Sleep' /f >/dev/null 2>&1
}
# traced PREFIX FILTER [VAR=VALUE...]: runs those WineTrace cases in that
# prefix, with the trace in $root/trace/relay; sets $status, their output in
# $out.
traced() {
  local prefix=$1 filter=$2 trace_win
  shift 2
  mkdir -p "$root/trace"; trace=$root/trace/relay; : >"$trace"
  trace_win=$(WINEPREFIX=$prefix "$wine" winepath -w "$trace" 2>/dev/null | tr -d '\r')
  (cd "$work" && env WINEPREFIX="$prefix" MINSEC_WINE_TRACE="$trace_win" "$@" \
    "$wine" "$process_tests" --gtest_filter="$filter" >"$out" 2>>"$trace"); status=$?
}
# all_passed N: whether the WineTrace run passed N cases and skipped none.
all_passed() {
  [ $status = 0 ] && grep -q "^\[  PASSED  \] $1 tests\?\." "$out" &&
    ! grep -q '^\[  SKIPPED \]' "$out"
}
begin trace "Wine's trace: a full pipe waited for, a file written in large blocks"
if [ -n "$process_tests" ]; then
  prefix=${WINEPREFIX:-$HOME/.wine}
  relay_only "$prefix"
  traced "$prefix" 'WineTrace.FullPipe*:WineTrace.FileInput*'
  grep -E '^(full pipe|[0-9]+ bytes of input)' "$out" | sed 's/^/  /'
  ok=1
  all_passed 2 || { ok=0; cat "$out"; }
  verdict "$case_what" $ok
else
  skip "$case_what" "no process tests built (GoogleTest missing)"
fi

# A file on a network drive has its lines out before each read. Wine takes
# a drive's type from its registry when its services start, so this case
# makes a prefix of its own: R: a folder of the test's, of the network type.
begin network "Wine's trace: a file on a network drive, its lines out before each read"
if [ -n "$process_tests" ]; then
  prefix=$root/prefix share=$root/share
  mkdir -p "$share"
  WINEPREFIX=$prefix wineboot -i >"$root/wineboot.log" 2>&1
  ln -s "$share" "$prefix/dosdevices/r:"
  WINEPREFIX=$prefix "$wine" reg add 'HKLM\Software\Wine\Drives' /v 'r:' /d network /f >/dev/null 2>&1
  relay_only "$prefix"
  WINEPREFIX=$prefix wineserver -w
  traced "$prefix" 'WineTrace.NetworkDrive*' MINSEC_WINE_REMOTE_DRIVE=R:
  WINEPREFIX=$prefix wineserver -w
  grep -E '^network drive' "$out" | sed 's/^/  /'
  ok=1
  all_passed 1 || { ok=0; cat "$out"; }
  verdict "$case_what" $ok
else
  skip "$case_what" "no process tests built (GoogleTest missing)"
fi

summary
