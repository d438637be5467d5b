/*
 * Keeps the driver's shared target state in one static record and hands it out through accessors.
 * Settings and core state are returned as references that callers modify in place, while the
 * device and operation tables are plain pointers that stay null until bound. The accessors take no
 * lock themselves; callers that need one hold target_lock.
 */
#include "probedrv/engine/context.h"

#include "probedrv/config/device_db.h"

#include <cstring>

namespace probedrv {

namespace {

struct context_state {
    target_settings settings;
    download_settings download;
    core_state_record core;
    const device_desc* device;
    const core_ops* core_table;
    const flash_ops* flash_table;
    const regview_ops* regview_table;
};

// Zero-initialised, so the core state word starts at 0, which is none of the CORE_ tags and counts
// as not bound.
context_state g_context{};

} // namespace

target_settings& current_settings() {
    return g_context.settings;
}
download_settings& current_download() {
    return g_context.download;
}
core_state_record& core_state() {
    return g_context.core;
}

const device_desc* current_device() {
    return g_context.device;
}
const core_ops* current_core() {
    return g_context.core_table;
}
const flash_ops* current_flash() {
    return g_context.flash_table;
}
const regview_ops* current_regview() {
    return g_context.regview_table;
}
void set_current_regview(const regview_ops* view) {
    g_context.regview_table = view;
}
void set_current_core(const core_ops* ops) {
    g_context.core_table = ops;
}
void set_current_flash(const flash_ops* ops) {
    g_context.flash_table = ops;
}
void set_current_device(const device_desc* device) {
    g_context.device = device;
}

// Built on the first call and kept outside g_context, so reset_context does not replace a lock
// that may be in use.
plat::CriticalSection& target_lock() {
    static plat::CriticalSection lock;
    return lock;
}

uint32_t mem_attributes(uint32_t address) {
    const device_desc* device = g_context.device;
    if (!device) return 0;
    struct block_list {
        const memory_block* blocks;
        uint32_t count;
        uint32_t added;
    };
    const block_list lists[] = {
        {device->flash_blocks, device->flash_block_count, 0},
        {device->ram_blocks, device->ram_block_count, 0},
        {device->extra_blocks, device->extra_block_count, MEM_EXTRA},
    };
    // The order decides when blocks overlap: the first match wins, so flash hides RAM and RAM
    // hides the extra blocks.
    for (const block_list& list : lists) {
        if (!list.blocks) continue;
        for (uint32_t i = 0; i < list.count; ++i) {
            const memory_block& b = list.blocks[i];
            // 64-bit end: a block may reach the top of the address space.
            if (address >= b.start && uint64_t{address} < uint64_t{b.start} + b.size)
                return b.attributes | list.added;
        }
    }
    return 0;
}

void reset_context() {
    // Freed before the record is cleared, since the assignment below drops the device pointer
    // along with everything else.
    free_device_desc();
    g_context = context_state{};
}

} // namespace probedrv
