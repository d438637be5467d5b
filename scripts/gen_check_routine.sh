#!/bin/bash
# Builds the target check routine (probedrv/flash/target/check_ranges.c) into a
# flat blob and writes its bytes into probedrv/flash/target_check_code.h, so
# that builds without clang (the Windows builds) embed the same bytes.
# Usage: scripts/gen_check_routine.sh [--check] [header]
#   --check  build and compare with the header instead of writing it; exits 1
#            when they differ.
# CLANG and LD_LLD name the tools (default: clang or clang-14, ld.lld or ld.lld-14).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
header="${1:-$root/probedrv/flash/target_check_code.h}"
src="$root/probedrv/flash/target/check_ranges.c"
script="$root/probedrv/flash/target/check_ranges.ld"

find_tool() {
  for name in "$@"; do
    if command -v "$name" >/dev/null; then
      command -v "$name"
      return
    fi
  done
  echo "gen_check_routine: none of $* found" >&2
  exit 2
}
clang="${CLANG:-$(find_tool clang clang-14)}"
lld="${LD_LLD:-$(find_tool ld.lld ld.lld-14)}"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$clang" --target=arm-none-eabi -mcpu=cortex-m3 -mthumb -Oz -fomit-frame-pointer -ffreestanding -fropi -frwpi \
  -fno-exceptions -fno-unwind-tables -std=c11 -Wall -Wextra -Werror -c "$src" -o "$tmp/check.o"
"$lld" -z max-page-size=4 -T "$script" --oformat binary "$tmp/check.o" -o "$tmp/check.bin"

{
  echo "#pragma once"
  echo "// The target check routine (probedrv/flash/target/check_ranges.c) as"
  echo "// scripts/gen_check_routine.sh builds it; regenerate it with that script."
  echo "#include <cstdint>"
  echo
  echo "namespace probedrv {"
  echo
  echo "constexpr uint8_t CHECK_ROUTINE_CODE[] = {"
  od -An -v -tx1 "$tmp/check.bin" | tr -s ' \n' '\n\n' | sed '/^$/d' |
    awk '{ line = line (n % 12 ? " " : "    ") "0x" toupper($1) ","; n++
           if (n % 12 == 0) { print line; line = "" } }
         END { if (line != "") print line }'
  echo "};"
  echo
  echo "} // namespace probedrv"
} >"$tmp/code.h"

if [ "$check" = 1 ]; then
  if ! cmp -s "$tmp/code.h" "$header"; then
    echo "gen_check_routine: $header differs from what $src builds into;" \
         "run scripts/gen_check_routine.sh" >&2
    diff "$header" "$tmp/code.h" >&2 || true
    exit 1
  fi
else
  cp "$tmp/code.h" "$header"
fi
