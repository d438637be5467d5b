#!/bin/bash
# The main job: builds natively and runs a session of the command-line host
# against the simulated probe (LM3S6965 board). Arguments are probehost
# commands; without any it flashes the bundled counting program, breaks at
# main, runs, shows the registers, steps and reads memory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" native
build="${PROBE_BUILD_ROOT:-$root/build}/native"
prog="$build/sim/programs/counter.elf"
[ $# -gt 0 ] || set -- --symbols "$prog" -c info -c "flash $prog" -c "break main" -c run \
  -c regs -c "step 3" -c "read counter 16"
exec "$build/bin/probehost" --sim lm3s6965 "$@"
