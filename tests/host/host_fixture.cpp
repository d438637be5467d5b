/*
 * Stands in for the probe and for the debugger host, so that the driver's host interface runs
 * without hardware. The driver reaches the core through a table of functions and the host through
 * one callback; both work on two file-level objects, which tests set up beforehand and inspect
 * afterwards. SetUp resets the driver, renews both objects and only then binds them, and TearDown
 * unhooks them again.
 */
#include "host_fixture.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/msgbox_testing.h"
#include "probedrv/base/errors.h"
#include "probedrv/host/agdi_exports.h"
#include "probedrv/host/host_services.h"
#include "probedrv/host/regview.h"
#include "tests/common/driver_state.h"

using namespace probedrv;

namespace {

// File-level because the table entries and the callback are plain functions with no context
// argument.
FakeCore g_core;
FakeHost g_host;

int f_init(const device_desc*, target_settings*) {
    return 1;
}
int f_connect() {
    return 1;
}
int f_disconnect(uint32_t reset_first) {
    g_core.disconnects.push_back(reset_first);
    g_core.state = CORE_IDLE;
    return 1;
}
// The error and the result are set independently, so a test can have a reset that returns 1 and
// still records an error. Only a result of 0 makes the core idle and leaves R15 alone.
int f_reset() {
    ++g_core.resets;
    if (g_core.reset_error) record_error(g_core.reset_error);
    if (!g_core.reset_result) {
        g_core.state = CORE_IDLE;
        return 0;
    }
    g_core.regs[15] = 0x1000;
    return 1;
}
uint32_t f_read_reg(uint32_t selector) {
    if (g_core.state != CORE_HALTED) return 0;
    // Selectors 0 to 18 are also the indexes into regs. Selector 20 reads slot 19, while 19 itself
    // and anything above 20 read as 0.
    return selector < 19 ? g_core.regs[selector] : selector == 20 ? g_core.regs[19] : 0;
}
int f_write_reg(uint32_t, uint32_t) {
    return 1;
}
int f_read_all(uint32_t* block) {
    if (g_core.state != CORE_HALTED) return 0;
    std::memcpy(block, g_core.regs, sizeof g_core.regs);
    return 1;
}
// Keeps a copy of each block and also applies it, so later reads return the written values.
int f_write_all(const uint32_t* block) {
    if (g_core.state != CORE_HALTED) return 0;
    g_core.written_blocks.emplace_back(block, block + CORE_REG_COUNT);
    std::memcpy(g_core.regs, block, sizeof g_core.regs);
    return 1;
}
int f_write_raw(uint32_t, const uint8_t*, uint32_t) {
    return 1;
}
// Each byte is the low byte of its own address: 4 bytes from 0x1FE read FE FF 00 01. A test can
// tell from the data where it was read.
int f_read_mem(uint32_t address, uint8_t* dst, uint32_t length) {
    g_core.reads.emplace_back(address, length);
    for (uint32_t i = 0; i < length; ++i)
        dst[i] = static_cast<uint8_t>(address + i);
    return 1;
}
int f_write_mem(uint32_t address, const uint8_t* src, uint32_t length) {
    g_core.writes.emplace_back(address, std::vector<uint8_t>(src, src + length));
    return 1;
}
int f_bp_find(uint32_t address) {
    ++g_core.bp_find_calls;
    if (g_core.impossible.count(address)) return BP_IMPOSSIBLE;
    return g_core.breakpoints.count(address) ? BP_PRESENT : BP_NONE;
}
// The order of the checks matters. An address already set succeeds again without using up the
// limit, even when the table is full; with the default limit of 6, the seventh different address
// fails.
int f_bp_set(uint32_t address) {
    if (g_core.impossible.count(address)) return 0;
    if (g_core.breakpoints.count(address)) return 1;
    if (g_core.breakpoints.size() >= g_core.bp_limit) return 0;
    g_core.breakpoints.insert(address);
    return 1;
}
// Logged even when no breakpoint is set at the address.
void f_bp_clear(uint32_t address) {
    g_core.bp_clears.push_back(address);
    g_core.breakpoints.erase(address);
}
void f_bp_clear_all() {
    ++g_core.bp_clear_alls;
    g_core.breakpoints.clear();
}
int f_wp_find(const watchpoint*) {
    return 0;
}
int f_wp_set(const watchpoint* wp) {
    g_core.wp_sets.push_back(*wp);
    return g_core.wp_set_result;
}
void f_wp_clear(const watchpoint* wp) {
    g_core.wp_clears.push_back(*wp);
}
void f_wp_clear_all() {}
// A throwing step isn't counted. The error is recorded before the counter goes up, which makes
// fail_at_step 0-based, and the step still returns 1, so the recorded error is the only sign of
// failure.
int f_step() {
    if (g_core.throw_on_step) throw std::runtime_error("step");
    if (g_core.steps == g_core.fail_at_step) record_error(ERR_USB_FAILED);
    ++g_core.steps;
    g_core.regs[15] += 2;
    return 1;
}
int f_run() {
    return 1;
}
int f_halt() {
    ++g_core.halts;
    return 1;
}
int f_run_wait() {
    ++g_core.run_waits;
    g_core.regs[15] = 0x2000;
    return 1;
}
int f_run_to(uint32_t address) {
    g_core.run_to_calls.push_back(address);
    // A refused run leaves the PC where it was.
    if (g_core.run_to_result) g_core.regs[15] = address;
    return g_core.run_to_result;
}
uint32_t f_poll() {
    return g_core.state;
}
uint32_t f_halt_reason() {
    return 0;
}

void capture_box(const char* caption, const char* text, plat::BoxIcon icon) {
    g_host.boxes.push_back({caption, text, icon});
}

void status_text(const char* text) {
    g_host.status_texts.emplace_back(text);
}

} // namespace

