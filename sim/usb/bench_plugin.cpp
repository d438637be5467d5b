// The usbemu_bench plugin: the bench's model behind the table of bench_ops.h.
#include "platform/export.h"
#include "sim/bench.h"
#include "sim/usb/bench_ops.h"

namespace {

// Recovers the bench from the opaque handle; the pointer must come from create and not yet have
// gone through destroy.
probesim::Bench& of(void* bench) {
    return *static_cast<probesim::Bench*>(bench);
}

// The initialisers are positional, so the lambdas must keep the member order of bench_ops:
// disconnect and answer_waiting share a signature, and swapping them would still compile.
constexpr bench_ops OPS = {
    [](const char* board, const char* flash_file) -> void* {
        const probesim::Board* b = probesim::find_board(board ? board : "");
        // An unknown board yields null and no bench is made; otherwise the caller owns the result
        // and must release it through destroy.
        return b ? new probesim::Bench(*b, flash_file ? flash_file : "") : nullptr;
    },
    [](void* bench) { delete static_cast<probesim::Bench*>(bench); },
    [](void* bench, uint32_t* handle) { return of(bench).connect(0, handle); },
    [](void* bench, uint32_t handle) { return of(bench).disconnect(handle); },
    [](void* bench, uint32_t handle, void* buffer, uint32_t count, uint32_t* received) {
        return of(bench).read(handle, buffer, count, received);
    },
    [](void* bench, uint32_t handle, const void* buffer, uint32_t count, uint32_t* written) {
        return of(bench).write(handle, buffer, count, written);
    },
    [](void* bench, uint32_t handle, uint32_t first, uint32_t second) {
        return of(bench).flush_bulk_buffer(handle, first, second);
    },
    [](void* bench, uint32_t handle, uint32_t* word0, uint32_t* word1) {
        return of(bench).get_bulk_status(handle, word0, word1);
    },
    [](void* bench, uint32_t handle) -> int32_t { return of(bench).answer_waiting(handle); },
    [](void* bench, probesim_counters* out) { of(bench).get_counters(out); },
    [](void* bench) -> int32_t { return of(bench).save_flash(); },
    [](void* bench) { return of(bench).board_name(); },
};

} // namespace

// The table has static storage, so the pointer holds while the plugin stays loaded.
PROBE_EXPORT const bench_ops* usbemu_bench_ops() {
    return &OPS;
}
