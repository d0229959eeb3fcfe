#!/usr/bin/env bash
# Compares the kernels of two source trees in one process, find and the
# line path, every kernel this CPU runs that both trees have:
#   bench/kernel_ab.sh OLD_TREE [NEW_TREE] [CPU]
# OLD_TREE, NEW_TREE: checkouts of minsec (NEW_TREE defaults to this one),
# for example OLD_TREE from `git archive main | tar -x -C "$(mktemp -d)"`.
# The program is pinned to CPU (default 0); TURNS (default 300) turns of
# each. The harness and the corpora's generator are this checkout's, so
# that any two trees can be compared. Needs g++. Extra compiler flags for
# both trees alike: KERNEL_AB_CXXFLAGS.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
old=$(cd "$1" && pwd)
new=$(cd "${2:-$here/..}" && pwd)
cpu=${3:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Both trees are compiled alike, file by file, and every function starts on
# a 64-byte line. Without that, two copies of the same code land at offsets
# that differ within their cache lines and fetch blocks, and a branchy loop
# runs at another speed at each: digit_pair_chains, whose candidates overlap
# so that every block takes the one-by-one path, ran at 0.70-0.78 of itself
# for sse2 and avx2, the slower copy following the address, not the tree or
# the order of the turns (a relink moved it).
# shellcheck disable=SC2206
flags=(-std=c++17 -O3 -DNDEBUG -falign-functions=64 ${KERNEL_AB_CXXFLAGS:-})
g++ "${flags[@]}" "$here/gen_logs.cpp" -o "$work/gen_logs"
"$work/gen_logs" logs 262144 >"$work/logs"
"$work/gen_logs" times 262144 >"$work/times"
objects=()
# One tree's core and its table of kernels: $1 its folder, $2 old or new,
# then the defines for it.
compile_tree() {
  local tree=$1 name=$2
  shift 2
  for src in "$tree"/src/*.cpp; do
    local obj
    obj="$work/${name}_$(basename "$src" .cpp).o"
    g++ "${flags[@]}" "$@" -I"$tree/include" -I"$tree/src" -c "$src" -o "$obj"
    objects+=("$obj")
  done
  g++ "${flags[@]}" "$@" -I"$tree/include" -I"$here" \
    -DKERNEL_AB_TREE="${name}_tree" -c "$here/kernel_ab_table.cpp" \
    -o "$work/${name}_table.o"
  objects+=("$work/${name}_table.o")
}
# The older tree's namespace is minsec_0 (the strings of its target pragmas
# and messages are not renamed), so that both trees link into one program.
compile_tree "$old" old -Dminsec=minsec_0
compile_tree "$new" new
g++ "${flags[@]}" -I"$here" -c "$here/kernel_ab.cpp" \
  -o "$work/kernel_ab.o"
g++ "$work/kernel_ab.o" "${objects[@]}" -o "$work/kernel_ab"
taskset -c "$cpu" "$work/kernel_ab" "$work/logs" "$work/times" "${TURNS:-300}"
