#!/usr/bin/env bash
# The short fuzzing run: SECONDS of inputs up to 4 KiB, then as long up to
# 1 MiB, into CORPUS (made here, inside the build folder) from the seeds.
# Prints one line per run with its rate and the kernels it held, starting
# "fuzz_run:", which CI takes from the test log.
# Usage: fuzz_run.sh FUZZER SOURCE_DIR CORPUS SECONDS
set -euo pipefail
fuzzer=$1 src=$2 corpus=$3 seconds=$4
mkdir -p "$corpus"
for max_len in 4096 1048576; do
  log=$corpus.$max_len.log
  if ! "$fuzzer" -max_total_time="$seconds" -max_len="$max_len" -len_control=0 \
    -dict="$src/minsec.dict" -print_final_stats=1 "$corpus" "$src/corpus" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz_run: max_len $max_len: FAILED (the whole log: $log)"
    exit 1
  fi
  stat() { sed -n "s/^stat::$1: *//p" "$log"; }
  kernels=$(sed -n 's/^scan_fuzzer: kernels //p' "$log" | head -n 1)
  echo "fuzz_run: max_len $max_len: $(stat number_of_executed_units) inputs in $seconds s," \
    "$(stat average_exec_per_sec) a second on one core, $(stat new_units_added) new units;" \
    "kernels $kernels"
done
