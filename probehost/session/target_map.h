#pragma once
// What the host knows of the target before it asks the driver anything: the
// device's memory map and the flash algorithms the driver will use, read from
// the toolkit tree beside the driver exactly as the driver's connect reads
// them (global configuration, device file, option string).
#include <cstdint>
#include <string>
#include <vector>

#include "probedrv/flash/flash_device.h"

namespace probehost {

struct MemoryRegion {
    enum class Kind { flash, ram, other };
    std::string name;
    uint32_t start = 0;
    uint32_t size = 0;
    bool readable = false;
    bool writable = false;
    Kind kind = Kind::other;
    uint64_t end() const { return uint64_t{start} + size; }
};

struct FlashAlgorithm {
    std::string path;
    probedrv::flash_device device;
    uint64_t start() const { return device.device_address; }
    uint64_t end() const { return uint64_t{device.device_address} + device.device_size; }
};

// A range [start, end) of the 32-bit address space, end up to 2^32.
struct Range {
    uint64_t start;
    uint64_t end;
};

// "0x20000000..0x200000FF": the range with its last byte.
std::string range_text(Range r);

class TargetMap {
  public:
    std::string device;
    std::string core; // the debug setting's architecture ("Cortex-M3")
    // Flash blocks, then RAM blocks, then the debug setting's extra blocks,
    // each in file order: the order in which the driver looks an address up.
    std::vector<MemoryRegion> regions;
    std::vector<FlashAlgorithm> algorithms;
    uint32_t erase_mode = 1; // as the driver's option string leaves it
    uint32_t clock_hz = 0;   // the SWD clock the driver will set, likewise

    // The first region holding `address`, or null.
    const MemoryRegion* region_at(uint32_t address) const;
    // True when [start, end) lies wholly in RAM regions.
    bool in_ram(Range r) const;
    // The first part of `r` that `accepts` refuses or that no region holds;
    // false when every byte is accepted.
    template <typename Accept> bool first_refused(Range r, Accept accepts, Range& refused) const;
};

// Reads the map for `device` with the driver at `driver_path` and the option
// string `options`. False with a message when the driver's connect would not
// find the device either.
bool read_target_map(const std::string& driver_path, const std::string& device,
                     const std::string& options, TargetMap& map, std::string& error);

// The value the option string `options` gives the driver's --cache-code, as
// the driver reads it; false when the text does not set it.
bool option_cache_code(const std::string& options, uint32_t& value);

// The toolkit's configuration folder (device and debug setting files) as the
// global configuration beside the driver at `driver_path` names it.
bool read_toolkit_config_dir(const std::string& driver_path, std::string& dir,
                             std::string& error);

template <typename Accept>
bool TargetMap::first_refused(Range r, Accept accepts, Range& refused) const {
    uint64_t at = r.start;
    while (at < r.end) {
        const MemoryRegion* region = at <= 0xFFFFFFFFull ? region_at(static_cast<uint32_t>(at)) : nullptr;
        if (region && accepts(*region)) {
            at = region->end();
            continue;
        }
        // The refused part runs to the end of its region, or to the next
        // region that starts inside the range.
        uint64_t stop = region ? std::min(region->end(), r.end) : r.end;
        if (!region)
            for (const MemoryRegion& m : regions)
                if (m.start > at && m.start < stop) stop = m.start;
        refused = {at, stop};
        return true;
    }
    return false;
}

} // namespace probehost
