// Target memory as the host sees it: the attribute layer over the read cache
// and the raw block layer.
#include "probedrv/engine/mem_access.h"

#include <algorithm>
#include <cstring>

#include "probedrv/config/device_desc.h"
#include "probedrv/engine/breakpoints.h"
#include "probedrv/engine/context.h"
#include "probedrv/engine/core_link.h"
#include "probedrv/engine/mem_cache.h"
#include "probedrv/engine/mem_raw.h"

namespace probedrv {

namespace {

void zero(uint8_t* destination, uint32_t length) {
    if (destination && length) std::memset(destination, 0, length);
}

bool code_cacheable(uint32_t attributes) {
    const bool read_only_code = (attributes & (MEM_EXEC | MEM_READ)) == (MEM_EXEC | MEM_READ) &&
                                (attributes & MEM_WRITE) == 0;
    const target_settings* settings = core_state().settings;
    return read_only_code && settings && settings->cache_code == 0;
}

} // namespace

int core_read_mem(uint32_t address, uint8_t* destination, uint32_t length) {
    TargetGuard guard;
    if (!core_connected() || !range_fits(address, length)) {
        zero(destination, length);
        return 0;
    }
    const uint32_t a = mem_attributes(address);
    if (!(a & MEM_READ)) {
        zero(destination, length);
        return 0;
    }
    if (length == 0) return (a & MEM_EXTRA) ? 0 : 1;
    if (!destination) return 0;
    if (a & MEM_EXTRA) {
        if (!core_read_mem_raw(address, destination, length)) {
            zero(destination, length);
            core_link_lost();
        }
        return 0;
    }
    // While the core runs, RAM changes under the cache: only read-only code,
    // with code caching on, may come from it.
    if (core_state().state == CORE_RUNNING && !code_cacheable(a)) {
        if (!core_read_mem_raw(address, destination, length)) {
            zero(destination, length);
            core_link_lost();
            return 0;
        }
        return 1;
    }
    if (!cache_read(address, destination, length)) {
        zero(destination, length);
        core_link_lost();
        return 0;
    }
    return 1;
}

int core_write_mem(uint32_t address, const uint8_t* source, uint32_t length) {
    TargetGuard guard;
    if (!core_connected() || !range_fits(address, length)) return 0;
    const uint32_t a = mem_attributes(address);
    if (!(a & MEM_WRITE)) return 0;
    if (length && !source) return 0;
    // Cached copies of every block the write touches follow it, also when the
    // write starts outside cached memory and runs into it.
    cache_update(address, source, length);
    std::vector<uint8_t> patched;
    const uint8_t* bytes = breakpoints_take_write(address, source, length, patched);
    if (!core_write_mem_raw(address, bytes, length)) {
        // What reached the target is unknown.
        cache_drop_range(address, length);
        core_link_lost();
        return 0;
    }
    return 1;
}

} // namespace probedrv
