#!/usr/bin/env bash
# Runs one fuzz target from fresh seeds and prints its figures: executions,
# time and crashes (a run stops at its first crash and keeps the input
# beside its log). Usage:
#   run_fuzzer.sh FUZZER MAKE_SEEDS zip|json WORK_DIR [libFuzzer options...]
set -uo pipefail
fuzzer=$1 seeds=$2 kind=$3 work=$4
shift 4
rm -rf "$work"
mkdir -p "$work/corpus" "$work/seeds"
"$seeds" "$kind" "$work/seeds" || exit 2

start=$(date +%s.%N)
"$fuzzer" -print_final_stats=1 -timeout=20 -rss_limit_mb=2560 -artifact_prefix="$work/" "$@" \
  "$work/corpus" "$work/seeds" >"$work/log" 2>&1
status=$?
end=$(date +%s.%N)

executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
crashes=$(find "$work" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
awk -v name="$(basename "$fuzzer")" -v n="${executions:-unknown}" -v s="$start" -v e="$end" -v c="$crashes" \
  'BEGIN { printf "%s: %s executions in %.1f s, %d crashes\n", name, n, e - s, c }'
if [ "$status" -ne 0 ]; then
  echo "$(basename "$fuzzer") failed (exit $status); the end of its log ($work/log):"
  tail -n 60 "$work/log"
fi
exit "$status"
