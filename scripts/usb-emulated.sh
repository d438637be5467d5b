#!/bin/bash
# Runs a command with emulated Stellaris ICDI probes on an emulated USB bus
# (umockdev): probehost with the real adapter library, libusb and usbfs,
# the bench behind each probe, no hardware. The bin folder of the build that
# holds usbemu comes first in PATH, so COMMAND may be "probehost" or "fwflip".
# Usage: scripts/usb-emulated.sh [--probes N] [--board B] [--unplug-after K]
#            [--ti-firmware] [--no-access] [more: usbemu --help] -- COMMAND...
# USBEMU names the usbemu program to run (default: the native build's, built
# first when missing). Exit status: COMMAND's; 77 when the emulation cannot
# run here.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
usbemu="${USBEMU:-${PROBE_BUILD_ROOT:-$root/build}/native/bin/usbemu}"
bin="$(dirname "$usbemu")"
if [ -z "${USBEMU:-}" ] && { [ ! -x "$usbemu" ] || [ ! -x "$bin/probehost" ]; }; then
  bash "$root/scripts/build.sh" native >&2
fi
if [ ! -x "$usbemu" ]; then
  echo "usb-emulated: no $usbemu: umockdev was not found when the build was configured" \
       "(scripts/setup.sh installs it)" >&2
  exit 77
fi
PATH="$bin:$PATH" exec "$usbemu" "$@"
