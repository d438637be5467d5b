/*
 * Answers questions about the debug probes on the USB bus: which are attached, which one a session
 * would open, why none could be opened, and whether one vanished. Each Linux function makes a
 * fresh scan_probes() pass and keeps nothing between calls, so two answers may differ if a probe
 * is plugged in meanwhile. The ProbePlace from session_probe() is the one thing carried over:
 * lost_probe() compares it with a later scan. On Windows stubs give empty answers or failure.
 */
#include "probehost/session/usb_probes.h"

#include "platform/console.h"
#include "platform/fs.h"
#include "probehost/base/output.h"
#include "probehost/base/status.h"

#if !defined(_WIN32)
#include "usblink/probe_scan.h"
#endif

namespace probehost {

#if defined(_WIN32)

// With this false, the stubs below give no explanation and no place, and the two that return a
// status or a flag report failure; list_usb_probes() does so without printing anything.
bool usb_probes_known() {
    return false;
}
int list_usb_probes() {
    return EXIT_COMMAND_FAILED;
}
std::string explain_no_probe(const std::string&) {
    return {};
}
ProbePlace session_probe(const std::string&) {
    return {};
}
std::string lost_probe(const ProbePlace&) {
    return {};
}
bool usable_probes(std::vector<std::string>& serials, std::string& error) {
    serials.clear();
    error = "probes are told apart by serial number on Linux only";
    return false;
}

#else

namespace {

constexpr const char* SWITCH_ADVICE = "switch it with `fwflip --target tarvex`";

std::string where(const FoundProbe& p) {
    return plat::format_text("bus %u device %u", p.bus, p.address);
}

std::string serial_text(const FoundProbe& p) {
    return p.serial.empty() ? "(unknown)" : p.serial;
}

// Call it with a nonzero open_error. Lack of access and a busy probe get advice of their own; any
// other libusb code falls back to the library's text.
std::string open_problem(const FoundProbe& p) {
    if (p.open_error == LIBUSB_ERROR_ACCESS)
        return "this user may not open " + p.node() + ": " +
               udev_rules_advice(plat::program_dir());
    if (p.open_error == LIBUSB_ERROR_BUSY) return "another program holds it";
    return std::string("it cannot be opened: ") + libusb_strerror(p.open_error);
}

// What a probe that a session cannot use is missing.
std::string problem_of(const FoundProbe& p) {
    std::string firmware;
    if (p.firmware == ProbeFirmware::ti)
        firmware = "the probe runs TI's firmware; " + std::string(SWITCH_ADVICE);
    else if (p.firmware == ProbeFirmware::dfu)
        firmware = "the probe waits in DFU mode (TI's boot loader, no usable firmware); " +
                   std::string(SWITCH_ADVICE);
    // A probe that opens is described by its firmware alone, which gives an empty text for a
    // usable one. If both are wrong, both are told: TI's firmware and no access give the switch
    // advice with the access problem in brackets.
    if (p.open_error == 0) return firmware;
    const std::string access = open_problem(p);
    return firmware.empty() ? "the probe at " + where(p) + " cannot be used: " + access
                            : firmware + " (and " + access + ")";
}

bool usable(const FoundProbe& p) {
    return p.firmware == ProbeFirmware::tarvex && p.open_error == 0;
}

} // namespace

bool usb_probes_known() {
    return true;
}

int list_usb_probes() {
    std::vector<FoundProbe> probes;
    std::string error;
    if (!scan_probes(probes, error)) {
        out::error("list: " + error);
        return EXIT_COMMAND_FAILED;
    }
    // An empty bus is a valid answer and exits with EXIT_OK, unlike a failed scan.
    if (probes.empty()) {
        out::line("list: no probe found");
        return EXIT_OK;
    }
    std::vector<JsonValue> rows;
    bool chosen = false;
    for (const FoundProbe& p : probes) {
        // The adapter library opens the first one running our firmware.
        const bool first = !chosen && p.firmware == ProbeFirmware::tarvex;
        chosen = chosen || first;
        // An open error takes the place of the "opened without --probe" note. Such a probe still
        // sets chosen, so no later row gets the note instead.
        const std::string note = p.open_error ? ": " + open_problem(p)
                                 : first      ? " (opened without --probe)"
                                              : "";
        out::line("%-16s %-16s %s%s", serial_text(p).c_str(), probe_identity(p.firmware).name,
                  where(p).c_str(), note.c_str());
        // Here an unread serial number stays empty, while the printed line shows "(unknown)".
        rows.push_back(JsonValue::object({
            {"serial", JsonValue::string(p.serial)},
            {"firmware", JsonValue::string(probe_identity(p.firmware).name)},
            {"node", JsonValue::string(p.node())},
            {"usable", JsonValue::boolean(usable(p))},
        }));
    }
    out::field("probes", JsonValue::array(rows));
    return EXIT_OK;
}

std::string explain_no_probe(const std::string& serial) {
    std::vector<FoundProbe> probes;
    std::string error;
    if (!scan_probes(probes, error)) return error;
    if (probes.empty()) return "no Stellaris ICDI probe on the USB bus";
    const FoundProbe* closest = nullptr;
    for (const FoundProbe& p : probes) {
        if (!serial.empty() && p.serial != serial) continue;
        if (usable(p)) return {};
        // The first match is kept until a probe with the tarvex firmware turns up: after a TI
        // probe, a tarvex one that is busy takes over, as it needs no firmware switch. A later
        // tarvex probe does not replace it.
        if (!closest || (p.firmware == ProbeFirmware::tarvex &&
                         closest->firmware != ProbeFirmware::tarvex))
            closest = &p;
    }
    if (closest) return problem_of(*closest);
    // The serial number asked for is not there; those of the closed probes
    // cannot be read, and one of them may be it.
    std::string attached, closed;
    for (const FoundProbe& p : probes) {
        attached += (attached.empty() ? "" : ", ") + serial_text(p) + " (" +
                    probe_identity(p.firmware).name + ")";
        // Only the first closed probe's problem is added, to keep the message short.
        if (p.open_error != 0 && closed.empty()) closed = "; " + open_problem(p);
    }
    return "no probe with serial number " + serial + " on the USB bus (attached: " + attached +
           ")" + closed;
}

// Neither choice looks at open_error, and a given serial number matches whatever the firmware is.
ProbePlace session_probe(const std::string& serial) {
    std::vector<FoundProbe> probes;
    std::string error;
    if (!scan_probes(probes, error)) return {};
    for (const FoundProbe& p : probes)
        if (serial.empty() ? p.firmware == ProbeFirmware::tarvex : p.serial == serial)
            return {p.serial, p.bus, p.address};
    return {};
}

std::string lost_probe(const ProbePlace& probe) {
    std::vector<FoundProbe> probes;
    std::string error;
    // Without a serial number the probe could not be recognised in the new scan, so nothing is
    // claimed.
    if (probe.serial.empty() || !scan_probes(probes, error)) return {};
    const std::string lost = "probe " + probe.serial + " was unplugged: ";
    for (const FoundProbe& p : probes) {
        if (p.serial != probe.serial) continue;
        if (p.bus == probe.bus && p.address == probe.address) return {};
        // A probe plugged in again is a new device to the bus.
        return lost + "it is back on the USB bus (" + where(p) +
               "), but this session lost it; run the command again";
    }
    return lost + "it is no longer on the USB bus";
}

bool usable_probes(std::vector<std::string>& serials, std::string& error) {
    serials.clear();
    std::vector<FoundProbe> probes;
    if (!scan_probes(probes, error)) return false;
    // A probe without a readable serial number is left out, as the caller could not name it. An
    // empty list with true means the bus was read but had none to offer.
    for (const FoundProbe& p : probes)
        if (usable(p) && !p.serial.empty()) serials.push_back(p.serial);
    return true;
}

#endif

} // namespace probehost
