// Run control of the Cortex-M core: step, run, halt, the two waiting loops
// and the poll. Every entry into the halted state runs core_sync_halted.
//
// A step or halt request is followed at once by the bookkeeping's DHCSR and
// register reads, in the same exchange: the probe executes the queue in
// order, far slower than the core completes the request, so the DHCSR read
// already finds the core halted.
#include "probedrv/engine/run_control.h"

#include "platform/clock.h"
#include "probedrv/engine/armv7m_regs.h"
#include "probedrv/engine/breakpoints.h"
#include "probedrv/engine/context.h"
#include "probedrv/engine/core_link.h"
#include "probedrv/engine/mem_cache.h"
#include "probedrv/engine/transport.h"

namespace probedrv {

namespace {

enum class poll_result { running, halted, already_halted, lost };

// One poll of a waiting loop, under target_lock. A core that another thread
// halted (or reset) meanwhile has had its bookkeeping done already.
poll_result poll_once() {
    TargetGuard guard;
    if (!core_connected()) return poll_result::lost;
    if (core_state().state == CORE_HALTED) return poll_result::already_halted;
    uint32_t dhcsr = 0;
    if (!read_dhcsr(*core_cmdset(), &dhcsr)) {
        core_link_lost();
        return poll_result::lost;
    }
    if (!(dhcsr & armv7m::DHCSR_S_HALT)) return poll_result::running;
    if (!core_sync_halted()) return poll_result::lost;
    core_state().state = CORE_HALTED;
    core_state().halt_reason = HALT_RUN;
    return poll_result::halted;
}

// Polls until the core halts or the link is lost, with target_lock released
// between polls so that a halt request of another thread gets in.
int wait_until_halted(uint32_t pause_ms) {
    for (;;) {
        switch (poll_once()) {
        case poll_result::running:
            break;
        case poll_result::halted:
        case poll_result::already_halted:
            return 1;
        case poll_result::lost:
            return 0;
        }
        if (pause_ms)
            plat::sleep_ms(pause_ms);
        else
            give_way_to_requests();
    }
}

// Starts the core and marks it running with no halt reason.
bool start_running() {
    TargetGuard guard;
    core_run();
    if (!core_connected()) return false;
    core_state().state = CORE_RUNNING;
    core_state().halt_reason = HALT_NONE;
    return true;
}

} // namespace

int core_sync_halted(uint32_t* dhcsr, dhcsr_read how) {
    TargetGuard guard;
    if (!core_connected()) return 0;
    disarm_breakpoints();
    if (!read_core_regs(dhcsr, how)) {
        core_link_lost();
        return 0;
    }
    cache_trim(core_state().settings->cache_code);
    return 1;
}

int core_step() {
    TargetGuard guard;
    if (core_state().state != CORE_HALTED || !core_connected()) return 0;
    // Nothing is armed while halted; whatever a failed run left goes first,
    // so the step request is the command before the register read.
    disarm_breakpoints();
    queue_debug_write(armv7m::DHCSR, armv7m::DHCSR_STEP);
    uint32_t dhcsr = 0;
    int r = core_sync_halted(&dhcsr, dhcsr_read::banked);
    if (r && !(dhcsr & armv7m::DHCSR_S_HALT)) {
        // The instruction has not ended (the core sleeps in a WFI, or waits
        // on the bus): halt it where it is and read the registers again.
        queue_debug_write(armv7m::DHCSR, armv7m::DHCSR_HALT);
        r = core_sync_halted();
    }
    if (r) core_state().halt_reason = HALT_STEP;
    return r;
}

int core_run() {
    TargetGuard guard;
    if (!core_connected()) return 0;
    core_state_record& core = core_state();
    // Step off a breakpoint first, so the instruction at the PC executes
    // before the breakpoints are armed.
    if (core.state == CORE_HALTED && !core_fresh_regs()) return 0;
    const uint32_t pc = core.state == CORE_HALTED ? core.regs[CORE_REG_PC] : 0;
    if (core_bp_find(pc) != BP_NONE) queue_debug_write(armv7m::DHCSR, armv7m::DHCSR_STEP);
    arm_breakpoints();
    queue_debug_write(armv7m::DHCSR, armv7m::DHCSR_RUN);
    const int r = link_flush(nullptr, nullptr);
    core.state = CORE_RUNNING;
    if (!r) core_link_lost();
    return r;
}

int core_halt() {
    TargetGuard guard;
    if (!core_connected()) return 0;
    queue_debug_write(armv7m::DHCSR, armv7m::DHCSR_HALT);
    const int r = core_sync_halted();
    if (!core_connected()) return 0;
    core_state_record& core = core_state();
    core.state = CORE_HALTED;
    core.halt_reason = HALT_REQUEST;
    core.halt_requested = 1;
    return r;
}

int core_run_wait() {
    if (!start_running()) return 0;
    // Pausing between polls keeps the probe link free for other requests.
    return wait_until_halted(1);
}

int core_run_to(uint32_t address) {
    int found = BP_NONE;
    {
        TargetGuard guard;
        if (!core_connected()) return 0;
        const core_state_record& core = core_state();
        if (core.state == CORE_HALTED && !core_fresh_regs()) return 0;
        const uint32_t pc = core.state == CORE_HALTED ? core.regs[CORE_REG_PC] : 0;
        if (address == pc) return 1;
        found = core_bp_find(address);
        if (found == BP_NONE && !core_bp_set(address)) return 0;
    }
    const int r = start_running() ? wait_until_halted(0) : 0;
    // The temporary breakpoint never outlives the run, also when it failed.
    if (found == BP_NONE) {
        TargetGuard guard;
        drop_breakpoint(address);
    }
    return r;
}

uint32_t core_poll() {
    TargetGuard guard;
    core_state_record& core = core_state();
    if (core.state == CORE_RUNNING && core_connected()) {
        uint32_t dhcsr = 0;
        if (!read_dhcsr(*core_cmdset(), &dhcsr)) {
            core_link_lost();
            return 0;
        }
        if (dhcsr & armv7m::DHCSR_S_HALT) {
            core.state = CORE_HALTED;
            if (core.halt_reason != HALT_REQUEST) core.halt_reason = HALT_RUN;
            core_sync_halted();
        }
    }
    if (core.halt_requested) {
        core.halt_requested = 0;
        core.halt_reason = HALT_REQUEST;
    }
    return core.state;
}

} // namespace probedrv
