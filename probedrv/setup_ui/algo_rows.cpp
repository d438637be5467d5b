/*
 * Turns one flash algorithm file into the texts of a list row: describe_algo reads the file's
 * device description and formats it, and column hands the texts out by column number.
 */
#include "probedrv/setup_ui/algo_rows.h"

#include "probedrv/flash/flash_device.h"

#include <cstdio>
#include <cstring>

namespace probedrv {

const std::string& algo_row::column(int index) const {
    switch (index) {
    case 0:
        return path;
    case 1:
        return description;
    case 2:
        return device_type;
    case 3:
        return device_size;
    default:
        return address_range;
    }
}

bool describe_algo(const char* path, algo_row& row) {
    if (!path) return false;
    flash_device dev;
    std::memset(&dev, 0, sizeof dev);
    if (!flash_read_description(&dev, path)) return false;
    row.path = path;
    // The text may fill its array without a terminator, so strnlen bounds it.
    row.description.assign(dev.device_text, strnlen(dev.device_text, sizeof dev.device_text));
    row.device_type = flash_device_type_text(dev.device_type);
    row.device_size = flash_size_text(dev.device_size);
    char range[32];
    // The second address is the last one inside: 0x08000000 with size 0x10000 gives
    // 08000000H--0800FFFFH.
    std::snprintf(range, sizeof range, "%08XH--%08XH", static_cast<unsigned>(dev.device_address),
                  static_cast<unsigned>(dev.device_address + dev.device_size - 1));
    row.address_range = range;
    return true;
}

} // namespace probedrv
