// Target memory: the raw block layer and the attribute layer over the read
// cache.
#include "probedrv/engine/mem_access.h"

#include <algorithm>
#include <cstring>

#include "probedrv/config/device_desc.h"
#include "probedrv/engine/breakpoints.h"
#include "probedrv/engine/cmdset.h"
#include "probedrv/engine/context.h"
#include "probedrv/engine/cortex_m.h"
#include "probedrv/engine/mem_cache.h"
#include "probedrv/engine/transport.h"

namespace {

// Command bytes of a block write ahead of its data.
constexpr uint32_t BLOCK_HEADER_BYTES = 8;

// The last byte of a non-empty range must not lie past 0xFFFFFFFF: the
// address arithmetic of the block commands and of the cache walk would wrap
// to the bottom of the address space.
bool range_fits(uint32_t address, uint32_t length) {
    return length == 0 || uint64_t{address} + length - 1 <= 0xFFFFFFFFull;
}

const cmdset_desc* command_set() {
    return core_state().cmdset;
}

// Flushes the queued block reads and takes their `pending` answer bytes into
// `destination`.
bool collect(uint32_t pending, uint8_t* destination) {
    if (!link_flush(nullptr, nullptr) || !link_receive(pending, nullptr)) return false;
    take_answer(pending, destination);
    return true;
}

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

int core_write_mem_raw(uint32_t address, const uint8_t* source, uint32_t length) {
    const cmdset_desc* cs = command_set();
    if (!cs || !range_fits(address, length) || (length && !source)) return 0;
    TargetGuard guard;
    while (length) {
        const uint32_t chunk = std::min(length, MEM_BLOCK_MAX);
        // A long write streams through the command queue without overrunning it.
        if (command_queue_free() < chunk + BLOCK_HEADER_BYTES && !link_flush(nullptr, nullptr))
            return 0;
        cs->write_block(address, source, chunk, 0);
        address += chunk;
        source += chunk;
        length -= chunk;
    }
    return link_flush(nullptr, nullptr) ? 1 : 0;
}

int core_read_mem_raw(uint32_t address, uint8_t* destination, uint32_t length) {
    if (length == 0) return 1;
    const cmdset_desc* cs = command_set();
    if (!cs || !destination || !range_fits(address, length)) return 0;
    TargetGuard guard;
    uint32_t pending = 0;
    while (length) {
        const uint32_t chunk = std::min(length, MEM_BLOCK_MAX);
        if (pending > MEM_READ_BATCH) {
            if (!collect(pending, destination)) return 0;
            destination += pending;
            pending = 0;
        }
        pending += cs->read_block(address, chunk, 0);
        address += chunk;
        length -= chunk;
    }
    return collect(pending, destination) ? 1 : 0;
}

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
