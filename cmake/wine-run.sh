#!/bin/sh
# Runs a Windows test program under wine64 with a prefix kept in the build tree.
# Usage: wine-run.sh PREFIX_DIR PROGRAM [ARGS...]
prefix="$1"
shift
mkdir -p "$prefix"
WINEPREFIX="$prefix" WINEDEBUG=-all exec /usr/lib/wine/wine64 "$@"
