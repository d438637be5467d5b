#!/bin/bash
# Runs every test: native, native under ASan+UBSan, the engine's bench tests
# under ThreadSanitizer, the i686 Windows build's export check, the x86-64
# Windows build under wine64, and the fuzz targets for a short while each
# (scripts/fuzz.sh). The native build also prints the flash benchmark's figures.
# Usage: scripts/test.sh [native asan tsan win32 win64 fuzz]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" || exit 1

kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(native asan tsan win32 win64 fuzz)
# Seconds each fuzz target runs in this run.
FUZZ_SECONDS=20
failed=()
for kind in "${kinds[@]}"; do
  if [ "$kind" = fuzz ]; then
    echo "=== fuzz"
    bash "$root/scripts/fuzz.sh" "$FUZZ_SECONDS" || failed+=("fuzz")
    continue
  fi
  echo "=== build $kind"
  if ! bash "$root/scripts/build.sh" "$kind"; then
    failed+=("$kind (build)")
    continue
  fi
  echo "=== test $kind"
  only=()
  [ "$kind" = tsan ] && only=(-R '^engine_bench_tests$')
  env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 TSAN_OPTIONS=halt_on_error=1 \
    ctest --test-dir "${PROBE_BUILD_ROOT:-$root/build}/$kind" --output-on-failure -j 2 "${only[@]}" \
    || failed+=("$kind (tests)")
  if [ "$kind" = native ]; then
    # The flash and read figures of the bench's time model; printed, never timed.
    echo "=== benchmark"
    "${PROBE_BUILD_ROOT:-$root/build}/native/bin/flash_benchmark" || failed+=("native (benchmark)")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all builds and tests passed"
