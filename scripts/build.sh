#!/bin/bash
# Configures and builds one of the project's builds.
# Usage: scripts/build.sh native|asan|tsan|win32|win64 [extra cmake args]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="$1"
shift
dir="${PROBE_BUILD_ROOT:-$root/build}/$kind"
args=(-G Ninja -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
targets=()
case "$kind" in
  native) ;;
  asan) args+=(-DPROBE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  # Only the engine over the bench, where a second thread halts a running core,
  # and the GDB server, whose socket thread halts the core its run thread runs.
  tsan) args+=(-DPROBE_TSAN=ON -DCMAKE_BUILD_TYPE=Debug)
        targets=(--target engine_bench_tests gdbserver_tests) ;;
  win32) args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake"
         -DPROBE_BUILD_TESTS=OFF -DPROBE_EXPORT_CHECK=ON) ;;
  win64) args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-x86_64.cmake") ;;
  *) echo "unknown build: $kind" >&2; exit 2 ;;
esac
cmake "${args[@]}" "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
