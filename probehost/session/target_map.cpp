/*
 * Answers questions about the target by running the driver's own configuration and option code
 * inside the host. Each reader sets up that code's shared context, copies what it needs into the
 * caller's objects and leaves the rest to ContextScope, which resets the context on every return.
 * The address lookups work on the copied regions alone and need no driver context.
 */
#include "probehost/session/target_map.h"

#include <algorithm>
#include <vector>

#include "platform/console.h"
#include "probedrv/config/device_desc.h"
#include "probedrv/config/global_config.h"
#include "probedrv/context/option_string.h"
#include "probedrv/engine/adapter.h"
#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"
#include "probedrv/base/errors.h"

using namespace probedrv;

namespace probehost {

namespace {

// Appends in the order of the blocks, which region_at relies on. A null list adds nothing, and a
// missing name becomes an empty one.
void add_regions(std::vector<MemoryRegion>& out, const memory_block* blocks, uint32_t count,
                 MemoryRegion::Kind kind) {
    if (!blocks) return;
    for (uint32_t i = 0; i < count; ++i) {
        const memory_block& b = blocks[i];
        MemoryRegion r;
        r.name = b.name ? b.name : "";
        r.start = b.start;
        r.size = b.size;
        r.readable = (b.attributes & MEM_READ) != 0;
        r.writable = (b.attributes & MEM_WRITE) != 0;
        r.kind = kind;
        out.push_back(r);
    }
}

// The driver's own context code, run in this process: afterwards nothing of
// it is left behind.
struct ContextScope {
    ~ContextScope() {
        reset_context();
        reset_errors();
        set_driver_dir(nullptr);
    }
};

} // namespace

// `end` is exclusive, so an end of 2^32 prints as 0xFFFFFFFF. The range must not be empty, or the
// last byte would come out below the start.
std::string range_text(Range r) {
    return plat::format_text("0x%08llX..0x%08llX", static_cast<unsigned long long>(r.start),
                             static_cast<unsigned long long>(r.end - 1));
}

// Where regions overlap, the earlier one wins. end() is 64 bits wide, so a region from 0xE0000000
// of size 0x20000000 ends at 0x100000000 instead of wrapping to 0.
const MemoryRegion* TargetMap::region_at(uint32_t address) const {
    for (const MemoryRegion& m : regions)
        if (address >= m.start && address < m.end()) return &m;
    return nullptr;
}

// Adjoining RAM regions may cover the range together; an empty range counts as in RAM.
bool TargetMap::in_ram(Range r) const {
    Range refused;
    return !first_refused(
        r, [](const MemoryRegion& m) { return m.kind == MemoryRegion::Kind::ram; }, refused);
}

bool read_target_map(const std::string& driver_path, const std::string& device,
                     const std::string& options, TargetMap& map, std::string& error) {
    ContextScope scope;
    reset_context();
    reset_errors();
    if (!set_driver_dir(driver_path.c_str())) {
        error = "driver path too long: " + driver_path;
        return false;
    }
    if (!apply_connect_context(options.c_str(), device.c_str())) {
        // Copied into `error` before the scope's reset_errors() runs on return.
        const char* message = error_message();
        error = "device " + device + ": " + (message ? message : "cannot be read");
        return false;
    }
    const device_desc* d = current_device();
    // Cleared only once the device is known: an earlier failure leaves the caller's map as it was,
    // while an unreadable algorithm below leaves it partly filled.
    map = TargetMap{};
    map.device = device;
    if (d->debug && d->debug->arch_name) map.core = d->debug->arch_name;
    add_regions(map.regions, d->flash_blocks, d->flash_block_count, MemoryRegion::Kind::flash);
    add_regions(map.regions, d->ram_blocks, d->ram_block_count, MemoryRegion::Kind::ram);
    add_regions(map.regions, d->extra_blocks, d->extra_block_count, MemoryRegion::Kind::other);
    const download_settings& download = current_download();
    map.erase_mode = download.erase_mode;
    map.clock_hz = current_settings().clock_hz;
    for (uint32_t i = 0; i < flash_algo_count(); ++i) {
        FlashAlgorithm a;
        a.path = download.algo_path[i];
        if (!flash_read_description(&a.device, a.path.c_str())) {
            error = "flash algorithm " + a.path + " cannot be read";
            return false;
        }
        map.algorithms.push_back(std::move(a));
    }
    return true;
}

// The marker goes in after init_settings() and before the parse, so only the option text can
// replace it. On false, `value` holds the marker and must not be used.
bool option_cache_code(const std::string& options, uint32_t& value) {
    // A value the parser never writes tells whether the text set one.
    constexpr uint32_t UNSET = 0xC0DECAC4;
    ContextScope scope;
    reset_context();
    init_settings();
    current_settings().cache_code = UNSET;
    // The parser takes a mutable, zero-terminated buffer, hence the copy.
    std::vector<char> text(options.begin(), options.end());
    text.push_back('\0');
    parse_option_string(text.data());
    value = current_settings().cache_code;
    return value != UNSET;
}

bool read_toolkit_config_dir(const std::string& driver_path, std::string& dir,
                             std::string& error) {
    ContextScope scope;
    if (!set_driver_dir(driver_path.c_str())) {
        error = "driver path too long: " + driver_path;
        return false;
    }
    const bool loaded = load_global_config() != 0;
    dir = toolkit().TOOLKIT_CONFIG_DIR;
    // ContextScope does not reset the global configuration, so it is done here, after the folder
    // name has been copied out and before either return.
    reset_global_config();
    if (!loaded || dir.empty()) {
        error = "the global configuration " + global_config_path() +
                " cannot be read or names no toolkit";
        return false;
    }
    return true;
}

} // namespace probehost