// Filled by position, so the order must follow the members of core_ops. f_read_mem serves two
// slots, and reads through either land in the same log.
const core_ops FAKE_CORE_OPS = {
    f_init,      f_connect,      f_disconnect, f_reset,    f_read_reg,  f_write_reg,    f_read_all,
    f_write_all, f_write_raw,    f_read_mem,   f_read_mem, f_write_mem, f_bp_find,      f_bp_set,
    f_bp_clear,  f_bp_clear_all, f_wp_find,    f_wp_set,   f_wp_clear,  f_wp_clear_all, f_step,
    f_run,       f_halt,         f_run_wait,   f_run_to,   f_poll,      f_halt_reason,
};

FakeCore& fake_core() {
    return g_core;
}
FakeHost& fake_host() {
    return g_host;
}

int FakeHost::count(uint32_t code) const {
    return static_cast<int>(std::count(codes.begin(), codes.end(), code));
}

// What the return value means depends on the code: a pointer cast to an integer for target
// information and image blocks, otherwise 0.
uintptr_t fake_host_callback(uint32_t code, void* arg) {
    g_host.codes.push_back(code);
    switch (code) {
    case HOST_CB_TARGET_INFO:
        return g_host.give_info ? reinterpret_cast<uintptr_t>(&g_host.info) : 0;
    case HOST_CB_COMMAND:
        g_host.commands.emplace_back(static_cast<const char*>(arg));
        return 0;
    case HOST_CB_REGVIEW:
        g_host.regview = static_cast<const agdi_regview_desc*>(arg);
        return 0;
    case HOST_CB_PROGRESS: {
        const auto* p = static_cast<const agdi_progress*>(arg);
        g_host.progress.push_back(*p);
        // The label may be null, and building a std::string from null is undefined, so it is
        // stored as an empty string.
        g_host.progress_labels.emplace_back(p->label ? p->label : "");
        return 0;
    }
    case HOST_CB_NEXT_BLOCK: {
        if (g_host.blocks.empty()) return 0;
        const auto* prev = static_cast<const flash_block*>(arg);
        if (!prev) return reinterpret_cast<uintptr_t>(&g_host.blocks[0]);
        // The previous record must be an element of blocks, since its index comes from pointer
        // subtraction. With two blocks, passing the second gives next = 2, and the walk ends with
        // 0. Adding blocks during a walk could move the elements and break this.
        size_t next = static_cast<size_t>(prev - g_host.blocks.data()) + 1;
        return next < g_host.blocks.size() ? reinterpret_cast<uintptr_t>(&g_host.blocks[next]) : 0;
    }
    default:
        return 0;
    }
}

// The fakes are renewed before anything is registered, because the driver is given pointers into
// g_host. The status function is set again for the same reason: renewing g_host wiped it.
void HostTest::SetUp() {
    reset_driver_state();
    g_core = FakeCore{};
    g_host = FakeHost{};
    g_host.info.status_text = status_text;
    plat::set_message_box_hook(capture_box);
    set_current_core(&FAKE_CORE_OPS);
    set_current_regview(&cortex_m_regview);
    AG_Init(0x030F, &g_host.pc);
    AG_Init(0x0312, reinterpret_cast<void*>(&fake_host_callback));
    // Drops the target information request that the registration has just caused, so tests see
    // only their own callbacks.
    g_host.codes.clear();
}

void HostTest::TearDown() {
    plat::set_message_box_hook(nullptr);
    reset_driver_state();
}

void HostTest::initialise() {
    // A failing ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(AG_Init(0x0100, nullptr), 0u);
}

// Inserts at the head, so the host's list runs in reverse order of adding: after A and then B it
// reads B, A, with the tail still at A. The caller owns bp and must keep it alive while the list
// is in use.
void HostTest::add_host_bp(agdi_bp& bp, uint32_t address, uint32_t kind_flags) {
    bp = agdi_bp{};
    bp.address = address;
    bp.kind_flags = kind_flags;
    bp.next = g_host.info.bp_head;
    g_host.info.bp_head = &bp;
    if (!g_host.info.bp_tail) g_host.info.bp_tail = &bp;
}
