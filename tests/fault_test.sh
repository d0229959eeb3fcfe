#!/usr/bin/env bash
# Fault cases of the built minsec, each in a fresh working directory, each
# with the exact outcome it must have.
#   fault_test.sh MINSEC FAIL_READ_LIBRARY
set -u
minsec=$(realpath "$1")
fail_read=$(realpath "$2")
root=$(mktemp -d)
chmod 755 "$root"
trap 'rm -rf "$root"' EXIT
passed=0 failed=0 skipped=0

# fresh NAME: a new working directory with tools/cfg, printed.
fresh() { local d="$root/$1"; mkdir -p "$d/tools/cfg"; echo "$d"; }

# expect NAME WANT_STATUS WANT_STDOUT_FILE WANT_STDERR STATUS OUT_FILE ERR_FILE
expect() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4 status=$5 out=$6 err=$7 ok=1
  [ "$status" = "$want_status" ] || { echo "  status $status, wanted $want_status"; ok=0; }
  if [ -n "$want_out" ]; then
    cmp -s "$out" "$want_out" || { echo "  standard output differs"; ok=0; }
  fi
  [ "$(cat "$err")" = "$want_err" ] || { echo "  standard error: '$(cat "$err")', wanted '$want_err'"; ok=0; }
  if [ $ok = 1 ]; then echo "ok      $name"; passed=$((passed + 1)); else echo "FAILED  $name"; failed=$((failed + 1)); fi
}
skip() { echo "skipped $1: $2"; skipped=$((skipped + 1)); }

empty=$root/empty; : >"$empty"
one=$root/one; printf '15:42\n' >"$one"

d=$(fresh devfull); printf '08:15:42\n' >"$d/tools/cfg/time.txt"
(cd "$d" && "$minsec" >/dev/full 2>"$d/err"); s=$?
expect "output to /dev/full" 1 "" "minsec: write error: No space left on device" $s /dev/null "$d/err"

d=$(fresh closed); printf '08:15:42\n' >"$d/tools/cfg/time.txt"
(cd "$d" && "$minsec" >&- 2>"$d/err"); s=$?
expect "closed standard output, times to write" 1 "" "minsec: write error: Bad file descriptor" $s /dev/null "$d/err"

d=$(fresh closed-none); printf 'no times\n' >"$d/tools/cfg/time.txt"
(cd "$d" && "$minsec" >&- 2>"$d/err"); s=$?
expect "closed standard output, nothing to write" 0 "" "" $s /dev/null "$d/err"

d=$(fresh procmem); ln -s /proc/self/mem "$d/tools/cfg/time.txt"
(cd "$d" && "$minsec" >"$d/out" 2>"$d/err"); s=$?
expect "read error at the start (/proc/self/mem)" 1 "$empty" "minsec: tools/cfg/time.txt: Input/output error" $s "$d/out" "$d/err"

# 9-byte lines, and the read fails after the first MiB: the 116508 whole
# times in that MiB are written before the message.
d=$(fresh midread)
yes 01:02:03 | head -c $((2 << 20)) >"$d/tools/cfg/time.txt"
yes 02:03 | head -n $(((1 << 20) / 9)) >"$root/midread.want"
(cd "$d" && MINSEC_TEST_FAIL_AFTER=$((1 << 20)) LD_PRELOAD="$fail_read" "$minsec" >"$d/out" 2>"$d/err"); s=$?
expect "read error after the first MiB keeps the lines before it" 1 "$root/midread.want" "minsec: tools/cfg/time.txt: Input/output error" $s "$d/out" "$d/err"

d=$(fresh dir); mkdir "$d/tools/cfg/time.txt"
(cd "$d" && "$minsec" >"$d/out" 2>"$d/err"); s=$?
expect "a directory at the path" 0 "$empty" "" $s "$d/out" "$d/err"

d="$root/nocfg"; mkdir -p "$d"
(cd "$d" && "$minsec" >"$d/out" 2>"$d/err"); s=$?
expect "no tools/cfg" 0 "$empty" "" $s "$d/out" "$d/err"

d=$(fresh unreadable); printf '08:15:42\n' >"$d/tools/cfg/time.txt"; chmod 000 "$d/tools/cfg/time.txt"
if [ "$(id -u)" != 0 ]; then
  (cd "$d" && "$minsec" >"$d/out" 2>"$d/err"); s=$?
  expect "an unreadable file" 0 "$empty" "" $s "$d/out" "$d/err"
elif command -v setpriv >/dev/null && setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$minsec"; then
  touch "$d/out" "$d/err"; chmod 666 "$d/out" "$d/err"
  (cd "$d" && setpriv --reuid=65534 --regid=65534 --clear-groups "$minsec" >"$d/out" 2>"$d/err"); s=$?
  expect "an unreadable file, as an unprivileged user" 0 "$empty" "" $s "$d/out" "$d/err"
else
  skip "an unreadable file" "root reads every file, and no unprivileged user can run $minsec here"
fi

# Sparse: only the three times take disk space.
d=$(fresh sparse); f="$d/tools/cfg/time.txt"
if truncate -s 5G "$f" 2>/dev/null; then
  printf '01:02:03' | dd of="$f" conv=notrunc status=none
  printf '04:05:06' | dd of="$f" bs=1 seek=$(((4 << 30) - 4)) conv=notrunc status=none
  printf '07:08:09' | dd of="$f" bs=1 seek=$(((5 << 30) - 8)) conv=notrunc status=none
  printf '02:03\n05:06\n08:09\n' >"$root/sparse.want"
  (cd "$d" && "$minsec" >"$d/out" 2>"$d/err"); s=$?
  expect "sparse 5 GiB file: start, across 4 GiB, end" 0 "$root/sparse.want" "" $s "$d/out" "$d/err"
  rm -f "$f"
else
  skip "sparse 5 GiB file" "this file system cannot hold a 5 GiB sparse file"
fi

# 256 MiB of back-to-back times through a pipe.
d=$(fresh pipe); n=$(((256 << 20) / 18))
yes '01:02:03 04:05:06' | head -n $n >"$d/tools/cfg/time.txt"
yes $'02:03\n05:06' | head -n $((2 * n)) >"$root/pipe.want"
(cd "$d" && "$minsec" 2>"$d/err" | cat >"$d/out"); s=${PIPESTATUS[0]}
expect "256 MiB of back-to-back times through cat" 0 "$root/pipe.want" "" $s "$d/out" "$d/err"
rm -f "$d/tools/cfg/time.txt" "$root/pipe.want"

# A reader that leaves: minsec ends by SIGPIPE, quietly and at once.
d=$(fresh head)
yes '01:02:03 04:05:06' | head -c $((64 << 20)) >"$d/tools/cfg/time.txt"
printf '02:03\n' >"$root/head.want"
# env restores the default action, should the caller ignore SIGPIPE.
(cd "$d" && timeout 60 bash -c 'env --default-signal=PIPE "$1" 2>"$2" | head -n 1 >"$3"; exit ${PIPESTATUS[0]}' _ "$minsec" "$d/err" "$d/out"); s=$?
expect "minsec | head -n 1 ends at once, quietly" 141 "$root/head.want" "" $s "$d/out" "$d/err"

echo "$passed passed, $failed failed, $skipped skipped"
[ $failed = 0 ]
