#pragma once
// The device information record that LMDFUDeviceOpen fills, and its printout.
#include "tools/fwflip/dfu_library.h"
#include "tools/fwflip/tool_output.h"

#include <cstdint>
#include <string>

struct DeviceInfo {
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t max_transfer = 0;
    uint8_t attributes = 0;
    uint8_t manufacturer_index = 0;
    uint8_t name_index = 0;
    uint8_t serial_index = 0;
    uint8_t interface_index = 0;
    bool ti_extensions = false;
    bool dfu_mode = false;
    char revision_letter = 'A';
    char revision_number = '0';
    std::string target;
};

constexpr uint8_t DFU_ATTR_DOWNLOAD = 0x01;
constexpr uint8_t DFU_ATTR_UPLOAD = 0x02;
constexpr uint8_t DFU_ATTR_MANIFEST_TOLERANT = 0x04;
constexpr uint8_t DFU_ATTR_WILL_DETACH = 0x08;

DeviceInfo decode_device_info(const uint8_t (&record)[DFU_INFO_SIZE]);

// "\n<<<< Device 0 >>>>\n\n" and the device's details, line by line.
void print_device(const dfu_api& api, DfuHandle handle, const DeviceInfo& info,
                  const ToolOutput& io);
