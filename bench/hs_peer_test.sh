#!/usr/bin/env bash
# hs_peer prints the same bytes as minsec, in both modes: on times that
# straddle its stream mode's reads, cut at each of the 7 places a time can
# be, alone and in chains of overlapping candidates, then on the generator's
# logs.
#   hs_peer_test.sh MINSEC HS_PEER GEN_LOGS READ_BYTES
set -euo pipefail
minsec=$1 hs=$2 gen=$3 read_size=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tools/cfg"
file=$work/tools/cfg/time.txt
: >"$file"
pos=0
# At read boundary b, a piece that starts cut bytes before it.
place() {
  local b=$1 cut=$2 piece=$3 start
  start=$((b * read_size - cut))
  head -c $((start - pos)) /dev/zero | tr '\0' x >>"$file"
  printf '%s' "$piece" >>"$file"
  pos=$((start + ${#piece}))
}
for cut in 1 2 3 4 5 6 7; do
  place "$cut" "$cut" "12:34:5$cut"
done
# 11:22:33 is taken, 22:33:44 overlaps it, 44:55:66 follows: the pick must
# carry what it took over the cut.
for cut in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16; do
  place $((cut + 7)) "$cut" "11:22:33:44:55:66"
done
"$gen" logs 1048576 >>"$file"
cd "$work"
expected=$("$minsec" | od -An -c)
fails=0
for mode in block stream; do
  if [[ "$("$hs" "$mode" | od -An -c)" != "$expected" ]]; then
    echo "hs_peer $mode: not the same bytes as minsec" >&2
    diff <("$minsec") <("$hs" "$mode") | head -5 >&2
    fails=1
  fi
done
exit $fails
