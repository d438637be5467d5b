// Settings, device, adapter and port: building the target context.
#include "probedrv/context/selection.h"

#include <cstring>

#include "probedrv/base/errors.h"
#include "probedrv/base/fixed_text.h"
#include "probedrv/config/device_db.h"
#include "probedrv/config/global_config.h"
#include "probedrv/context/registry.h"
#include "probedrv/engine/adapter.h"
#include "probedrv/engine/context.h"

namespace probedrv {

namespace {

// A port is possible when the adapter can drive it and, with a device
// loaded, the device's debug setting supports it.
bool port_possible(const adapter_desc* adapter, uint32_t port) {
    if (!adapter) return false;
    const debug_desc* debug = current_device() ? current_device()->debug : nullptr;
    if (port == PORT_JTAG) {
        if (!adapter->jtag_capable) return false;
        return !current_device() || (debug && debug->jtag && debug->jtag->support);
    }
    if (port == PORT_SWD) {
        if (!adapter->swd_capable) return false;
        return !current_device() || (debug && debug->swd && debug->swd->support);
    }
    return true;
}

const char* device_arch() {
    const device_desc* device = current_device();
    return device && device->debug ? device->debug->arch_name : nullptr;
}

void rebind() {
    const char* adapter = current_settings().adapter_name;
    set_current_core(current_device() ? find_core(device_arch(), adapter) : nullptr);
    set_current_flash(current_device() ? find_flash_driver(device_arch(), adapter) : nullptr);
}

} // namespace

void init_settings() {
    if (!load_global_config()) record_error(ERR_GLOBAL_CONFIG);
    // The description is freed, not just forgotten, so nothing outlives it.
    unload_device();
    set_current_core(nullptr);
    current_settings() = target_settings{};
    current_download() = download_settings{};
    current_settings().debug_port = PORT_UNSET;
    current_settings().clock_hz = 0;
    select_adapter(DEFAULT_ADAPTER_NAME);
    current_download().erase_mode = 1;
    current_download().run_on_exit = 1;
    current_settings().cache_code = 0;
    clear_message_buffer();
}

int select_device(const char* name) {
    if (!name) return 0;
    target_settings& settings = current_settings();
    // A name whose load failed earlier is loaded again, not reported loaded.
    if (current_device() && std::strcmp(name, settings.device_name) == 0) return 1;
    if (!copy_text(settings.device_name, name)) {
        // No device file carries a name this long.
        record_error(ERR_DEVICE_FILE_NOT_FOUND);
        return 0;
    }
    if (current_device()) unload_device();
    if (!load_device_desc(name)) return 0;
    set_current_device(loaded_device());
    settings.reset_type = loaded_device()->debug->default_reset_type;

    std::memset(current_download().algo_path, 0, sizeof current_download().algo_path);
    add_default_algos();
    rebind();
    return 1;
}

void unload_device() {
    if (current_device() == loaded_device()) free_device_desc();
    set_current_device(nullptr);
}

int select_adapter(const char* name) {
    if (!name) return 0;
    target_settings& settings = current_settings();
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
        if (!port_possible(find_adapter(current_settings().adapter_name), port)) {
            record_error(ERR_INVALID_PORT);
            return 0;
        }
    }
    current_settings().debug_port = port;
    return 1;
}

} // namespace probedrv
