#pragma once
// The rows of the algorithm lists: one flash algorithm file, described by
// its flash device description.
#include <string>

namespace probedrv {

struct algo_row {
    std::string path;          // hidden column 0
    std::string description;   // device text
    std::string device_type;   // display text of the type
    std::string device_size;   // size text
    std::string address_range; // "%08XH--%08XH", first and last address

    // Column text by index (0-4).
    const std::string& column(int index) const;
};

// Describes the file at `path`; false when its description cannot be read.
bool describe_algo(const char* path, algo_row& row);

} // namespace probedrv
