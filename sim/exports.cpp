// The exported functions: the eight adapter entry points, under the names
// the driver resolves, and the test-control functions of probesim_api.h.
// One bench serves the process, created at the first call.
#include "platform/export.h"
#include "sim/bench.h"
#include "sim/board.h"
#include "sim/probesim_api.h"
#include "usblink/adapter_entry.h"

#include <mutex>

namespace {

// The function-local static is built on first use, so an entry point called while another module
// is still initialising finds a working mutex. The mutex is not recursive: an exported function
// that holds a Guard must not call another one that takes it, or it deadlocks.
std::mutex& bench_lock() {
    static std::mutex lock;
    return lock;
}

// Call this only with bench_lock held: C++ makes the construction itself thread-safe, but later
// use of the object is serialised here by that lock alone. The callers below reach bench_lock
// first, so the mutex exists before the bench and, as statics are destroyed in reverse order,
// outlives it at exit.
probesim::Bench& bench() {
    static probesim::Bench instance;
    return instance;
}

using Guard = std::lock_guard<std::mutex>;

} // namespace

// The bench's result goes back as it is, without the mapping to 1 or 0 that the probesim_
// functions apply to a success flag. The guard lives until the return expression has been
// evaluated, so the whole call runs under the lock.
PROBE_EXPORT int32_t adapter_connect(uint32_t reserved, adapter_handle_t* handle) {
    Guard g(bench_lock());
    return bench().connect(reserved, handle);
}

PROBE_EXPORT int32_t adapter_disconnect(adapter_handle_t handle) {
    Guard g(bench_lock());
    return bench().disconnect(handle);
}

// The lock is held for the full duration of a read, so a write or a control call from another
// thread waits until the read has returned.
PROBE_EXPORT int32_t adapter_read(adapter_handle_t handle, void* buffer, uint32_t count,
                                  uint32_t* received) {
    Guard g(bench_lock());
    return bench().read(handle, buffer, count, received);
}

PROBE_EXPORT int32_t adapter_write(adapter_handle_t handle, const void* buffer, uint32_t count,
                                   uint32_t* written) {
    Guard g(bench_lock());
    return bench().write(handle, buffer, count, written);
}

PROBE_EXPORT int32_t adapter_setTimeouts(adapter_handle_t handle, uint32_t write_ms,
                                         uint32_t read_ms) {
    Guard g(bench_lock());
    return bench().set_timeouts(handle, write_ms, read_ms);
}

PROBE_EXPORT int32_t adapter_flushBulkBuffer(adapter_handle_t handle, uint32_t first,
                                             uint32_t second) {
    Guard g(bench_lock());
    return bench().flush_bulk_buffer(handle, first, second);
}

PROBE_EXPORT int32_t adapter_getBulkStatus(adapter_handle_t handle, uint32_t* word0,
                                           uint32_t* word1) {
    Guard g(bench_lock());
    return bench().get_bulk_status(handle, word0, word1);
}

PROBE_EXPORT int32_t adapter_getInfo(adapter_handle_t handle, uint32_t* capacity,
                                     uint32_t* second) {
    Guard g(bench_lock());
    return bench().get_info(handle, capacity, second);
}

// Maps the bench's success flag to exactly 1 or 0, which keeps a C++ bool out of the exported
// signature.
PROBE_EXPORT int32_t probesim_configure(const char* board) {
    Guard g(bench_lock());
    return bench().configure(board) ? 1 : 0;
}

PROBE_EXPORT int32_t probesim_reset(void) {
    Guard g(bench_lock());
    return bench().reset_from_environment() ? 1 : 0;
}

PROBE_EXPORT int32_t probesim_set_faults(const char* list) {
    Guard g(bench_lock());
    return bench().set_faults(list) ? 1 : 0;
}

PROBE_EXPORT int32_t probesim_set_flash_file(const char* path) {
    Guard g(bench_lock());
    return bench().set_flash_file(path) ? 1 : 0;
}

PROBE_EXPORT int32_t probesim_save_flash(void) {
    Guard g(bench_lock());
    return bench().save_flash() ? 1 : 0;
}

PROBE_EXPORT const char* probesim_board(void) {
    Guard g(bench_lock());
    return bench().board_name();
}

// Takes no lock because it works from the board table and does not call bench(), so listing the
// boards does not create a bench. A caller can count index up from 0 until the result is 0; a null
// out also gives 0.
PROBE_EXPORT int32_t probesim_board_at(uint32_t index, probesim_board_info* out) {
    if (!out || index >= probesim::board_count()) return 0;
    const probesim::Board& b = probesim::board_at(index);
    *out = {b.name, b.cortex_m4 ? "Cortex-M4F" : "Cortex-M3", b.flash_size, b.sram_size};
    return 1;
}

// A null pointer is dropped before the lock, so such a call neither waits for another thread nor
// creates the bench.
PROBE_EXPORT void probesim_get_counters(probesim_counters* out) {
    if (!out) return;
    Guard g(bench_lock());
    bench().get_counters(out);
}

PROBE_EXPORT void probesim_reset_counters(void) {
    Guard g(bench_lock());
    bench().reset_counters();
}

PROBE_EXPORT uint32_t probesim_flash_erases(uint32_t address) {
    Guard g(bench_lock());
    return bench().flash_erases(address);
}

PROBE_EXPORT void probesim_advance_us(uint64_t us) {
    Guard g(bench_lock());
    bench().advance_us(us);
}

// A null buffer is accepted only with length 0: null with length 4 returns 0 here, while null with
// length 0 still goes to the bench, which decides the result.
PROBE_EXPORT int32_t probesim_peek(uint32_t address, void* buffer, uint32_t length) {
    if (!buffer && length != 0) return 0;
    Guard g(bench_lock());
    return bench().peek(address, buffer, length) ? 1 : 0;
}

PROBE_EXPORT int32_t probesim_poke(uint32_t address, const void* buffer, uint32_t length) {
    if (!buffer && length != 0) return 0;
    Guard g(bench_lock());
    return bench().poke(address, buffer, length) ? 1 : 0;
}

PROBE_EXPORT int32_t probesim_load_binary(const char* path, uint32_t address) {
    Guard g(bench_lock());
    return bench().load_binary(path, address) ? 1 : 0;
}

PROBE_EXPORT int32_t probesim_read_reg(uint32_t selector, uint32_t* value) {
    if (!value) return 0;
    Guard g(bench_lock());
    return bench().read_reg(selector, value) ? 1 : 0;
}

PROBE_EXPORT int32_t probesim_write_reg(uint32_t selector, uint32_t value) {
    Guard g(bench_lock());
    return bench().write_reg(selector, value) ? 1 : 0;
}

// The status is filled in within one locked call, so it cannot mix the core's state from before
// and after another thread's exported call.
PROBE_EXPORT void probesim_get_core_status(probesim_core_status* out) {
    if (!out) return;
    Guard g(bench_lock());
    bench().core_status(out);
}

PROBE_EXPORT void probesim_halt(void) {
    Guard g(bench_lock());
    bench().halt();
}

PROBE_EXPORT void probesim_resume(void) {
    Guard g(bench_lock());
    bench().resume();
}

// Any nonzero value selects the system reset, so 2 acts like 1; only 0 passes false.
PROBE_EXPORT void probesim_target_reset(uint32_t system) {
    Guard g(bench_lock());
    bench().target_reset(system != 0);
}

PROBE_EXPORT void probesim_mark(const char* text) {
    Guard g(bench_lock());
    bench().mark(text);
}
