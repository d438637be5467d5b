/*
 * Turns the raw record of an opened device into a DeviceInfo and prints it. Decoding reads only
 * the record's bytes and keeps the device's strings as indexes. Printing resolves those indexes
 * through the library, so it needs a loaded function table and a handle that is still open.
 */
#include "tools/fwflip/device_info.h"

#include "platform/console.h"

#include <cstring>

namespace {

// Low byte first, whatever the host's byte order: 0x34 0x12 gives 0x1234.
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// 26 + 10 = 36 = DFU_INFO_SIZE, so the name field ends with the record and a ten-character name
// has no terminator.
constexpr size_t TARGET_NAME_OFFSET = 26;
constexpr size_t TARGET_NAME_MAX = 10;

// A string descriptor of the device, or "<<Unknown>>".
std::string device_string(const dfu_api& api, DfuHandle handle, uint8_t index) {
    char text[DFU_STRING_SIZE] = {};
    uint32_t length = DFU_STRING_SIZE;
    if (api.device_ascii_string_get(handle, index, text, &length) != 0) return "<<Unknown>>";
    // Ends the text inside the array even if the call filled all 256 bytes.
    text[DFU_STRING_SIZE - 1] = '\0';
    return text;
}

const char* yes_no(bool b) {
    return b ? "Yes" : "No";
}

} // namespace

DeviceInfo decode_device_info(const uint8_t (&record)[DFU_INFO_SIZE]) {
    DeviceInfo info;
    info.vendor = le16(record + 0);
    info.product = le16(record + 2);
    info.max_transfer = le16(record + 8);
    info.attributes = record[10];
    info.manufacturer_index = record[11];
    info.name_index = record[12];
    info.serial_index = record[13];
    info.interface_index = record[14];
    info.ti_extensions = record[15] != 0;
    info.dfu_mode = record[16] != 0;
    // Both revision bytes count from zero: 1 and 2 print as "B2".
    info.revision_letter = static_cast<char>('A' + record[24]);
    info.revision_number = static_cast<char>('0' + record[25]);
    const char* name = reinterpret_cast<const char*>(record + TARGET_NAME_OFFSET);
    // Stops at the first zero byte or after ten, never reading past the record.
    info.target.assign(name, strnlen(name, TARGET_NAME_MAX));
    return info;
}

void print_device(const dfu_api& api, DfuHandle handle, const DeviceInfo& info,
                  const ToolOutput& io) {
    // Returning here also spares the device the string requests below.
    if (io.quiet) return;
    io.say(plat::format_text("\n<<<< Device %d >>>>\n\n", 0));
    io.say(plat::format_text("VID: 0x%04x    PID: 0x%04x\n", info.vendor, info.product));
    io.say("Device Name:   " + device_string(api, handle, info.name_index) + "\n");
    io.say("Manufacturer:  " + device_string(api, handle, info.manufacturer_index) + "\n");
    io.say("DFU Interface: " + device_string(api, handle, info.interface_index) + "\n");
    io.say("Serial Num:    " + device_string(api, handle, info.serial_index) + "\n");
    io.say(plat::format_text("Max Transfer:  %d bytes\n", info.max_transfer));
    io.say(plat::format_text("Mode:          %s\n", info.dfu_mode ? "DFU" : "Runtime"));
    if (info.dfu_mode) {
        io.say(plat::format_text("TI Extensions: %s\n",
                                 info.ti_extensions ? "Supported" : "Not Supported"));
        // The target name and revision are shown only for a device in DFU mode that has the
        // extensions.
        if (info.ti_extensions)
            io.say(plat::format_text("Target:        %s revision %c%c\n", info.target.c_str(),
                                     info.revision_letter, info.revision_number));
    }
    io.say("Attributes:\n");
    // Each mask result becomes a bool, so any set bit is a Yes: attributes 0x07 print No here and
    // Yes on the three lines below.
    io.say(plat::format_text("   Will Detach:       %s\n",
                             yes_no(info.attributes & DFU_ATTR_WILL_DETACH)));
    io.say(plat::format_text("   Manifest Tolerant: %s\n",
                             yes_no(info.attributes & DFU_ATTR_MANIFEST_TOLERANT)));
    io.say(
        plat::format_text("   Upload Capable:    %s\n", yes_no(info.attributes & DFU_ATTR_UPLOAD)));
    io.say(plat::format_text("   Download Capable:  %s\n",
                             yes_no(info.attributes & DFU_ATTR_DOWNLOAD)));
}
