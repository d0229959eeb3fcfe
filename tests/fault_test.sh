#!/usr/bin/env bash
# Fault cases of the built minsec, each in a fresh working directory, each
# with the exact outcome it must have. The cases that run on Windows too
# live in the C++ process tests; these need a shell, a preloaded library or
# a large file.
#   fault_test.sh MINSEC FAULT_SHIM IO_SIZES [EMULATOR ARGS...]
# IO_SIZES is the program that prints minsec's read size and output
# capacity (io_sizes_print.cpp).
set -u
minsec=$(realpath "$1")
shim=$(realpath "$2")
io_sizes=$(realpath "$3")
shift 3
emulator=("$@") # empty for a native build
sample=$(dirname "$0")/../tools/cfg/time.txt
. "$(dirname "$0")/fault_lib.sh"

# command_for [--preload] [VAR=VALUE...]: sets cmd to the command that
# starts minsec with those settings in its environment, through the
# emulator of a cross build. --preload loads the fault library into minsec
# (and not into the emulator, which is a program of another architecture).
command_for() {
  local preload=0
  if [ "${1-}" = --preload ]; then preload=1; shift; fi
  if [ $preload = 1 ] && [ ${#emulator[@]} -gt 0 ]; then
    cmd=(env "$@" "${emulator[@]}" -E LD_PRELOAD="$shim" "$minsec")
  elif [ $preload = 1 ]; then
    cmd=(env "$@" LD_PRELOAD="$shim" "$minsec")
  else
    cmd=(env "$@" "${emulator[@]}" "$minsec")
  fi
}

# run [--preload] [VAR=VALUE...]: runs that command in the case's working
# directory, standard input empty, into $out and $err; sets $status.
run() {
  command_for "$@"
  (cd "$work" && "${cmd[@]}" </dev/null >"$out" 2>"$err"); status=$?
}

# 9-byte lines, and the read fails after the first MiB: the 116508 whole
# times in that MiB are written before the message.
midread() {
  yes 01:02:03 | head -c $((2 << 20)) >"$work/tools/cfg/time.txt"
  yes 02:03 | head -n $(((1 << 20) / 9)) >"$want"
}
begin midread "read error after the first MiB keeps the lines before it"
midread
run --preload MINSEC_TEST_FAIL_AFTER=$((1 << 20))
expect 1 "minsec: tools/cfg/time.txt: Input/output error"

# The read fails, and closing standard output reports a lost write too:
# both are told, in that order.
begin midread-close "read and write fail together: both are reported"
midread
run --preload MINSEC_TEST_FAIL_AFTER=$((1 << 20)) MINSEC_TEST_FAIL_CLOSE=1
expect 1 "minsec: tools/cfg/time.txt: Input/output error
minsec: write error: Input/output error"

# A signal that interrupts a call is no error: open, read, write and the
# wait for a full non-blocking output are tried again, and close has
# closed all the same.
for call in open read write poll close; do
  begin "eintr-$call" "the first $call() is interrupted (EINTR): the sample's lines, status 0"
  cp "$sample" "$work/tools/cfg/time.txt"
  grep -oaE '[0-9]{2}:[0-9]{2}:[0-9]{2}' "$sample" | cut -c4-8 >"$want"
  run --preload MINSEC_TEST_EINTR=$call
  expect 0 ""
done

# counts_of FILE: sets writes, bytes, largest, eagain, polls, ragged,
# offpage, reads, unaligned and held from the counts the fault library
# wrote at exit; 0 where it wrote none.
counts_of() {
  writes=0 bytes=0 largest=0 eagain=0 polls=0 ragged=0 offpage=0 reads=0 unaligned=0 held=0
  local name value
  while read -r name value; do
    case $name in
    writes | bytes | largest | eagain | polls | ragged | offpage | reads | unaligned | held) printf -v "$name" %s "$value" ;;
    esac
  done <"$1"
}

# minsec's read size and output capacity for 6-byte lines (LF), from
# tools/io_sizes.hpp, which the cases below count against.
read_size= buffer=
while read -r name a b; do
  case $name in
  read_size) read_size=$a ;;
  output_capacity) [ "$a" = 6 ] && buffer=$b ;;
  esac
done < <("${emulator[@]}" "$io_sizes")
[ -n "$read_size" ] && [ -n "$buffer" ] || { echo "no sizes from $io_sizes"; exit 1; }

