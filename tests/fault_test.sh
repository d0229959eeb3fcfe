#!/usr/bin/env bash
# Fault cases of the built minsec, each in a fresh working directory, each
# with the exact outcome it must have. The cases that run on Windows too
# live in the C++ process tests; these need a shell, a preloaded library or
# a large file.
#   fault_test.sh MINSEC FAULT_SHIM [EMULATOR ARGS...]
set -u
minsec=$(realpath "$1")
shim=$(realpath "$2")
shift 2
emulator=("$@") # empty for a native build
. "$(dirname "$0")/fault_lib.sh"

# run [VAR=VALUE...]: minsec, through the emulator of a cross build. With
# PRELOAD=1 among the settings, the fault library is preloaded into minsec
# (and not into the emulator, which is a program of another architecture).
run() {
  local settings=() preload=0
  for s in "$@"; do
    if [ "$s" = PRELOAD=1 ]; then preload=1; else settings+=("$s"); fi
  done
  if [ $preload = 1 ] && [ ${#emulator[@]} -gt 0 ]; then
    env "${settings[@]}" "${emulator[@]}" -E LD_PRELOAD="$shim" "$minsec"
  elif [ $preload = 1 ]; then
    env "${settings[@]}" LD_PRELOAD="$shim" "$minsec"
  else
    env "${settings[@]}" "${emulator[@]}" "$minsec"
  fi
}

# 9-byte lines, and the read fails after the first MiB: the 116508 whole
# times in that MiB are written before the message.
d=$(fresh midread)
yes 01:02:03 | head -c $((2 << 20)) >"$d/tools/cfg/time.txt"
yes 02:03 | head -n $(((1 << 20) / 9)) >"$root/midread.want"
(cd "$d" && run MINSEC_TEST_FAIL_AFTER=$((1 << 20)) PRELOAD=1 >"$d/out" 2>"$d/err"); s=$?
expect "read error after the first MiB keeps the lines before it" 1 "$root/midread.want" "minsec: tools/cfg/time.txt: Input/output error" $s "$d/out" "$d/err"

# The read fails, and closing standard output reports a lost write too:
# both are told, in that order.
(cd "$d" && run MINSEC_TEST_FAIL_AFTER=$((1 << 20)) MINSEC_TEST_FAIL_CLOSE=1 PRELOAD=1 >"$d/out" 2>"$d/err"); s=$?
expect "read and write fail together: both are reported" 1 "$root/midread.want" "minsec: tools/cfg/time.txt: Input/output error
minsec: write error: Input/output error" $s "$d/out" "$d/err"

# Opens that fail: quiet where there is no file to read, reported where the
# system failed to open one that is there.
d=$(fresh openfail); printf '08:15:42\n' >"$d/tools/cfg/time.txt"
while read -r name want_status reason; do
  want_err=""
  [ "$want_status" = 1 ] && want_err="minsec: tools/cfg/time.txt: $reason"
  (cd "$d" && run MINSEC_TEST_OPEN_ERRNO="$name" PRELOAD=1 </dev/null >"$d/out" 2>"$d/err"); s=$?
  expect "open fails with $name" "$want_status" "$empty" "$want_err" $s "$d/out" "$d/err"
done <<'CASES'
EMFILE 1 Too many open files
ENFILE 1 Too many open files in system
ENOMEM 1 Cannot allocate memory
EIO 1 Input/output error
EOVERFLOW 1 Value too large for defined data type
EPERM 0
ENAMETOOLONG 0
CASES

d=$(fresh unreadable); printf '08:15:42\n' >"$d/tools/cfg/time.txt"; chmod 000 "$d/tools/cfg/time.txt"
if [ "$(id -u)" != 0 ]; then
  (cd "$d" && run >"$d/out" 2>"$d/err"); s=$?
  expect "an unreadable file" 0 "$empty" "" $s "$d/out" "$d/err"
elif command -v setpriv >/dev/null && setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$minsec" &&
  setpriv --reuid=65534 --regid=65534 --clear-groups test -r "$root"; then
  touch "$d/out" "$d/err"; chmod 666 "$d/out" "$d/err"
  (cd "$d" && setpriv --reuid=65534 --regid=65534 --clear-groups "${emulator[@]}" "$minsec" >"$d/out" 2>"$d/err"); s=$?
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
  (cd "$d" && run >"$d/out" 2>"$d/err"); s=$?
  expect "sparse 5 GiB file: start, across 4 GiB, end" 0 "$root/sparse.want" "" $s "$d/out" "$d/err"
  rm -f "$f"
else
  skip "sparse 5 GiB file" "this file system cannot hold a 5 GiB sparse file"
fi

# 256 MiB of back-to-back times through a pipe.
d=$(fresh pipe); n=$(((256 << 20) / 18))
yes '01:02:03 04:05:06' | head -n $n >"$d/tools/cfg/time.txt"
yes $'02:03\n05:06' | head -n $((2 * n)) >"$root/pipe.want"
(cd "$d" && run 2>"$d/err" | cat >"$d/out"); s=${PIPESTATUS[0]}
expect "256 MiB of back-to-back times through cat" 0 "$root/pipe.want" "" $s "$d/out" "$d/err"
rm -f "$d/tools/cfg/time.txt" "$root/pipe.want"

# A reader that leaves: minsec ends by SIGPIPE, quietly and at once.
d=$(fresh head)
yes '01:02:03 04:05:06' | head -c $((64 << 20)) >"$d/tools/cfg/time.txt"
printf '02:03\n' >"$root/head.want"
# env restores the default action, should the caller ignore SIGPIPE.
(cd "$d" && timeout 60 bash -c 'err=$1 out=$2; shift 2; env --default-signal=PIPE "$@" 2>"$err" | head -n 1 >"$out"; exit ${PIPESTATUS[0]}' _ "$d/err" "$d/out" "${emulator[@]}" "$minsec"); s=$?
expect "minsec | head -n 1 ends at once, quietly" 141 "$root/head.want" "" $s "$d/out" "$d/err"

summary
