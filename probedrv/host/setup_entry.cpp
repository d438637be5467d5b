// DllUv3Cap: capability answers and the setup flow.
#include "probedrv/host/setup_entry.h"

#include <cstring>
#include <vector>

#include "probedrv/context/option_string.h"
#include "probedrv/config/project_reader.h"
#include "probedrv/engine/adapter.h"
#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"
#include "probedrv/base/errors.h"
#include "probedrv/host/export_guard.h"
#include "probedrv/setup_ui/main_dialog.h"
#include "probedrv/setup_ui/setup_dialog.h"

namespace probedrv {

namespace {

// Applies the host's option string from a copy. The host's buffer itself is
// never split: if the new text cannot be written back, the host keeps its
// text as it was. A text not terminated inside its buffer is not applied.
void apply_host_options(const agdi_setup_rec& record) {
    if (!record.options || record.option_size == 0) return;
    const void* end = std::memchr(record.options, '\0', record.option_size);
    if (!end) return;
    std::vector<char> copy(record.option_size, '\0');
    std::memcpy(copy.data(), record.options,
                static_cast<size_t>(static_cast<const char*>(end) - record.options));
    parse_option_string(copy.data());
}

void run_setup(const agdi_setup_rec& record, int first_page) {
    set_driver_dir(record.driver_path);
    init_settings();
    read_project_device(record.project_path);
    // The device comes first, so the option string's reset kind and
    // algorithm list replace the device's defaults.
    select_device(project_device_name());
    apply_host_options(record);
    run_setup_dialog(first_page);
    // A text that does not fit is refused whole: a cut one would hand the
    // host half a path or a wrong number that nobody notices.
    if (!record.options || !format_option_string(record.options, record.option_size))
        record_error(ERR_HOST_REQUEST_FAILED);
    unload_device();
}

uint32_t setup(agdi_setup_rec* record, int first_page) {
    const bool done = guarded<bool>(false, [&] {
        if (!record) {
            record_error(ERR_HOST_REQUEST_FAILED);
            return true;
        }
        run_setup(*record, first_page);
        return true;
    });
    // A setup that broke off still frees the device description.
    if (!done) unload_device();
    return 1;
}

} // namespace

} // namespace probedrv

using namespace probedrv;

PROBE_EXPORT uint32_t DllUv3Cap(uint32_t code, agdi_setup_rec* record) {
    switch (code) {
    case SETUP_CODE_DEBUG_PAGE:
        return setup(record, SETUP_PAGE_DEBUG);
    case SETUP_CODE_FLASH_PAGE:
        return setup(record, SETUP_PAGE_FLASH_DOWNLOAD);
    case SETUP_CODE_QUERY:
        return SETUP_QUERY_RESULT;
    case SETUP_CODE_PRESENT:
        return 1;
    default:
        return 0;
    }
}
