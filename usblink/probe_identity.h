#pragma once
// The USB identities one Stellaris ICDI probe shows: running our firmware,
// running TI's, and TI's boot loader in DFU mode (where a firmware switch
// goes through). The adapter library opens only the first.
#include <cstdint>
#include <string_view>

enum class ProbeFirmware { tarvex, ti, dfu };

struct ProbeIdentity {
    ProbeFirmware firmware;
    uint16_t vendor;
    uint16_t product;
    const char* name; // for listings: "Tarvex firmware"
};

inline constexpr ProbeIdentity PROBE_IDENTITIES[] = {
    {ProbeFirmware::tarvex, 0x05AC, 0x2360, "Tarvex firmware"},
    {ProbeFirmware::ti, 0x1CBE, 0x00FE, "TI firmware"},
    {ProbeFirmware::dfu, 0x1CBE, 0x00FF, "DFU mode"},
};

inline constexpr const ProbeIdentity& probe_identity(ProbeFirmware firmware) {
    for (const ProbeIdentity& id : PROBE_IDENTITIES)
        if (id.firmware == firmware) return id;
    return PROBE_IDENTITIES[0];
}

// The identity of a vendor and product id, or null.
inline constexpr const ProbeIdentity* find_probe_identity(uint16_t vendor, uint16_t product) {
    for (const ProbeIdentity& id : PROBE_IDENTITIES)
        if (id.vendor == vendor && id.product == product) return &id;
    return nullptr;
}

// Names the one probe (by its USB serial number) that the adapter library's
// "first matching device" may be; unset or empty, any probe matches.
inline constexpr const char* PROBE_SERIAL_VARIABLE = "TARVEX_PROBE_SERIAL";

// The udev rules that give the logged-in user access to the probe on Linux
// (packaging/linux), as installed.
inline constexpr std::string_view UDEV_RULES_FILE = "60-tarvex-icdi.rules";
