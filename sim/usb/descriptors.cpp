/*
 * Builds the USB descriptor bytes of the emulated probe for each firmware kind. layout_of fixes
 * the interface numbers and endpoint addresses, and config_descriptor writes the same values out,
 * so both describe one device. The small helpers append to a growing vector, which makes call
 * order the byte order the host sees. Device and interface descriptors carry only string indices,
 * which string_descriptor turns into text. No state is kept; each call builds its bytes anew.
 */
#include "sim/usb/descriptors.h"

#include "tools/fwflip/dfu_protocol.h"

namespace usbemu {

namespace {

// Index 0 is left out because USB reserves it for the language list.
enum StringIndex : uint8_t {
    STR_MANUFACTURER = 1,
    STR_PRODUCT = 2,
    STR_SERIAL = 3,
    STR_DEBUG = 4,
    STR_DFU = 5,
};

struct Names {
    ProbeFirmware firmware;
    const char* manufacturer;
    const char* product;
};

constexpr Names NAMES[] = {
    {ProbeFirmware::tarvex, "Tarvex", "Stellaris ICDI (Tarvex firmware)"},
    {ProbeFirmware::ti, "Texas Instruments", "In-Circuit Debug Interface"},
    {ProbeFirmware::dfu, "Texas Instruments", "Stellaris ICDI DFU"},
};

// A firmware without a row gets the first one, so the order of NAMES matters.
const Names& names_of(ProbeFirmware firmware) {
    for (const Names& n : NAMES)
        if (n.firmware == firmware) return n;
    return NAMES[0];
}

constexpr uint8_t FULL_SPEED_PACKET = 64;
constexpr uint8_t DFU_ATTRIBUTES = dfu::ATTR_CAN_DNLOAD | dfu::ATTR_CAN_UPLOAD |
                                   dfu::ATTR_MANIFEST_TOLERANT | dfu::ATTR_WILL_DETACH;

// USB sends 16-bit fields low byte first: 0x0110 goes out as 10 01.
void put16(std::vector<uint8_t>& d, uint16_t v) {
    d.push_back(static_cast<uint8_t>(v));
    d.push_back(static_cast<uint8_t>(v >> 8));
}

void interface(std::vector<uint8_t>& d, uint8_t number, uint8_t endpoints, uint8_t cls,
               uint8_t subclass, uint8_t protocol, uint8_t name) {
    d.insert(d.end(), {9, 4, number, 0, endpoints, cls, subclass, protocol, name});
}

void endpoint(std::vector<uint8_t>& d, uint8_t address, uint8_t type, uint8_t size,
              uint8_t interval) {
    d.insert(d.end(), {7, 5, address, type, size, 0, interval});
}

void dfu_functional(std::vector<uint8_t>& d) {
    d.insert(d.end(), {dfu::FUNCTIONAL_LENGTH, dfu::FUNCTIONAL_DESCRIPTOR, DFU_ATTRIBUTES});
    put16(d, DFU_DETACH_TIMEOUT_MS);
    put16(d, DFU_TRANSFER_SIZE);
    put16(d, 0x0110);
}

} // namespace

// In DFU mode the debug fields keep their defaults, as that device has no bulk pair; otherwise
// debug_in is the endpoint number of debug_out with the IN bit 0x80 set.
Layout layout_of(ProbeFirmware firmware) {
    Layout l{firmware};
    if (firmware == ProbeFirmware::dfu) {
        l.dfu_interface = 0;
        l.dfu_mode = true;
        return l;
    }
    // A serial port (CDC ACM) comes first, as on the probe, so the adapter
    // library has to pick the vendor-specific bulk pair, not the first one.
    l.debug_interface = 2;
    l.debug_out = 0x03;
    l.debug_in = 0x83;
    l.dfu_interface = 3;
    return l;
}

std::vector<uint8_t> device_descriptor(ProbeFirmware firmware) {
    const ProbeIdentity& id = probe_identity(firmware);
    std::vector<uint8_t> d = {18, 1};
    put16(d, 0x0200);
    // Class, subclass and protocol of 0 leave each interface to declare its own class.
    d.insert(d.end(), {0, 0, 0, FULL_SPEED_PACKET});
    put16(d, id.vendor);
    put16(d, id.product);
    put16(d, 0x0100);
    d.insert(d.end(), {STR_MANUFACTURER, STR_PRODUCT, STR_SERIAL, 1});
    return d;
}

std::vector<uint8_t> config_descriptor(ProbeFirmware firmware) {
    const Layout l = layout_of(firmware);
    // The body is built first because the header must state its length and interface count.
    std::vector<uint8_t> body;
    uint8_t interfaces = 0;
    if (firmware == ProbeFirmware::dfu) {
        interface(body, 0, 0, dfu::INTERFACE_CLASS, dfu::INTERFACE_SUBCLASS,
                  dfu::PROTOCOL_DFU_MODE, STR_DFU);
        dfu_functional(body);
        interfaces = 1;
    } else {
        // CDC communication interface with its class descriptors and
        // notification endpoint, then its data interface.
        interface(body, 0, 1, 0x02, 0x02, 0x01, 0);
        body.insert(body.end(), {5, 0x24, 0x00, 0x10, 0x01});
        body.insert(body.end(), {5, 0x24, 0x01, 0x00, 0x01});
        body.insert(body.end(), {4, 0x24, 0x02, 0x02});
        // The union descriptor ties control interface 0 to data interface 1, so its numbers must
        // follow any renumbering.
        body.insert(body.end(), {5, 0x24, 0x06, 0x00, 0x01});
        endpoint(body, 0x81, 0x03, 16, 10);
        interface(body, 1, 2, 0x0A, 0x00, 0x00, 0);
        endpoint(body, 0x02, 0x02, FULL_SPEED_PACKET, 0);
        endpoint(body, 0x82, 0x02, FULL_SPEED_PACKET, 0);
        interface(body, static_cast<uint8_t>(l.debug_interface), 2, 0xFF, 0xFF, 0xFF, STR_DEBUG);
        endpoint(body, l.debug_out, 0x02, FULL_SPEED_PACKET, 0);
        endpoint(body, l.debug_in, 0x02, FULL_SPEED_PACKET, 0);
        interface(body, static_cast<uint8_t>(l.dfu_interface), 0, dfu::INTERFACE_CLASS,
                  dfu::INTERFACE_SUBCLASS, dfu::PROTOCOL_RUNTIME, STR_DFU);
        dfu_functional(body);
        interfaces = 4;
    }
    std::vector<uint8_t> d = {9, 2};
    // The total counts this 9-byte header too: 27 bytes in DFU mode, 108 otherwise.
    put16(d, static_cast<uint16_t>(9 + body.size()));
    // 0x80 means bus-powered without remote wakeup; 250 counts units of 2 mA, hence 500 mA.
    d.insert(d.end(), {interfaces, 1, 0, 0x80, 250});
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

std::vector<uint8_t> sysfs_descriptors(ProbeFirmware firmware) {
    std::vector<uint8_t> d = device_descriptor(firmware);
    const std::vector<uint8_t> c = config_descriptor(firmware);
    d.insert(d.end(), c.begin(), c.end());
    return d;
}

std::vector<uint8_t> string_descriptor(ProbeFirmware firmware, const std::string& serial,
                                       uint8_t index) {
    if (index == 0) return {4, 3, 0x09, 0x04}; // English (United States)
    const Names& n = names_of(firmware);
    std::string text;
    switch (index) {
    case STR_MANUFACTURER:
        text = n.manufacturer;
        break;
    case STR_PRODUCT:
        text = n.product;
        break;
    case STR_SERIAL:
        text = serial;
        break;
    case STR_DEBUG:
        if (firmware == ProbeFirmware::dfu) return {};
        text = "ICDI Debug";
        break;
    case STR_DFU:
        text = "ICDI DFU";
        break;
    default:
        return {};
    }
    // The length byte covers the 2-byte header and two bytes per character, so "ICDI DFU" gives
    // 18; it has room for at most 126 characters.
    std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
    for (char c : text)
        put16(d, static_cast<uint8_t>(c));
    return d;
}

} // namespace usbemu
