#pragma once
// The USB descriptors of an emulated Stellaris ICDI probe in each of its
// identities, as the kernel's sysfs shows them and GET_DESCRIPTOR answers.
#include <cstdint>
#include <string>
#include <vector>

#include "usblink/probe_identity.h"

namespace usbemu {

// Endpoints and interfaces of one identity.
struct Layout {
    ProbeFirmware firmware;
    int debug_interface = -1; // the probe command interface (bulk pair), -1: none
    uint8_t debug_out = 0;    // its bulk OUT endpoint
    uint8_t debug_in = 0;     // its bulk IN endpoint
    int dfu_interface = -1;   // the DFU interface (runtime or DFU mode)
    bool dfu_mode = false;    // the DFU interface is in DFU mode
};

Layout layout_of(ProbeFirmware firmware);

// The device descriptor followed by the whole configuration descriptor, as
// sysfs's "descriptors" attribute holds them.
std::vector<uint8_t> sysfs_descriptors(ProbeFirmware firmware);
// The device or configuration descriptor alone.
std::vector<uint8_t> device_descriptor(ProbeFirmware firmware);
std::vector<uint8_t> config_descriptor(ProbeFirmware firmware);
// String descriptor `index` (0: the language list); empty when there is none.
std::vector<uint8_t> string_descriptor(ProbeFirmware firmware, const std::string& serial,
                                       uint8_t index);

// The DFU functional descriptor's values.
inline constexpr uint16_t DFU_TRANSFER_SIZE = 1024;
inline constexpr uint16_t DFU_DETACH_TIMEOUT_MS = 1000;

} // namespace usbemu
