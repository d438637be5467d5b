// EnumUvARM7: rebuilds the target context from the host's option string and
// device name and connects the core.
#include <cstring>

#include "probedrv/config/device_desc.h"
#include "probedrv/config/option_string.h"
#include "probedrv/engine/adapter.h"
#include "probedrv/engine/context.h"
#include "probedrv/engine/registry.h"
#include "probedrv/host/agdi_exports.h"
#include "probedrv/host/export_guard.h"
#include "probedrv/host/host_services.h"

namespace {

constexpr uint32_t CONNECT_CODE = 2;
constexpr uint32_t CONNECT_RESULT = 7;
constexpr size_t OPTION_BUFFER_SIZE = 1024;

// A text field of the host's record, or null when it is not terminated
// inside the field.
const char* field_text(const char* field, size_t size) {
    return std::memchr(field, '\0', size) ? field : nullptr;
}

void connect(const agdi_connect_rec& record) {
    const char* path = field_text(record.driver_path, sizeof record.driver_path);
    const char* options = field_text(record.options, sizeof record.options);
    const char* device = field_text(record.device_name, sizeof record.device_name);
    if (path) set_driver_dir(path);
    if (!path) {
        init_settings();
        return;
    }
    // An option string longer than the buffer is refused, not cut: a cut
    // could leave half a value (a wrong clock) that nobody notices. The
    // connect then stops and the host's initialisation reports it.
    if (!options || std::strlen(options) >= OPTION_BUFFER_SIZE) {
        init_settings();
        return;
    }
    if (!apply_connect_context(options, device)) return;
    const device_desc* desc = current_device();
    const char* arch = desc && desc->debug ? desc->debug->arch_name : nullptr;
    set_current_regview(find_regview(arch));

    const core_ops* core = current_core();
    if (core && core->core_init(desc, &current_settings())) core->core_connect();
}

} // namespace

PROBE_EXPORT uint32_t EnumUvARM7(agdi_connect_rec* record, uint32_t code) {
    if (code != CONNECT_CODE) return 0;
    guarded<int>(0, [&] {
        if (record) connect(*record);
        return 0;
    });
    return CONNECT_RESULT;
}
