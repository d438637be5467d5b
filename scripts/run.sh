#!/bin/bash
# The main job: builds natively and runs a session of the command-line host
# against the simulated probe (LM3S6965 board). Arguments are probehost
# commands; without any it connects and shows the target.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" native
build="${PROBE_BUILD_ROOT:-$root/build}/native"
[ $# -gt 0 ] || set -- -c info
exec "$build/bin/probehost" --sim lm3s6965 "$@"
