#include "probedrv/host/host_services.h"
#include "probedrv/host/host_services_testing.h"

#include <atomic>
#include <cstdio>

#include "platform/msgbox.h"
#include "probedrv/base/errors.h"

namespace probedrv {

namespace {

// The pointers are borrowed from the host: this code stores and follows them but does not free
// them.
struct HostState {
    host_callback_fn callback = nullptr;
    agdi_target_info* target_info = nullptr;
    uint32_t* pc = nullptr;
    uint32_t feature_bits = 0;
    uint32_t progress_total = 0;
};

HostState g_host;
// A box may be shown from the thread that waits for a halt while another
// thread calls in, so the handler is read and set atomically.
std::atomic<message_handler_fn> g_message_handler{nullptr};

void show_message(const char* caption, const char* text, plat::BoxIcon icon, uint32_t kind) {
    if (message_handler_fn handler = g_message_handler.load()) {
        handler(caption, text ? text : "", kind);
        return;
    }
    plat::message_box(caption, text, icon);
}

} // namespace

host_callback_fn host_callback() {
    return g_host.callback;
}

void set_host_callback(host_callback_fn callback) {
    g_host.callback = callback;
    // Passing null does not clear target_info; the earlier pointer stays.
    if (callback)
        g_host.target_info =
            reinterpret_cast<agdi_target_info*>(callback(HOST_CB_TARGET_INFO, nullptr));
}

agdi_target_info* host_target_info() {
    return g_host.target_info;
}

uint32_t* host_pc() {
    return g_host.pc;
}

void set_host_pc(uint32_t* pc) {
    g_host.pc = pc;
}

uint32_t feature_bits() {
    return g_host.feature_bits;
}

void set_feature_bits(uint32_t bits) {
    g_host.feature_bits = bits;
}

void reset_host_state() {
    g_host = HostState{};
    g_message_handler.store(nullptr);
}

uintptr_t call_host(uint32_t code, void* arg) {
    return g_host.callback ? g_host.callback(code, arg) : 0;
}

void show_status(const char* text) {
    agdi_target_info* info = g_host.target_info;
    if (info && text && info->status_text) info->status_text(text);
}

void show_error_status() {
    const char* message = last_error() != 0 ? error_message() : nullptr;
    if (!message) return;
    char text[MESSAGE_BUFFER_SIZE];
    // A message too long for the buffer is cut off, and the text stays terminated.
    std::snprintf(text, sizeof text, "Error: %s", message);
    show_status(text);
}

uint32_t error_check() {
    if (last_error() == 0) return 0;
    // The host ends the session on "EXIT": the status line says why.
    show_error_status();
    // An array rather than a literal because call_host takes a non-const pointer; being static, it
    // outlives the call.
    static char exit_command[] = "EXIT";
    call_host(HOST_CB_COMMAND, exit_command);
    return 1;
}

void notify_host() {
    agdi_target_info* info = g_host.target_info;
    if (!g_host.callback) return;
    // Without target information there is no flag to consult, and the refresh is sent.
    if (info && (info->notify_flags & TI_NO_REFRESH)) return;
    g_host.callback(HOST_CB_REFRESH, nullptr);
}

agdi_bp* host_bp_find(uint32_t address) {
    agdi_target_info* info = g_host.target_info;
    if (!info) return nullptr;
    for (agdi_bp* bp = info->bp_head; bp; bp = bp->next)
        if (bp->address == address) return bp;
    return nullptr;
}

void host_bp_disable_all() {
    agdi_target_info* info = g_host.target_info;
    if (!info) return;
    // The records stay linked and keep their other flag bits.
    for (agdi_bp* bp = info->bp_head; bp; bp = bp->next)
        bp->kind_flags &= ~BP_ENABLED;
}

void host_bp_forget_all() {
    agdi_target_info* info = g_host.target_info;
    if (!info) return;
    // Only the list ends are cleared; the records themselves are neither freed nor changed.
    info->bp_head = nullptr;
    info->bp_tail = nullptr;
}

const flash_block* host_next_block(const flash_block* prev) {
    void* arg = const_cast<flash_block*>(prev);
    // The 0 that call_host gives without a callback becomes a null pointer here, which ends a walk
    // over the blocks.
    return reinterpret_cast<const flash_block*>(call_host(HOST_CB_NEXT_BLOCK, arg));
}

void host_progress_start(uint32_t total, const char* label) {
    g_host.progress_total = total;
    agdi_progress record{PROGRESS_START, 0, static_cast<int32_t>(total), 0, label};
    call_host(HOST_CB_PROGRESS, &record);
}

void host_progress_step(uint32_t done) {
    // After a start with total 0x1000, a step to 0x1400 is reported as 0x1000.
    if (done > g_host.progress_total) done = g_host.progress_total;
    agdi_progress record{PROGRESS_STEP, 0, static_cast<int32_t>(g_host.progress_total),
                         static_cast<int32_t>(done), nullptr};
    call_host(HOST_CB_PROGRESS, &record);
}

void host_progress_end() {
    // The stored total is not cleared by the end and remains the limit until the next start.
    agdi_progress record{PROGRESS_END, 0, static_cast<int32_t>(g_host.progress_total), 0, nullptr};
    call_host(HOST_CB_PROGRESS, &record);
}

void show_driver_box(const char* text) {
    show_message(DRIVER_BOX_CAPTION, text, plat::BoxIcon::Warning, MESSAGE_WARNING);
}

void show_break_box(const char* text) {
    show_message(BREAK_BOX_CAPTION, text, plat::BoxIcon::Error, MESSAGE_ERROR);
}

void set_message_handler(message_handler_fn handler) {
    g_message_handler.store(handler);
}

} // namespace probedrv