# A file on a local disk (the test's folder is on one) whose read comes back
# short, as a log's does while its writer is still at it: the read after it
# waits until the lines read before it are written (the library gives up
# after 10 s and says so). However little the read lacks: short by one byte
# (a read of more than half, whose lines fill no output block), and by all
# but 12 bytes, the time after them cut across the two reads. The library
# counts what standard output held when its wait ended, which must be every
# line of the short read and nothing more, so that the case holds the wait
# itself too: without it, the lines held back would pass. Files on any
# other file system have their lines out before every read; fuse_test.sh
# holds a real one to that.
while read -r name short; do
  case $name in
  one-byte)
    begin short-read-$name "a disk file's read comes back short by one byte, and the next waits for the lines before it"
    yes 01:02:03 | head -c $((read_size + 4096)) >"$work/tools/cfg/time.txt"
    yes 02:03 | head -n $(((read_size + 4096) / 9)) >"$want"
    held_want=$(((read_size - 1) / 9 * 6))
    ;;
  most)
    begin short-read-$name "a disk file's read comes back with 12 bytes, and the next waits for the lines before it"
    printf 'at 08:15:42 then 09:10:11\n' >"$work/tools/cfg/time.txt"
    printf '15:42\n10:11\n' >"$want"
    held_want=6
    ;;
  esac
  counts=$root/short-read-$name/counts
  : >"$counts"
  run --preload MINSEC_TEST_SHORT_READ="$short" MINSEC_TEST_COUNTS="$counts"
  expect 0 ""
  counts_of "$counts"
  ok=1
  [ "$held" = "$held_want" ] || { echo "  standard output held $held bytes when the read after the short one went on, wanted $held_want"; ok=0; }
  verdict "the read after the short one ($short bytes) went on with its lines out, $held bytes" $ok
  rm -f "$work/tools/cfg/time.txt" "$want" "$out"
done <<CASES
one-byte $((read_size - 1))
most 12
CASES

# A file on a disk goes out in large blocks: no write for each read. The
# output buffer is output_capacity in tools/io_sizes.hpp, for 6-byte lines:
# the most of whole lines in whole pages that fits in its block size. The
# bound allows one more write than full buffers need (the short read at the
# end flushes once), and a larger buffer than that fails here.
#
# The same run holds the rest of the design to account, by count:
# - every write ends at a line end, so that a minsec killed between two
#   writes leaves whole lines, and starts on a page of the file, as a
#   write across a partly written page costs the kernel more;
# - the file is read in reads of read_size (tools/io_sizes.hpp): a file of
#   N bytes takes ceil(N / read_size) reads, and one more that finds its
#   end; smaller reads cost more a byte in the kernel's copy;
# - every read lands on a page-aligned buffer, as the page cache it is
#   copied from is: at another offset in its page the copy is slower.
begin large-blocks "a file of 16 MiB: its lines in at most output / $buffer + 1 writes"
n=$(((16 << 20) / 18))
yes '01:02:03 04:05:06' | head -n $n >"$work/tools/cfg/time.txt"
yes $'02:03\n05:06' | head -n $((2 * n)) >"$want"
input_size=$(stat -c %s "$work/tools/cfg/time.txt")
: >"$root/large-blocks/counts"
run --preload MINSEC_TEST_COUNTS="$root/large-blocks/counts" MINSEC_TEST_LINE_LEN=6
expect 0 ""
counts_of "$root/large-blocks/counts"
size=$(stat -c %s "$want")
bound=$(((size + buffer - 1) / buffer + 1))
ok=1
[ "$bytes" = "$size" ] || { echo "  the library counted $bytes bytes written, wanted $size"; ok=0; }
[ "$writes" -le "$bound" ] || { echo "  $writes writes, wanted at most $bound"; ok=0; }
[ "$largest" -le "$buffer" ] || { echo "  a write of $largest bytes, past the output capacity of $buffer"; ok=0; }
verdict "the lines of a file go out in writes of a full buffer ($writes writes, at most $bound)" $ok
ok=1
[ "$writes" -gt 1 ] || { echo "  $writes writes: the check sees no block boundary"; ok=0; }
[ "$ragged" = 0 ] || { echo "  $ragged of $writes writes end inside a line (not a multiple of 6 bytes)"; ok=0; }
[ "$offpage" = 0 ] || { echo "  $offpage of $writes writes start off a page of the file"; ok=0; }
verdict "every write of a file ends at a line end and starts on a page ($ragged inside a line, $offpage off a page, of $writes)" $ok
want_reads=$(((input_size + read_size - 1) / read_size + 1))
ok=1
[ "$reads" = "$want_reads" ] || { echo "  $reads reads of the input, wanted $want_reads: reads of $read_size bytes and one at the end"; ok=0; }
[ "$unaligned" = 0 ] || { echo "  $unaligned of $reads reads into a buffer off its page"; ok=0; }
verdict "$input_size bytes in $reads reads of $read_size bytes, each into a page-aligned buffer ($unaligned off its page)" $ok
rm -f "$work/tools/cfg/time.txt" "$want" "$out"

