#!/usr/bin/env bash
# Runs every built fuzz target for the given seconds, from its checked-in seeds in
# tests/fuzz/corpus/NAME (new inputs go to a scratch corpus beside the targets). A crash, a
# sanitizer report, a broken property, a hang or running out of memory fails the run.
# Usage: run.sh TARGET_DIR SECONDS
set -uo pipefail
dir=$1
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
passed=0 failed=0
for target in "$dir"/fuzz_*; do
  [[ -x $target ]] || continue
  name=$(basename "$target")
  name=${name#fuzz_}
  seeds=$here/corpus/$name
  work=$dir/corpus-$name
  mkdir -p "$work" "$dir/crashes"
  log=$dir/$name.log
  args=()
  [[ -d $seeds ]] && args+=("$seeds")
  if "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=4096 -detect_leaks=0 \
       -print_final_stats=1 -artifact_prefix="$dir/crashes/$name-" "$work" "${args[@]}" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "fuzz $name: ${runs:-?} runs in ${seconds}s, clean"
    passed=$((passed + 1))
  else
    echo "fuzz $name: FAILED (log $log)"
    grep -a -E -A30 '^(==[0-9]+==ERROR|\*\* fuzz|SUMMARY|.*runtime error)' "$log" | head -60
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[[ $failed -eq 0 && $passed -gt 0 ]]
