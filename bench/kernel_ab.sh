#!/usr/bin/env bash
# Compares the x86-64 block kernels of two source trees in one process:
#   bench/kernel_ab.sh OLD_TREE [NEW_TREE] [CPU]
# OLD_TREE, NEW_TREE: checkouts of minsec (NEW_TREE defaults to this one),
# for example OLD_TREE from `git archive main | tar -x -C /tmp/old`. The
# program is pinned to CPU (default 0). Needs g++; corpora from gen_logs,
# built here.
set -euo pipefail
old=$(cd "$1" && pwd)
new=$(cd "${2:-$(dirname "$0")/..}" && pwd)
cpu=${3:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags=(-std=c++17 -O3 -DNDEBUG)
g++ "${flags[@]}" "$new/bench/gen_logs.cpp" -o "$work/gen_logs"
"$work/gen_logs" logs 262144 >"$work/logs"
"$work/gen_logs" times 262144 >"$work/times"
# The older tree's kernels under other namespace names: the tokens sse2 and
# avx2 are renamed, the strings of the target pragmas are not.
for k in sse2 avx2; do
  g++ "${flags[@]}" -I"$old/include" -I"$old/src" -Dsse2=sse2_0 -Davx2=avx2_0 \
    -c "$old/src/$k.cpp" -o "$work/old_$k.o"
done
g++ "${flags[@]}" -I"$new/include" -I"$new/src" "$new/bench/kernel_ab.cpp" \
  "$new/src/sse2.cpp" "$new/src/avx2.cpp" "$new/src/scalar.cpp" \
  "$new/src/cpu.cpp" "$work/old_sse2.o" "$work/old_avx2.o" -o "$work/kernel_ab"
taskset -c "$cpu" "$work/kernel_ab" "$work/logs" "$work/times" "${TURNS:-300}"
