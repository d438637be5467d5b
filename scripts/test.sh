#!/bin/bash
# Runs every test: native, native under ASan+UBSan, the engine's bench tests
# and the GDB server's tests under ThreadSanitizer, the i686 Windows build's
# export check and its package, the x86-64 Windows build under wine64, and the
# fuzz targets for a short while each (scripts/fuzz.sh). The native build also
# prints the flash benchmark's figures.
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
  [ "$kind" = tsan ] && only=(-R '^(engine_bench_tests|gdbserver_tests)$')
  env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 TSAN_OPTIONS=halt_on_error=1 \
    ctest --test-dir "${PROBE_BUILD_ROOT:-$root/build}/$kind" --output-on-failure -j 2 "${only[@]}" \
    || failed+=("$kind (tests)")
  if [ "$kind" = win32 ]; then
    # The archive for the IDE's users, unpacked and followed as its INSTALL.txt
    # says under wine64, with the x86-64 builds of its programs (only those are
    # built here when the win64 build has not run yet).
    echo "=== package"
    builds="${PROBE_BUILD_ROOT:-$root/build}"
    made="$(bash "$root/scripts/build.sh" package 2>&1)"
    printf '%s\n' "$made"
    package="$(sed -n 's/^package: //p' <<<"$made")"
    if [ -n "$package" ] && [ -f "$package" ] &&
       bash "$root/scripts/build.sh" win64 --target probedrv --target usblink --target fwflip \
         --target inipatch --target cfgstamp --target probehost; then
      bash "$root/tests/package/check_package.sh" "$package" "$builds/win64/bin" \
        i686-w64-mingw32-objdump || failed+=("win32 (package)")
    else
      failed+=("win32 (package build)")
    fi
  fi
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
