#!/usr/bin/env bash
# Starts a test program of the Windows build under Wine, as the tests'
# emulator, and starts it again (at most twice) when Wine failed to start
# it. On a loaded machine a Wine process now and then ends with status 1
# before the program's first instruction: no output, and nothing on
# standard error but Wine's own lines. A test program never ends so: the
# first thing it does is write GoogleTest's banner. Any other outcome,
# failures included, is passed on as it came, and never run again. Each
# start that failed is told on standard error.
#   wine_start.sh WINE PROGRAM [ARG...]
set -u
wine=$1
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Wine's own lines: its loader's messages, its debug channels (with or
# without +pid) and the hints of Debian's wine script. The failure seen is
# "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user
# data: c0000018" (STATUS_CONFLICTING_ADDRESSES), which WINEDEBUG=-all
# keeps quiet.
wine_only() {
  ! grep -qvE '^(wine: |wine client error|([0-9a-f]{4}:)?(err|fixme|warn|trace):|it looks like wine32|multiarch needs|execute "dpkg|apt-get install wine32|as root, please)' "$1"
}

tries=3
for try in $(seq 1 $tries); do
  "$wine" "$@" >"$dir/out" 2>"$dir/err" &
  child=$!
  # Stopped (a test's timeout): what the program wrote so far still shows.
  trap 'kill $child 2>/dev/null; cat "$dir/out"; cat "$dir/err" >&2; exit 143' TERM INT
  wait $child
  status=$?
  trap - TERM INT
  if [ $status = 1 ] && [ ! -s "$dir/out" ] && wine_only "$dir/err" &&
    [ $try -lt $tries ]; then
    echo "wine_start.sh: Wine did not start $(basename "$1") (status 1, no output$([ -s "$dir/err" ] && printf ', Wine said: %s' "$(head -c 200 "$dir/err" | tr '\n' ' ')")); start $((try + 1)) of $tries" >&2
    continue
  fi
  cat "$dir/out"
  cat "$dir/err" >&2
  exit $status
done
