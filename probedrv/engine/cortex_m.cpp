// The Cortex-M core driver: binding, connect and disconnect, reset, register
// access, and the operation table. Below it: run control (run_control.cpp),
// breakpoints, memory, and the link to the core (core_link.cpp).
#include "probedrv/engine/cortex_m.h"
#include "probedrv/engine/cortex_m_testing.h"

#include <cstring>

#include "platform/clock.h"
#include "probedrv/config/device_desc.h"
#include "probedrv/engine/armv7m_regs.h"
#include "probedrv/engine/breakpoints.h"
#include "probedrv/engine/cmdset.h"
#include "probedrv/engine/context.h"
#include "probedrv/engine/core_link.h"
#include "probedrv/engine/core_link_testing.h"
#include "probedrv/base/errors.h"
#include "probedrv/engine/mem_access.h"
#include "probedrv/engine/mem_cache.h"
#include "probedrv/engine/mem_cache_testing.h"
#include "probedrv/engine/mem_raw.h"
#include "probedrv/engine/run_control.h"
#include "probedrv/engine/transport.h"

namespace probedrv {

namespace {

// The bits that choose the active stack pointer.
constexpr uint32_t XPSR_EXCEPTION = 0x1FF;       // IPSR: 0 in Thread mode
constexpr uint32_t CONTROL_SPSEL = 0x02000000;  // CONTROL bit 1, in the top byte

const cmdset_desc* cs() {
    return core_state().cmdset;
}

// The AIRCR value that resets the core for a reset kind at connect and
// core_reset; 0 for a kind that resets nothing.
uint32_t reset_request(uint32_t reset_type) {
    switch (reset_type) {
    case RESET_HARDWARE:
    case RESET_SYSTEM:
        return armv7m::AIRCR_SYSTEM_RESET;
    case RESET_VECTOR:
        return armv7m::AIRCR_CORE_RESET;
    default:
        return 0;
    }
}

void queue_reset_request() {
    if (const uint32_t aircr = reset_request(core_state().settings->reset_type))
        queue_debug_write(armv7m::AIRCR, aircr);
}

enum class wait_result { halted, timed_out, link_failed };

// Flushes the queued reset request with a DHCSR read behind it, then reads
// DHCSR until the core reports S_HALT, 1 ms apart. The first read rides with
// the request: a reset and the vector catch take the core microseconds, the
// probe's transfers before the read as long or longer.
wait_result reset_and_wait_for_halt() {
    const uint32_t n = cs()->read_u32(armv7m::DHCSR, 0);
    if (!core_exchange(n)) return wait_result::link_failed;
    uint32_t dhcsr = take_answer_u32();
    for (uint32_t reads = 1;; ++reads) {
        if (dhcsr & armv7m::DHCSR_S_HALT) return wait_result::halted;
        if (reads >= RESET_WAIT_READS) return wait_result::timed_out;
        plat::sleep_ms(1);
        if (!read_dhcsr(*cs(), &dhcsr)) return wait_result::link_failed;
    }
}

// Ends a failed connect: whatever is queued goes out, the link closes.
int fail_link(int32_t error) {
    cs()->release();
    link_flush(nullptr, nullptr);
    link_close();
    record_error(error);
    return 0;
}

bool contains(const uint32_t* ids, uint32_t count, uint32_t id) {
    for (uint32_t i = 0; ids && i < count; ++i)
        if (ids[i] == id) return true;
    return false;
}

bool identity_expected(const device_desc* device, uint32_t port, uint32_t idcode) {
    const debug_desc* debug = device ? device->debug : nullptr;
    if (!debug) return false;
    if (port == PORT_SWD)
        return debug->swd &&
               contains(debug->swd->expected_ids, debug->swd->expected_id_count, idcode);
    if (!debug->jtag) return false;
    for (const tap_desc* tap = debug->jtag->taps; tap; tap = tap->next) {
        if (tap->index == debug->jtag->selected_tap &&
            contains(tap->expected_ids, tap->expected_id_count, idcode))
            return true;
    }
    return false;
}

// Connect steps after the link is open; the caller closes the link on 0.
int connect_on_link() {
    core_state_record& core = core_state();
    const target_settings& settings = *core.settings;
    cs()->prepare(core.device ? core.device->debug : nullptr);

    uint32_t n = cs()->set_clock(settings.clock_hz);
    n += cs()->read_idcode();
    if (!core_exchange(n)) {
        link_close();
        record_error(ERR_USB_FAILED);
        return 0;
    }
    lock_answers();
    skip_answer(n - 4);
    const uint32_t idcode = take_answer_u32();
    unlock_answers();
    if (!identity_expected(core.device, settings.debug_port, idcode))
        return fail_link(ERR_DEVICE_NOT_FOUND);

    if (settings.debug_port == PORT_SWD)
        cs()->dp_write(armv7m::DP_ABORT, armv7m::DP_ABORT_STKERRCLR, 0);
    else
        cs()->dp_write(armv7m::DP_CTRL_STAT, armv7m::DP_CTRL_STICKYERR, 0);
    cs()->dp_write(armv7m::DP_CTRL_STAT, armv7m::DP_CTRL_POWER_UP, 0);
    queue_debug_write(armv7m::DHCSR, armv7m::DHCSR_HALT);
    queue_debug_write(armv7m::DEMCR, armv7m::DEMCR_CATCH_RESET);
    queue_reset_request();
    switch (reset_and_wait_for_halt()) {
    case wait_result::halted:
        return 1;
    case wait_result::timed_out:
        return fail_link(ERR_RESET_TIMEOUT);
    case wait_result::link_failed:
        break;
    }
    return fail_link(ERR_USB_FAILED);
}

} // namespace

int core_init(const device_desc* device, target_settings* settings) {
    TargetGuard guard;
    core_state_record& core = core_state();
    core.cmdset = settings ? find_cmdset(settings->adapter_name, settings->debug_port) : nullptr;
    if (!core.cmdset) {
        record_error(ERR_DEVICE_NOT_FOUND);
        return 0;
    }
    core.settings = settings;
    core.device = device;
    core.state = CORE_IDLE;
    core.halt_reason = HALT_NONE;
    core.halt_requested = 0;
    return 1;
}

int core_connect() {
    TargetGuard guard;
    core_state_record& core = core_state();
    if (core_connected()) return 1;
    if (core.state != CORE_IDLE || !core.cmdset) return 0;
    if (!link_open(core.settings->adapter_name)) {
        record_error(ERR_ADAPTER_NOT_FOUND);
        return 0;
    }
    if (!connect_on_link()) return 0;
    core.state = CORE_HALTED;
    core.halt_reason = HALT_RESET;
    // The target may have been changed by other tools since the last session.
    cache_drop_all();
    // Nothing of an earlier session is armed into this one: the host's
    // breakpoints are placed afresh, their instructions read from this target.
    reset_breakpoints();
    // The vector catch ends with the halt; these go out with the register
    // read of the bookkeeping.
    queue_debug_write(armv7m::DEMCR, armv7m::DEMCR_TRACE_ONLY);
    queue_debug_write(armv7m::FP_CTRL, armv7m::FP_CTRL_ENABLE);
    core_sync_halted();
    return core_connected() ? 1 : 0;
}

int core_disconnect(uint32_t reset_first) {
    TargetGuard guard;
    core_state_record& core = core_state();
    if (!core_connected()) return core_bound() ? 1 : 0;
    const bool was_running = core.state == CORE_RUNNING;
    const uint32_t reset_type = core.settings->reset_type;
    const bool resets = reset_first && reset_type <= RESET_SYSTEM;
    // Halting disarms the breakpoints.
    if (was_running) core_halt();
    // The halt may have found the link dead and closed it already.
    if (core_connected()) {
        // The vector catch goes first, so the reset below does not stop the core.
        queue_debug_write(armv7m::DEMCR, armv7m::DEMCR_OFF);
        if (reset_first) {
            switch (core.settings->reset_type) {
            case RESET_HARDWARE: {
                const uint8_t reset = CMD_TARGET_RESET;
                queue_bytes(&reset, 1);
                break;
            }
            case RESET_VECTOR:
                queue_debug_write(armv7m::AIRCR, armv7m::AIRCR_CORE_RESET);
                break;
            case RESET_SYSTEM:
                queue_debug_write(armv7m::AIRCR, armv7m::AIRCR_SYSTEM_RESET);
                break;
            default:
                break;
            }
        }
        // A target that runs on after the session runs without a debugger:
        // with halting debug left on, a BKPT left in the program would stop
        // it for good. A reset leaves the debug logic as it was, so this
        // follows the reset.
        if (resets || was_running) queue_debug_write(armv7m::DHCSR, armv7m::DHCSR_RELEASE);
        cs()->release();
        link_flush(nullptr, nullptr);
    }
    const int result = link_close();
    core.state = CORE_IDLE;
    core.halt_reason = HALT_NONE;
    return result;
}

int core_reset() {
    TargetGuard guard;
    if (!core_connected()) return 0;
    queue_debug_write(armv7m::DEMCR, armv7m::DEMCR_CATCH_RESET);
    queue_reset_request();
    switch (reset_and_wait_for_halt()) {
    case wait_result::halted:
        break;
    case wait_result::timed_out:
        record_error(ERR_RESET_TIMEOUT);
        break;
    case wait_result::link_failed:
        core_link_lost();
        return 0;
    }
    // Goes out with the register read of the bookkeeping.
    queue_debug_write(armv7m::DEMCR, armv7m::DEMCR_TRACE_ONLY);
    core_state().state = CORE_HALTED;
    if (!core_sync_halted()) return 0;
    core_state().halt_reason = HALT_RESET;
    return 1;
}

uint32_t core_read_reg(uint32_t selector) {
    TargetGuard guard;
    if (core_state().state != CORE_HALTED || !core_connected() || !core_fresh_regs()) return 0;
    selector &= 0xFF;
    if (selector <= CORE_REG_PSP) return core_state().regs[selector];
    if (selector == CORE_SELECTOR_SPECIAL) return core_state().regs[CORE_REG_SPECIAL];
    return 0;
}

int core_write_reg(uint32_t selector, uint32_t value) {
    TargetGuard guard;
    if (core_state().state != CORE_HALTED || !core_connected()) return 0;
    if (!queue_register_write(*cs(), selector & 0xFF, value) || !read_core_regs()) {
        core_link_lost();
        return 0;
    }
    return 1;
}

int core_read_all_regs(uint32_t* block) {
    TargetGuard guard;
    if (core_state().state != CORE_HALTED || !core_connected() || !block || !core_fresh_regs())
        return 0;
    std::memcpy(block, core_state().regs, sizeof core_state().regs);
    return 1;
}

int core_write_all_regs(const uint32_t* block) {
    TargetGuard guard;
    if (core_state().state != CORE_HALTED || !core_connected() || !block || !core_fresh_regs())
        return 0;
    // R13 is MSP or PSP, whichever is active (MSP in Handler mode, else as
    // CONTROL.SPSEL says). Written in register order, an unchanged MSP or PSP
    // would put the old stack pointer back after a new R13, so a change of
    // either name is carried to the other.
    uint32_t regs[CORE_REG_COUNT];
    std::memcpy(regs, block, sizeof regs);
    const uint32_t* old = core_state().regs;
    const bool handler = (regs[CORE_REG_XPSR] & XPSR_EXCEPTION) != 0;
    const uint32_t active = !handler && (regs[CORE_REG_SPECIAL] & CONTROL_SPSEL) ? CORE_REG_PSP : CORE_REG_MSP;
    if (regs[CORE_REG_SP] != old[CORE_REG_SP])
        regs[active] = regs[CORE_REG_SP];
    else if (regs[active] != old[active])
        regs[CORE_REG_SP] = regs[active];
    if (!write_core_regs(regs) || !read_core_regs()) {
        core_link_lost();
        return 0;
    }
    return 1;
}

uint32_t core_get_halt_reason() {
    TargetGuard guard;
    return core_state().halt_reason;
}

void reset_cortex_m() {
    TargetGuard guard;
    link_close();
    reset_breakpoints();
    reset_mem_cache();
    core_state() = core_state_record{};
    reset_core_link();
}

const core_ops CORTEX_M_CORE_OPS = {
    core_init,          core_connect,        core_disconnect,
    core_reset,         core_read_reg,       core_write_reg,
    core_read_all_regs, core_write_all_regs, core_write_mem_raw,
    core_read_mem_raw,  core_read_mem,       core_write_mem,
    core_bp_find,       core_bp_set,         core_bp_clear,
    core_bp_clear_all,  core_wp_find,        core_wp_set,
    core_wp_clear,      core_wp_clear_all,   core_step,
    core_run,           core_halt,           core_run_wait,
    core_run_to,        core_poll,           core_get_halt_reason,
};

} // namespace probedrv
