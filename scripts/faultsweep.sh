#!/bin/bash
# The fault sweep at every position: builds natively, then runs the two
# standard probehost sessions on the bench with a fault at every adapter call,
# every command with an answer and every status poll the clean run made, and
# prints the outcomes counted by kind. Exits non-zero on a crash, a hang, a
# wrong success or a failure reported by another command than the one the
# fault struck, or a next session that cannot connect. ctest runs a sample.
# Usage: scripts/faultsweep.sh [--session a|b] [--time-limit SECONDS] [--verbose]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" native
exec "${PROBE_BUILD_ROOT:-$root/build}/native/bin/probehost_fault_sweep" "$@"
