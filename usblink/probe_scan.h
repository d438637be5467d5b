#pragma once
// The Stellaris ICDI probes on the USB bus as libusb finds them (Linux): each
// with its firmware, serial number and whether this user may open it. The
// adapter library picks its probe from the same list, in the same order.
#include <cstdint>
#include <string>
#include <vector>

#include <libusb-1.0/libusb.h>

#include "usblink/probe_identity.h"

struct FoundProbe {
    ProbeFirmware firmware = ProbeFirmware::tarvex;
    uint8_t bus = 0;
    uint8_t address = 0;
    // Empty when the device could not be opened (or has no serial number).
    std::string serial;
    // 0, or the libusb error of opening it (LIBUSB_ERROR_ACCESS: the device
    // node's permissions).
    int open_error = 0;
    // The device node ("/dev/bus/usb/001/002").
    std::string node() const;
};

// libusb_init, tried again a few times a moment apart when it fails (its
// udev monitor may fail to start for a moment); libusb's result.
int init_libusb(libusb_context** ctx);

// The probes on the bus, in libusb's order. False, with `error`, when libusb
// cannot start.
bool scan_probes(std::vector<FoundProbe>& out, std::string& error);

// The probe's serial number string (descriptor `index`); empty when it has
// none or it cannot be read.
std::string read_serial(libusb_device_handle* handle, uint8_t index);

// The serial number the environment narrows the adapter library to
// (PROBE_SERIAL_VARIABLE), or null for any probe.
const char* wanted_probe_serial();

// What a user without access to the probe's device node does: install the
// udev rules (the copy beside the program in `program_dir` when there is
// one) and plug the probe in again.
std::string udev_rules_advice(const std::string& program_dir);
