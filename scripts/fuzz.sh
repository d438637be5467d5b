#!/bin/bash
# Builds the fuzz targets (tests/fuzz) with clang, libFuzzer, ASan and UBSan in
# <build>/fuzz and runs each for SECONDS (default 60), one after the other,
# from its seeds. Prints per target the inputs run and the rate. Any finding
# (crash, leak, undefined behaviour, a hang past 10 s, running out of memory)
# fails the run; its input is kept in <build>/fuzz/findings/.
# Usage: scripts/fuzz.sh [SECONDS]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS] (a whole number of seconds per target, at least 1)" >&2
  exit 2
fi
bash "$root/scripts/setup.sh" || exit 1

dir="${PROBE_BUILD_ROOT:-$root/build}/fuzz"
echo "=== build fuzz targets in $dir"
if ! CC=clang CXX=clang++ cmake -G Ninja -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
       -DPROBE_FUZZ=ON -DPROBE_BUILD_TESTS=OFF -DPROBE_BUILD_SIM=OFF >/dev/null; then
  echo "FAILED: configuring the fuzz build" >&2
  exit 1
fi
if ! cmake --build "$dir" -j 2 --target fuzz_targets; then
  echo "FAILED: building the fuzz targets" >&2
  exit 1
fi

findings="$dir/findings"
mkdir -p "$findings"
export ASAN_OPTIONS=detect_leaks=1:symbolize=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
failed=()
summary=()
while IFS=$'\t' read -r -a fields; do
  [ ${#fields[@]} -ge 3 ] || continue
  name="${fields[0]}"
  program="${fields[1]}"
  seeds=()
  for seed in "${fields[@]:2}"; do
    [ -d "$seed" ] && seeds+=("$seed")
  done
  # New inputs go into a corpus of the build folder; the seeds stay as they are.
  corpus="$dir/corpus/$name"
  mkdir -p "$corpus"
  log="$dir/logs/$name.log"
  mkdir -p "$(dirname "$log")"
  echo "=== fuzz $name (${seconds} s)"
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/$name-" "$corpus" "${seeds[@]}" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  line=$(printf '%-16s %12s executions %8s exec/s' "$name" "${runs:-?}" "${rate:-?}")
  if [ $status -ne 0 ] || [ -z "$runs" ]; then
    line="$line  FINDING (exit $status, log $log)"
    failed+=("$name")
    grep -E "ERROR|runtime error|SUMMARY|Test unit written" "$log" | head -20
  fi
  echo "$line"
  summary+=("$line")
done <"$dir/fuzz_targets.txt"

echo "=== fuzz summary (${seconds} s each)"
printf '%s\n' "${summary[@]}"
if [ ${#summary[@]} -eq 0 ]; then
  echo "FAILED: no fuzz targets found in $dir/fuzz_targets.txt"
  exit 1
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: findings in ${failed[*]} (inputs in $findings)"
  exit 1
fi
echo "no findings"
