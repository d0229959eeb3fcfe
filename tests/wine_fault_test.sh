#!/usr/bin/env bash
# Fault cases of the Windows build, run under Wine: a full disk and a
# failing open, which Wine makes from the real Linux conditions.
#   wine_fault_test.sh MINSEC_EXE WINE
set -u
exe=$(realpath "$1")
wine=$2
. "$(dirname "$0")/fault_lib.sh"

# Windows writes its messages with CR LF; this keeps the LF alone, so that
# the messages compare with the POSIX words.
lf() { sed -i 's/\r$//' "$@"; }

# 2.2 MB of output: far more than the full disks below can take.
big=$(fresh big)
yes '01:02:03 04:05:06' | head -n 200000 >"$big/tools/cfg/time.txt"
yes $'02:03\r\n05:06\r' | head -n 400000 >"$root/big.want"

(cd "$big" && "$wine" "$exe" >/dev/full 2>"$root/devfull.err"); s=$?
lf "$root/devfull.err"
expect "output to /dev/full" 1 "" "minsec: write error: No space left on device" $s /dev/null "$root/devfull.err"

# A 64 KiB file system that fills up mid-block: the OS takes part of a
# block, and the rest must be tried again before the full disk is told.
# What reached the disk is then an exact prefix of the output.
disk=$root/disk; mkdir "$disk"
if unshare -m true 2>/dev/null; then
  (cd "$big" && unshare -m bash -c 'mount -t tmpfs -o size=64k tmpfs "$1" && "$2" "$3" >"$1/out" 2>"$4"; s=$?; cp "$1/out" "$5"; exit $s' \
    _ "$disk" "$wine" "$exe" "$root/tmpfs.err" "$root/tmpfs.out"); s=$?
  lf "$root/tmpfs.err"
  expect "output to a full 64 KiB tmpfs" 1 "" "minsec: write error: No space left on device" $s /dev/null "$root/tmpfs.err"
  size=$(stat -c %s "$root/tmpfs.out")
  ok=1
  [ "$size" -gt 32768 ] && cmp -s -n "$size" "$root/tmpfs.out" "$root/big.want" || ok=0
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
d=$(fresh emfile); printf '08:15:42\n' >"$d/tools/cfg/time.txt"
wineserver -p 10
result=none
for limit in $(seq 8 40); do
  (cd "$d" && timeout 30 prlimit --nofile=$limit:$limit "$wine" "$exe" </dev/null >"$root/emfile.out" 2>"$root/emfile.err"); s=$?
  lf "$root/emfile.err"
  if [ $s = 1 ] && [ "$(cat "$root/emfile.err")" = "minsec: tools/cfg/time.txt: Too many open files" ]; then
    result=reported; break
  elif [ $s = 0 ] && [ ! -s "$root/emfile.out" ]; then
    result="silent at limit $limit"; break
  elif [ $s = 0 ]; then
    result="no limit between Wine's start and minsec's open"; break
  fi
done
[ "$result" = reported ] || echo "  $result"
verdict "no descriptor left: the failure is reported" "$([ "$result" = reported ] && echo 1 || echo 0)"

summary