# A full non-blocking output is waited for, not polled in a loop: each
# write that finds the pipe full (EAGAIN) is followed by one wait that
# lasts until the pipe takes bytes again. The reader starts only once the
# pipe is full, then drains it slowly.
begin nonblocking "a full non-blocking pipe with a slow reader: one wait for each EAGAIN"
n=$(((4 << 20) / 18))
yes '01:02:03 04:05:06' | head -n $n >"$work/tools/cfg/time.txt"
yes $'02:03\n05:06' | head -n $((2 * n)) >"$want"
mark=$root/nonblocking/full counts=$root/nonblocking/counts
: >"$counts"
slow_reader() {
  local i
  for ((i = 0; i < 6000; i++)); do [ -e "$mark" ] && break; sleep 0.01; done
  # Small reads with pauses, then the rest at once.
  for ((i = 0; i < 50; i++)); do dd bs=4096 count=1 status=none || return; sleep 0.002; done
  cat
}
command_for --preload MINSEC_TEST_NONBLOCK=1 MINSEC_TEST_FULL_MARK="$mark" MINSEC_TEST_COUNTS="$counts"
(cd "$work" && "${cmd[@]}" </dev/null 2>"$err" | slow_reader >"$out"; exit "${PIPESTATUS[0]}"); status=$?
expect 0 ""
counts_of "$counts"
ok=1
[ "$eagain" -ge 1 ] || { echo "  the pipe never filled: no write failed with EAGAIN"; ok=0; }
[ "$eagain" -le "$writes" ] || { echo "  $eagain writes found the pipe full and only $writes moved bytes: minsec polls in a loop"; ok=0; }
[ "$polls" -le "$writes" ] || { echo "  $polls waits for $writes writes: a wait ended before the pipe took bytes"; ok=0; }
verdict "a full non-blocking pipe is waited for (EAGAIN $eagain, polls $polls, writes $writes)" $ok
rm -f "$work/tools/cfg/time.txt" "$want" "$out"

# Opens that fail: quiet where there is no file to read, reported where the
# system failed to open one that is there.
while read -r name want_status reason; do
  begin "open-$name" "open fails with $name"
  printf '08:15:42\n' >"$work/tools/cfg/time.txt"
  : >"$want"
  run --preload MINSEC_TEST_OPEN_ERRNO="$name"
  if [ "$want_status" = 1 ]; then
    expect 1 "minsec: tools/cfg/time.txt: $reason"
  else
    expect 0 ""
  fi
done <<'CASES'
EMFILE 1 Too many open files
ENFILE 1 Too many open files in system
ENOMEM 1 Cannot allocate memory
EIO 1 Input/output error
EOVERFLOW 1 Value too large for defined data type
EPERM 0
ENAMETOOLONG 0
CASES

begin unreadable "an unreadable file"
f=$work/tools/cfg/time.txt
printf '08:15:42\n' >"$f"; chmod 000 "$f"; : >"$want"
if [ "$(id -u)" != 0 ]; then
  run
  expect 0 ""
elif command -v setpriv >/dev/null && setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$minsec" &&
  setpriv --reuid=65534 --regid=65534 --clear-groups test -r "$root"; then
  case_what="an unreadable file, as an unprivileged user"
  chmod 666 "$out" "$err"
  (cd "$work" && setpriv --reuid=65534 --regid=65534 --clear-groups "${emulator[@]}" "$minsec" >"$out" 2>"$err"); status=$?
  expect 0 ""
else
  skip "an unreadable file" "root reads every file, and no unprivileged user can run $minsec here"
fi

# Sparse: only the three times take disk space.
begin sparse "sparse 5 GiB file: start, across 4 GiB, end"
f=$work/tools/cfg/time.txt
if truncate -s 5G "$f" 2>/dev/null; then
  printf '01:02:03' | dd of="$f" conv=notrunc status=none
  printf '04:05:06' | dd of="$f" bs=1 seek=$(((4 << 30) - 4)) conv=notrunc status=none
  printf '07:08:09' | dd of="$f" bs=1 seek=$(((5 << 30) - 8)) conv=notrunc status=none
  printf '02:03\n05:06\n08:09\n' >"$want"
  run
  expect 0 ""
  rm -f "$f"
else
  skip "sparse 5 GiB file" "this file system cannot hold a 5 GiB sparse file"
fi

# 256 MiB of back-to-back times through a pipe.
begin pipe "256 MiB of back-to-back times through cat"
n=$(((256 << 20) / 18))
yes '01:02:03 04:05:06' | head -n $n >"$work/tools/cfg/time.txt"
yes $'02:03\n05:06' | head -n $((2 * n)) >"$want"
command_for
(cd "$work" && "${cmd[@]}" 2>"$err" | cat >"$out"; exit "${PIPESTATUS[0]}"); status=$?
expect 0 ""
rm -f "$work/tools/cfg/time.txt" "$want" "$out"

# A reader that leaves: minsec ends at once and quietly, by SIGPIPE where
# the signal is at its default, and with status 0 where the parent ignores
# it (env sets either, whatever the caller left).
while read -r name want_status option; do
  begin "head-$name" "minsec | head -n 1, SIGPIPE $name: ends at once, quietly, status $want_status"
  yes '01:02:03 04:05:06' | head -c $((64 << 20)) >"$work/tools/cfg/time.txt"
  printf '02:03\n' >"$want"
  (cd "$work" && timeout 60 bash -c 'err=$1 out=$2; shift 2; "$@" 2>"$err" | head -n 1 >"$out"; exit ${PIPESTATUS[0]}' \
    _ "$err" "$out" env "$option" "${emulator[@]}" "$minsec"); status=$?
  expect "$want_status" ""
done <<'CASES'
default 141 --default-signal=PIPE
ignored 0 --ignore-signal=PIPE
CASES

summary
