#pragma once
// The production line's rows of the flash benchmark (benchmarks/usb_line_rows.cpp).
#include <string>

// Flashes four emulated probes at once through `usbemu` and `probehost
// --probe all` and prints each probe's modelled and host CPU time, the run's
// modelled time and the host's share. False when the run failed (after saying
// why); true with a note when the emulation cannot run here.
bool usb_line_rows(const std::string& usbemu, const std::string& probehost);
