#pragma once
// Downloads an image file to a device in DFU mode.
#include "tools/fwflip/dfu_library.h"
#include "tools/fwflip/tool_output.h"

#include <cstdint>
#include <string>

// Returns the tool's exit code: 0 done, 10 file not opened, 11 no memory,
// 12 file not read whole, 13 download error, 14 image for another device.
int download_image(const dfu_api& api, DfuHandle handle, const std::string& path, int32_t address,
                   bool skip, const ToolOutput& io);
