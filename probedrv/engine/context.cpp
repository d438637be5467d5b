#include "probedrv/engine/context.h"

#include "probedrv/config/device_db.h"
#include "probedrv/config/global_config.h"
#include "probedrv/engine/adapter.h"
#include "probedrv/base/errors.h"
#include "probedrv/base/fixed_text.h"
#include "probedrv/engine/registry.h"

#include <cstring>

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

context_state g_context{};

// A port is possible when the adapter can drive it and, with a device
// loaded, the device's debug setting supports it.
bool port_possible(const adapter_desc* adapter, uint32_t port) {
    if (!adapter) return false;
    const debug_desc* debug = g_context.device ? g_context.device->debug : nullptr;
    if (port == PORT_JTAG) {
        if (!adapter->jtag_capable) return false;
        return !g_context.device || (debug && debug->jtag && debug->jtag->support);
    }
    if (port == PORT_SWD) {
        if (!adapter->swd_capable) return false;
        return !g_context.device || (debug && debug->swd && debug->swd->support);
    }
    return true;
}

const char* device_arch() {
    const device_desc* device = g_context.device;
    return device && device->debug ? device->debug->arch_name : nullptr;
}

void rebind() {
    if (g_context.device) {
        g_context.core_table = find_core(device_arch(), g_context.settings.adapter_name);
        g_context.flash_table = find_flash_driver(device_arch(), g_context.settings.adapter_name);
    } else {
        g_context.core_table = nullptr;
        g_context.flash_table = nullptr;
    }
}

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

plat::CriticalSection& target_lock() {
    static plat::CriticalSection lock;
    return lock;
}

void init_settings() {
    if (!load_global_config()) record_error(ERR_GLOBAL_CONFIG);
    // The description is freed, not just forgotten, so nothing outlives it.
    unload_device();
    g_context.core_table = nullptr;
    std::memset(&g_context.settings, 0, sizeof g_context.settings);
    std::memset(&g_context.download, 0, sizeof g_context.download);
    g_context.settings.debug_port = PORT_UNSET;
    g_context.settings.clock_hz = 0;
    select_adapter(DEFAULT_ADAPTER_NAME);
    g_context.download.erase_mode = 1;
    g_context.download.run_on_exit = 1;
    g_context.settings.cache_code = 0;
    clear_message_buffer();
}

int select_device(const char* name) {
    if (!name) return 0;
    target_settings& settings = g_context.settings;
    // A name whose load failed earlier is loaded again, not reported loaded.
    if (g_context.device && std::strcmp(name, settings.device_name) == 0) return 1;
    if (!copy_text(settings.device_name, name)) {
        // No device file carries a name this long.
        record_error(ERR_DEVICE_FILE_NOT_FOUND);
        return 0;
    }
    if (g_context.device) unload_device();
    if (!load_device_desc(name)) return 0;
    g_context.device = loaded_device();
    settings.reset_type = g_context.device->debug->default_reset_type;

    std::memset(g_context.download.algo_path, 0, sizeof g_context.download.algo_path);
    add_default_algos();
    rebind();
    return 1;
}

void unload_device() {
    if (g_context.device == loaded_device()) free_device_desc();
    g_context.device = nullptr;
}

int select_adapter(const char* name) {
    if (!name) return 0;
    target_settings& settings = g_context.settings;
    if (std::strcmp(name, settings.adapter_name) == 0) return 1;
    if (!copy_text(settings.adapter_name, name)) {
        // No adapter carries a name this long.
        record_error(ERR_INVALID_ADAPTER);
        return 0;
    }
    const adapter_desc* adapter = find_adapter(name);
    if (!adapter) {
        record_error(ERR_INVALID_ADAPTER);
        return 0;
    }
    settings.clock_hz = adapter->default_clock_hz;

    // Only this fallback clears an earlier error: the port it replaces was
    // never usable with this adapter, so an error about it is stale.
    int result = 1;
    const uint32_t preferred = settings.debug_port == PORT_JTAG ? PORT_JTAG : PORT_SWD;
    const uint32_t other = preferred == PORT_JTAG ? PORT_SWD : PORT_JTAG;
    if (port_possible(adapter, preferred)) {
        settings.debug_port = preferred;
    } else {
        set_last_error(ERR_OK);
        if (port_possible(adapter, other)) {
            settings.debug_port = other;
        } else {
            set_last_error(ERR_INVALID_PORT);
            result = 0;
        }
    }
    rebind();
    return result;
}

int set_port(uint32_t port) {
    if (port == PORT_SWD || port == PORT_JTAG) {
        if (!port_possible(find_adapter(g_context.settings.adapter_name), port)) {
            record_error(ERR_INVALID_PORT);
            return 0;
        }
    }
    g_context.settings.debug_port = port;
    return 1;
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
    free_device_desc();
    g_context = context_state{};
}
