#!/usr/bin/env bash
# A file on FUSE whose first read is full and whose next read waits, as a
# bridge to a live source or a network file system gives it: every line of
# the first read must be out while minsec waits in the next. The file system
# is fuse_fs.cpp, mounted in a mount namespace of the test's own, so that no
# mount outlives it or shows outside it.
#   fuse_test.sh MINSEC FUSE_FS [EMULATOR ARGS...]
# FUSE_FS is empty where the build found no libfuse3. Exits 77, which CTest
# reports as skipped, with the reason, where the test cannot run here for
# want of something a contributor's machine may lack (libfuse3, /dev/fuse,
# a user namespace's mount), and 1 where such a skip is not allowed (CI:
# skips.sh). As root a mount namespace or a mount that fails is a failure.
set -u
. "$(dirname "$0")/skips.sh"
not_run() {
  echo "skipped: $1"
  skip_allowed "$1" || exit 1
  exit 77
}
failed_setup() {
  echo "FAILED: $1"
  exit 1
}
[ $# -ge 2 ] || { echo "usage: fuse_test.sh MINSEC FUSE_FS [EMULATOR ARGS...]" >&2; exit 2; }
[ -n "$2" ] || not_run "libfuse3 was not found when this build was configured (Debian: apt-get install fuse3 libfuse3-dev pkg-config, then configure again)"
[ -c /dev/fuse ] || not_run "there is no /dev/fuse (no FUSE in this kernel, or a container without the device)"

# Into a mount namespace of its own: as root a plain one, otherwise in a
# user namespace where the caller is root.
if [ -z "${MINSEC_FUSE_TEST_INSIDE-}" ]; then
  if [ "$(id -u)" = 0 ]; then
    unshare -m true || failed_setup "root cannot make a mount namespace here (unshare -m)"
    MINSEC_FUSE_TEST_INSIDE=root exec unshare -m bash "$0" "$@"
  elif unshare -rm true 2>/dev/null; then
    MINSEC_FUSE_TEST_INSIDE=user exec unshare -rm bash "$0" "$@"
  fi
  not_run "no mount namespace can be made here (unshare -rm fails)"
fi

minsec=$(realpath "$1")
fuse_fs=$(realpath "$2")
shift 2
emulator=("$@") # empty for a native build
. "$(dirname "$0")/fault_lib.sh"

# nested NAME WHAT WANT_ROOT WANT_OTHERWISE [ENV ARG...]: a case that runs
# this test again, with env's ARGs, on a file system that cannot mount
# (/bin/false as FUSE_FS), and wants status WANT_ROOT where this run is
# root's and WANT_OTHERWISE in a user namespace (where /dev/fuse is often
# root's alone); where skips are checked (CI), a skip (77) is a failure.
# The nested run makes no such case of its own.
nested() {
  begin "$1" "$2"
  local want=$4
  [ "$MINSEC_FUSE_TEST_INSIDE" = root ] && want=$3
  [ "$want" = 77 ] && ! (skip_allowed x >/dev/null) && want=1
  env "${@:5}" MINSEC_FUSE_TEST_NESTED=1 bash "$0" "$minsec" /bin/false "${emulator[@]}" >"$out" 2>"$err"
  status=$?
  local ok=1
  [ $status = "$want" ] || { echo "  status $status, wanted $want"; sed 's/^/    /' "$out" "$err"; ok=0; }
  verdict "$case_what" $ok
}
if [ -z "${MINSEC_FUSE_TEST_NESTED-}" ]; then
  nested nomount "a file system that cannot mount: a failure as root, not run otherwise" 1 77
  # Run again from the start, where unshare fails (in this namespace, as
  # root, whichever way this run came in).
  mkdir -p "$root/nounshare"
  printf '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n' >"$root/nounshare/unshare"
  chmod +x "$root/nounshare/unshare"
  nested nonamespace "no mount namespace as root: a failure" 1 1 \
    -u MINSEC_FUSE_TEST_INSIDE PATH="$root/nounshare:$PATH"
fi

# wait_for TEST...: runs TEST every 10 ms until it holds, for at most 20 s;
# whether it held. A guard against hanging, not a measure.
wait_for() {
  local i
  for ((i = 0; i < 2000; i++)); do
    "$@" && return 0
    sleep 0.01
  done
  return 1
}

begin fuse "a FUSE file: the first read's lines are out while the next read waits"
state=$root/fuse/state mnt=$work/tools/cfg
mkdir -p "$state"
"$fuse_fs" "$state" "$mnt" 2>"$root/fuse/fs-err" &
fs=$!
# Ends the file system (its mount goes with the namespace) and minsec.
cleanup() {
  [ -n "${minsec_pid-}" ] && kill "$minsec_pid" 2>/dev/null
  kill "$fs" 2>/dev/null
  wait 2>/dev/null
}
trap 'cleanup; rm -rf "$root"' EXIT
# Up, or ended at once because it could not mount.
wait_for eval '[ -e "$mnt/time.txt" ] || ! kill -0 "$fs" 2>/dev/null'
if ! [ -e "$mnt/time.txt" ]; then
  why="the FUSE file system did not mount: $(tr '\n' ' ' <"$root/fuse/fs-err")"
  # Without root, /dev/fuse is often for root alone: no fault of minsec's.
  if [ "$MINSEC_FUSE_TEST_INSIDE" = user ]; then
    not_run "$why"
  fi
  echo "  $why"
  verdict "$case_what" 0
  summary
  exit 1
fi

# The first read's lines: the times of the file's first part, minsec's read
# size (the file system says how large), 8 bytes of it no time; the line
# the file system gives after the wait.
first=$(cat "$state/first")
yes 02:03 | head -n $((first / 8 - 1)) >"$want.first"
{ cat "$want.first"; printf '15:42\n10:11\n'; } >"$want"

(cd "$work" && exec timeout 120 "${emulator[@]}" "$minsec" </dev/null >"$out" 2>"$err") &
minsec_pid=$!
ok=1
if wait_for test -e "$state/waiting"; then
  # minsec is in its second read, which the file system holds.
  if ! cmp -s "$out" "$want.first"; then
    echo "  while the second read waits, $(stat -c %s "$out") bytes are out, wanted $(stat -c %s "$want.first") (every line of the first $first bytes)"
    ok=0
  fi
else
  echo "  minsec made no read past the first $first bytes within 20 s; reads: $(tr '\n' ' ' <"$state/reads" 2>/dev/null)"
  ok=0
fi
touch "$state/release"
wait "$minsec_pid"
status=$?
minsec_pid=
verdict "every line of the first read is out while the next read waits" $ok
expect 0 ""
summary
