#!/bin/bash
# The main job: builds natively and runs a session of the command-line host
# against the simulated probe. Until the host lands, it runs the link check.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" native
build="${PROBE_BUILD_ROOT:-$root/build}/native"
if [ -x "$build/bin/probehost" ]; then
  exec "$build/bin/probehost" --sim lm3s6965 "$@"
fi
ctest --test-dir "$build" --output-on-failure
