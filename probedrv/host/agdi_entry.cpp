// AG_Init, AG_GoStep and the two stub entries.
#include <cstdio>

#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"
#include "probedrv/base/errors.h"
#include "probedrv/host/agdi_breakpoints.h"
#include "probedrv/host/agdi_exports.h"
#include "probedrv/host/export_guard.h"
#include "probedrv/host/download_flow.h"
#include "probedrv/host/host_services.h"
#include "probedrv/host/regview.h"

namespace probedrv {

namespace {

// Bits 0, 6, 8 and 9: what the host may ask of an initialised driver.
constexpr uint32_t FEATURES_AFTER_INIT = 0x341;

constexpr const char* ERASE_FAILED_TEXT = "Error:Flash Erase error found! \r\n";
constexpr const char* DOWNLOAD_FAILED_TEXT = "Error:Flash download error found! \r\n";
constexpr const char* BREAKPOINTS_TEXT =
    "This target device does not support all the defined breakpoints!\n"
    "Please reduce the number of breakpoints and start again.";

// Register view descriptor handed to the host; it must outlive the call.
agdi_regview_desc g_regview_desc;

void store_pc() {
    const core_ops* core = current_core();
    if (!core) return;
    uint32_t pc = core->core_read_reg(CORE_REG_PC);
    if (uint32_t* dst = host_pc()) *dst = pc;
}

void show_formatted(const char* format_with_message, const char* fallback) {
    char* buf = message_buffer();
    const char* message = error_message();
    if (last_error() != 0 && message)
        std::snprintf(buf, MESSAGE_BUFFER_SIZE, format_with_message, message);
    else
        std::snprintf(buf, MESSAGE_BUFFER_SIZE, "%s", fallback);
    show_driver_box(buf);
}

uint32_t initialise() {
    const core_ops* core = current_core();
    if (!core) {
        show_formatted("Error:\nInfo:%s", "Error:Unknown error!");
        return 1;
    }
    if (core->core_poll() != CORE_HALTED) {
        show_formatted("Error:%s!", "Error:Unknown error!");
        core->core_disconnect(1);
        return 1;
    }
    // What went wrong on the way without stopping the connect (a missing
    // algorithm file, a refused option) is shown once and then forgotten:
    // left recorded, it would end the session at the first run-control call.
    if (last_error() != 0) {
        show_formatted("Warning:%s!", "Warning:Unknown error!");
        set_last_error(ERR_OK);
    }
    place_host_breakpoints();
    if (const regview_ops* view = current_regview()) {
        g_regview_desc = regview_descriptor(*view);
        call_host(HOST_CB_REGVIEW, &g_regview_desc);
    }
    store_pc();
    set_feature_bits(FEATURES_AFTER_INIT);
    return 0;
}

uint32_t flash_command(int (*command)(), const char* done_text, const char* failed_text) {
    if (command()) {
        show_status(done_text);
        return 0;
    }
    // The reason, when one was recorded, follows the fixed text.
    const char* reason = last_error() != 0 ? error_message() : nullptr;
    char* buf = message_buffer();
    std::snprintf(buf, MESSAGE_BUFFER_SIZE, "%s%s", failed_text, reason ? reason : "");
    show_driver_box(buf);
    show_error_status();
    if (const core_ops* core = current_core()) core->core_disconnect(1);
    return 1;
}

uint32_t end_debugging() {
    const core_ops* core = current_core();
    if (!core) {
        unload_device();
        return 1;
    }
    if (core->core_poll() != CORE_IDLE) core->core_disconnect(current_download().run_on_exit);
    unload_device();
    return 0;
}

// A failed reset leaves no core to read a PC from (the link is closed), and
// a reset after which the core did not halt records why: either is reported
// as a failed run-control call is, so the host ends the session.
uint32_t reset_target() {
    const core_ops* core = current_core();
    if (!core) return 1;
    if (!core->core_reset()) {
        // The link was closed before, its error already reported.
        record_error(ERR_HOST_REQUEST_FAILED);
        return error_check();
    }
    store_pc();
    return error_check();
}

uint32_t feature(uint32_t bit) {
    return (feature_bits() >> bit) & 1u;
}

uint32_t init_entry(uint32_t code, void* arg) {
    code &= 0xFFFF;
    switch (code >> 8) {
    case AG_INIT_INITIALISE >> 8:
        return initialise();
    case 0x02:
        if (code >= AG_INIT_FEATURE_FIRST && code <= AG_INIT_FEATURE_LAST)
            return feature(code - AG_INIT_FEATURE_FIRST);
        if (code == AG_INIT_FEATURE_9) return feature(9);
        return 0;
    case 0x03:
        switch (code) {
        case AG_INIT_SET_PC_VARIABLE:
            set_host_pc(static_cast<uint32_t*>(arg));
            return 0;
        case AG_INIT_SET_CALLBACK:
            set_host_callback(reinterpret_cast<host_callback_fn>(arg));
            return 0;
        case AG_INIT_FLASH_ERASE:
            return flash_command(flash_erase_command, "Erase Done.", ERASE_FAILED_TEXT);
        case AG_INIT_FLASH_DOWNLOAD:
            return flash_command(flash_download_command, "Programming Done.", DOWNLOAD_FAILED_TEXT);
        case AG_INIT_SET_MESSAGE_HANDLER:
            set_message_handler(reinterpret_cast<message_handler_fn>(arg));
            return 0;
        case AG_INIT_FLASH_VERIFY:
            // A difference is no reason to end the session.
            if (flash_verify_command()) {
                show_status("Verify OK.");
                return 0;
            }
            // The difference is reported; it is no fault of the session.
            show_error_status();
            set_last_error(ERR_OK);
            return 1;
        default:
            return 0;
        }
    case 0x04:
        switch (code) {
        case AG_INIT_END_DEBUG:
            return end_debugging();
        case AG_INIT_RESET:
            return reset_target();
        case AG_INIT_MARK_INITIALISED:
            if (agdi_target_info* info = host_target_info()) info->init_flags |= TI_INIT_DONE;
            return 0;
        default:
            return 0;
        }
    default:
        return 0;
    }
}

void go_step(uint32_t code, uint32_t count, const agdi_addr* address) {
    const core_ops* core = current_core();
    if (!core) return;
    switch (code) {
    case AG_GO_STOP:
        core->core_halt();
        break;
    case AG_GO_STEP:
        for (uint32_t i = 0; i < count; ++i)
            core->core_step();
        if (last_error() == 0) store_pc();
        break;
    case AG_GO_RUN_TO:
        if (!address) break;
        if (core->core_run_to(address->address)) {
            store_pc();
        } else {
            show_break_box(BREAKPOINTS_TEXT);
            if (agdi_target_info* info = host_target_info()) info->run_flags |= TI_RUN_TO_FAILED;
        }
        break;
    case AG_GO_RUN:
        core->core_run_wait();
        store_pc();
        break;
    default:
        break;
    }
}

uint32_t stub_entry() {
    return 0;
}

} // namespace

} // namespace probedrv

using namespace probedrv;

PROBE_EXPORT uint32_t AG_Init(uint32_t code, void* arg) {
    return guarded<uint32_t>(1, [&] { return init_entry(code, arg); });
}

PROBE_EXPORT uint32_t AG_GoStep(uint32_t code, uint32_t count, agdi_addr* address) {
    guarded<int>(0, [&] {
        go_step(code, count, address);
        return 0;
    });
    return error_check();
}

PROBE_EXPORT uint32_t AG_HistFunc(uint32_t, uint32_t, uint32_t, uint32_t) {
    return stub_entry();
}

PROBE_EXPORT uint32_t AG_Serial(uint32_t, uint32_t, uint32_t, uint32_t) {
    return stub_entry();
}
