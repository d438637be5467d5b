#!/bin/bash
# Runs a command with emulated Stellaris ICDI probes on an emulated USB bus
# (umockdev): probehost with the real adapter library, libusb and usbfs,
# the bench behind each probe, no hardware. The native build's bin folder
# comes first in PATH, so COMMAND may be "probehost" or "fwflip".
# Usage: scripts/usb-emulated.sh [--probes N] [--board B] [--unplug-after K]
#            [--ti-firmware] [--no-access] [more: usbemu --help] -- COMMAND...
# Exit status: COMMAND's; 77 when the emulation cannot run here.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PROBE_BUILD_ROOT:-$root/build}/native"
if [ ! -x "$build/bin/usbemu" ] || [ ! -x "$build/bin/probehost" ]; then
  bash "$root/scripts/build.sh" native >&2
fi
if [ ! -x "$build/bin/usbemu" ]; then
  echo "usb-emulated: no $build/bin/usbemu: umockdev was not found when the build was" \
       "configured (scripts/setup.sh installs it)" >&2
  exit 77
fi
PATH="$build/bin:$PATH" exec "$build/bin/usbemu" "$@"
