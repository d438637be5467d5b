// EnumUvARM7: rebuilds the target context from the host's option string and
// device name and connects the core.
#include <cstring>

#include "probedrv/config/device_desc.h"
#include "probedrv/context/option_string.h"
#include "probedrv/engine/adapter.h"
#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"
#include "probedrv/base/errors.h"
#include "probedrv/host/regview.h"
#include "probedrv/host/agdi_exports.h"
#include "probedrv/host/export_guard.h"
#include "probedrv/host/host_services.h"

namespace probedrv {

namespace {

constexpr uint32_t CONNECT_CODE = 2;
constexpr uint32_t CONNECT_RESULT = 7;

// A text field of the host's record, or null when it is not terminated
// inside the field.
const char* field_text(const char* field, size_t size) {
    return std::memchr(field, '\0', size) ? field : nullptr;
}

void connect(const agdi_connect_rec& record) {
    const char* path = field_text(record.driver_path, sizeof record.driver_path);
    const char* options = field_text(record.options, sizeof record.options);
    const char* device = field_text(record.device_name, sizeof record.device_name);
    // Every connect starts afresh: an error of an earlier session or set-up
    // call must not end this one.
    set_last_error(ERR_OK);
    // Without a folder of its own the adapter library would come from a
    // folder nobody chose. The connect then stops; the host's initialisation
    // reports why.
    if (!path || !set_driver_dir(path)) {
        record_error(ERR_ADAPTER_NOT_FOUND);
        init_settings();
        return;
    }
    // The record holds any text the set-up writes; one not terminated inside
    // it is refused, not cut: a cut could leave half a value (a wrong clock)
    // that nobody notices.
    if (!options) {
        record_error(ERR_OPTIONS_TOO_LONG);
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

} // namespace probedrv

using namespace probedrv;

PROBE_EXPORT uint32_t EnumUvARM7(agdi_connect_rec* record, uint32_t code) {
    if (code != CONNECT_CODE) return 0;
    guarded<int>(0, [&] {
        if (record) connect(*record);
        return 0;
    });
    return CONNECT_RESULT;
}
