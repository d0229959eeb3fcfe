#!/usr/bin/env bash
# Compares the kernels of two source trees in one process, every kernel
# this CPU runs that both trees have: find, the line path (a row marked *
# where a tree's kernel has none: its lines formed from find's starts, as
# the scanner's output forms them) and the tree's whole scanner with it
# (Scanner::feed_lines, rows "scanner"):
#   bench/kernel_ab.sh OLD_TREE [NEW_TREE] [CPU]
# OLD_TREE, NEW_TREE: checkouts of minsec (NEW_TREE defaults to this one),
# for example OLD_TREE from `git archive main | tar -x -C "$(mktemp -d)"`.
# The program is pinned to CPU (default 0); TURNS (default 300) turns of
# each, in each of RUNS (default 7) runs of the program. The harness and
# the corpora's generator are this checkout's, so that any two trees can
# be compared. Needs g++. Extra compiler flags for
# both trees alike: KERNEL_AB_CXXFLAGS. KERNEL_AB_LOGS and KERNEL_AB_DENSE_TIMES
# name files whose first 256 KiB take the place of the generator's logs and
# dense times.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
old=$(cd "$1" && pwd)
new=$(cd "${2:-$here/..}" && pwd)
cpu=${3:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Both trees are compiled alike, file by file, and every function starts on
# a page (4 KiB). Without that, two copies of the same code land at offsets
# that differ within their cache lines and fetch blocks, and a branchy loop
# runs at another speed at each: digit_pair_chains, whose candidates overlap
# so that every block takes the one-by-one path, ran at 0.70-0.78 of itself
# for sse2 and avx2 on AMD Zen 4, the slower copy following the address,
# not the tree or the order of the turns (a relink moved it). On AMD Zen 5,
# functions on 64-byte lines were not enough: the same avx2 find_blocks, 64
# bytes aligned at two offsets that differ within a page, ran at 0.94 of
# itself on logs.
# shellcheck disable=SC2206
flags=(-std=c++17 -O3 -DNDEBUG -falign-functions=4096 ${KERNEL_AB_CXXFLAGS:-})
g++ "${flags[@]}" "$here/gen_logs.cpp" -o "$work/gen_logs"
"$work/gen_logs" logs 262144 >"$work/logs"
"$work/gen_logs" dense_times 262144 >"$work/dense_times"
logs=${KERNEL_AB_LOGS:-$work/logs}
dense_times=${KERNEL_AB_DENSE_TIMES:-$work/dense_times}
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
    -DKERNEL_AB_TREE="${name}_tree" -DKERNEL_AB_FEED="${name}_feed" \
    -c "$here/kernel_ab_table.cpp" -o "$work/${name}_table.o"
  objects+=("$work/${name}_table.o")
}
# The older tree's namespace is minsec_0 (the strings of its target pragmas
# and messages are not renamed), so that both trees link into one program.
compile_tree "$old" old -Dminsec=minsec_0
compile_tree "$new" new
g++ "${flags[@]}" -I"$here" -c "$here/kernel_ab.cpp" \
  -o "$work/kernel_ab.o"
g++ "$work/kernel_ab.o" "${objects[@]}" -o "$work/kernel_ab"
# The runs are separate processes. On AMD Zen 5, a copy of a kernel
# settled, for as long as the process ran, at one of a few speeds (a
# loop's cycle more or less), and which one changed from run to run, for
# two copies of the same code alike: within one run, the turns' ratio of
# two identical trees read 0.67-1.32 on the rows where the two settled
# apart (see bench/runs/2027-01-03-zen5/), and more turns or rounds within the run did not change that.
# So each row's new/old is the median of the runs' medians of the turns'
# ratios, where a run whose copies settled apart weighs no more than one
# run; the speeds are each tree's fastest run (by the median of its
# turns), and their ratio stands beside, as "fastest".
runs=${RUNS:-7}
for run in $(seq "$runs"); do
  taskset -c "$cpu" "$work/kernel_ab" "$logs" "$dense_times" "${TURNS:-300}" \
    >"$work/run$run"
done
awk -v runs="$runs" -v turns="${TURNS:-300}" '
  /^#/ { if (FNR > 1 && FILENAME ~ /run1$/) print substr($0, 3); next }
  {
    if (!($1 in seen)) { seen[$1] = 1; order[++rows] = $1 }
    star_old[$1] = $2 ~ /\*/ ? "*" : " "; star_new[$1] = $3 ~ /\*/ ? "*" : " "
    o = $2 + 0; n = $3 + 0
    if (o > best_old[$1]) best_old[$1] = o
    if (n > best_new[$1]) best_new[$1] = n
    ratio[$1, ++count[$1]] = $4
  }
  END {
    printf "%-32s %9s %9s %8s %7s  (%d runs of %d turns; GB/s: each tree'"'"'s fastest run, by the median of its turns; new/old: the median of the runs'"'"' medians of the turns'"'"' ratios; fastest: the ratio of the GB/s; *: lines formed from find'"'"'s starts, as the scanner'"'"'s output forms them)\n", "kernel/path/corpus", "old GB/s", "new GB/s", "new/old", "fastest", runs, turns
    for (r = 1; r <= rows; ++r) {
      k = order[r]; m = count[k]
      for (i = 1; i <= m; ++i) v[i] = ratio[k, i]
      for (i = 2; i <= m; ++i) for (j = i; j > 1 && v[j - 1] > v[j]; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      med = v[int((m + 1) / 2)]
      q = best_new[k] / best_old[k]
      if (r == 1 || med < lo) lo = med; if (r == 1 || med > hi) hi = med
      printf "%-32s %8.2f%s %8.2f%s %8.3f %7.3f\n", k, best_old[k], star_old[k], best_new[k], star_new[k], med, q
    }
    printf "new/old, the medians of the runs'"'"' medians of the turns'"'"' ratios: %.3f to %.3f\n", lo, hi
  }' "$work"/run*
