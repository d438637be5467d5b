#!/bin/bash
# Configures and builds one of the project's builds, or the package for the
# IDE's users from the i686 build.
# Usage: scripts/build.sh native|asan|tsan|win32|win64 [--target NAME]... [extra cmake args]
#        scripts/build.sh package
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-}"
[ $# -gt 0 ] && shift
builds="${PROBE_BUILD_ROOT:-$root/build}"
dir="$builds/$kind"

if [ "$kind" = package ]; then
  [ $# -eq 0 ] || { echo "scripts/build.sh package takes no arguments" >&2; exit 2; }
  bash "$0" win32
  cmake --build "$builds/win32" -j "$(nproc)" --target tarvex_zip
  # The archive's name carries the package's version.
  version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$builds/win32/CMakeCache.txt")"
  echo "package: $builds/win32/tarvex-$version-win32.zip"
  exit 0
fi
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
# --target NAME builds only that target (and what it needs); the rest goes to cmake.
while [ $# -gt 0 ]; do
  if [ "$1" = --target ] && [ $# -ge 2 ]; then
    targets+=(--target "$2")
    shift 2
  else
    args+=("$1")
    shift
  fi
done
cmake "${args[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
