#pragma once
// The probes on the USB bus, as probehost tells of them beyond the adapter
// library's "first matching device": the list with serial numbers and
// firmware, why a connect found no probe, whether a probe that stopped
// answering is still there. Read through libusb on Linux; elsewhere only the
// adapter library is asked (usb_probes_known() is false).
#include <string>
#include <vector>

namespace probehost {

// True where probes can be told apart by serial number (--probe works).
bool usb_probes_known();

// "list" without --sim: every probe with its serial number, firmware and bus
// address; one that cannot be opened with the reason. Exit status.
int list_usb_probes();

// Why no probe could be opened for a session (on `serial`, or any when
// empty): no probe, another serial number, TI's firmware, DFU mode, no
// access. Empty when a probe that could be opened is there: the failure lies
// elsewhere.
std::string explain_no_probe(const std::string& serial);

// Where the probe of a session is: its serial number and its address on the
// bus, which a probe plugged in again does not keep.
struct ProbePlace {
    std::string serial;
    unsigned bus = 0;
    unsigned address = 0;
};

// The probe a session opens: the one of `serial`, else the first running our
// firmware. An empty serial number when there is none or it cannot be read.
ProbePlace session_probe(const std::string& serial);

// After a failure: "" while the probe is still where it was (or the bus
// cannot be read), else that it was unplugged, and whether it is back.
std::string lost_probe(const ProbePlace& probe);

// The serial numbers of the probes running our firmware that can be opened,
// in bus order; false, with the reason, when the bus cannot be read.
bool usable_probes(std::vector<std::string>& serials, std::string& error);

} // namespace probehost
