// Run control of the emulated chip: catching the core up with modelled time,
// halting and stepping, resets, and the exceptions the core takes.
#include "sim/chip.h"

#include <algorithm>
#include <cstring>

namespace probesim {
namespace {

// Configurable Fault Status bits and HardFault Status bits.
constexpr uint32_t CFSR_IBUSERR = 1u << 8;
constexpr uint32_t CFSR_PRECISERR = 1u << 9;
constexpr uint32_t CFSR_BFARVALID = 1u << 15;
constexpr uint32_t CFSR_UNDEFINSTR = 1u << 16;
constexpr uint32_t CFSR_INVPC = 1u << 18;
constexpr uint32_t HFSR_FORCED = 1u << 30;
constexpr uint32_t HFSR_DEBUGEVT = 1u << 31;

constexpr uint32_t EXC_HARDFAULT = 3;
constexpr uint32_t EXC_NMI = 2;
constexpr uint32_t EXC_SVCALL = 11;
constexpr uint32_t LOCKUP_PC = 0xFFFFFFFEu;
constexpr uint32_t BKPT_SIZE = 2;

} // namespace

void Chip::rebase(ns_t now) {
    base_ns_ = std::max(now, core_time());
    cycles_ = 0;
}

void Chip::advance_to(ns_t now) {
    if (halted_ || lockup_) {
        rebase(now);
        return;
    }
    if (now <= base_ns_) return;
    uint64_t target = instructions_in(now - base_ns_, board_.core_hz);
    if (target <= cycles_) return;
    uint64_t budget = target - cycles_;
    bool capped = budget > MAX_INSTRUCTIONS_PER_CATCHUP;
    if (capped) budget = MAX_INSTRUCTIONS_PER_CATCHUP;
    run_for(budget);
    // A halted core idles until `now`; a capped run drops the rest.
    if (halted_ || lockup_ || capped) rebase(now);
}

uint64_t Chip::run_for(uint64_t budget) {
    uint64_t done = 0;
    while (done < budget && !halted_ && !lockup_) {
        RunResult r = core_.run(budget - done);
        cycles_ += r.executed;
        instructions_ += r.executed;
        regs_.count_cycles(r.executed);
        if (r.executed != 0) regs_.note_retire();
        // Every pass counts at least one instruction, so a core that makes
        // no progress still uses up its budget.
        done += std::max<uint64_t>(r.executed, 1);
        handle(r);
    }
    return done;
}

void Chip::handle(const RunResult& r) {
    switch (r.stop) {
    case Stop::None:
    case Stop::Budget:
        return;
    case Stop::Breakpoint:
        enter_halt(DFSR_BKPT);
        return;
    case Stop::Watchpoint:
        regs_.mark_matched(r.dwt_index);
        enter_halt(DFSR_DWTTRAP);
        return;
    case Stop::Request:
        if (pending_reset_) {
            bool system = (pending_reset_ & ACT_SYSRESET) != 0;
            pending_reset_ = 0;
            reset(system, core_time());
        }
        return;
    case Stop::Interrupt:
        break;
    case Stop::Fault: {
        uint32_t pc = core_.pc();
        switch (r.error) {
        case UC_ERR_INSN_INVALID:
            take_fault(CFSR_UNDEFINSTR, HFSR_FORCED, pc, 0);
            return;
        case UC_ERR_FETCH_UNMAPPED:
        case UC_ERR_FETCH_PROT:
            take_fault(CFSR_IBUSERR, HFSR_FORCED, pc, 0);
            return;
        case UC_ERR_READ_UNMAPPED:
        case UC_ERR_WRITE_UNMAPPED:
        case UC_ERR_READ_PROT:
        case UC_ERR_WRITE_PROT:
            take_fault(CFSR_PRECISERR | CFSR_BFARVALID, HFSR_FORCED, pc, r.fault_address);
            return;
        default:
            take_fault(CFSR_UNDEFINSTR, HFSR_FORCED, pc, 0);
            return;
        }
    }
    }
    uint32_t pc = core_.pc();
    switch (r.intno) {
    case EXCP_BKPT:
        if (can_halt()) {
            enter_halt(DFSR_BKPT);
        } else if (regs_.control() & C_DEBUGEN) {
            core_.set_pc(pc + BKPT_SIZE); // a core that cannot halt passes over it
        } else {
            // Halting debug is off and there is no monitor: escalation.
            take_fault(0, HFSR_DEBUGEVT, pc, 0);
        }
        return;
    case EXCP_SWI:
        if (!core_.enter_exception(EXC_SVCALL, pc, regs_.vtor(), true)) enter_lockup();
        return;
    case EXCP_EXCEPTION_EXIT:
        if (!core_.exception_return(pc | 1u)) take_fault(CFSR_INVPC, HFSR_FORCED, pc, 0);
        return;
    default:
        take_fault(CFSR_UNDEFINSTR, HFSR_FORCED, pc, 0);
        return;
    }
}

void Chip::take_fault(uint32_t cfsr, uint32_t hfsr, uint32_t return_address, uint32_t bfar) {
    uint32_t active = core_.ipsr();
    if (active == EXC_HARDFAULT || active == EXC_NMI) {
        enter_lockup();
        return;
    }
    regs_.note_fault(cfsr, hfsr, bfar);
    if (!core_.enter_exception(EXC_HARDFAULT, return_address, regs_.vtor(), true)) {
        enter_lockup();
        return;
    }
    if (can_halt() && (regs_.demcr() & VC_HARDERR)) enter_halt(DFSR_VCATCH);
}

void Chip::enter_lockup() {
    lockup_ = true;
    core_.set_pc(LOCKUP_PC);
}

bool Chip::can_halt() const {
    return (regs_.control() & C_DEBUGEN) && !no_halt_active_;
}

void Chip::enter_halt(uint32_t dfsr_bits) {
    // Debug state takes the core out of lockup; the PC still reads the lockup
    // address until the debugger writes another.
    lockup_ = false;
    halted_ = true;
    regs_.set_control(regs_.control() | C_HALT);
    regs_.add_dfsr(dfsr_bits);
    regs_.set_regrdy(true);
}

void Chip::leave_halt(ns_t now) {
    rebase(now);
    halted_ = false;
    regs_.set_regrdy(false);
}

void Chip::step(ns_t now) {
    leave_halt(now);
    run_for(1);
    if (!halted_) enter_halt(DFSR_HALTED);
}

void Chip::reset(bool system, ns_t now) {
    if (system) flash_ctrl_.reset();
    regs_.system_reset();
    lockup_ = false;
    // VTOR is 0 after reset: the initial SP and PC come from the start of flash.
    uint32_t sp, pc;
    std::memcpy(&sp, flash_.data(), 4);
    std::memcpy(&pc, flash_.data() + 4, 4);
    core_.reset(sp, pc);
    regs_.note_reset();
    if (no_halt_fault_) no_halt_active_ = true;
    regs_.set_control(regs_.control() & ~(C_HALT | C_STEP));
    halted_ = false;
    sync_comparators();
    if (can_halt() && (regs_.demcr() & VC_CORERESET)) enter_halt(DFSR_VCATCH);
    rebase(now);
}

void Chip::power_on_reset(ns_t now) {
    regs_.power_on_reset();
    flash_ctrl_.reset();
    reset(true, now);
    no_halt_active_ = false;
    sync_comparators();
}

void Chip::debug_halt(ns_t now) {
    advance_to(now);
    regs_.set_control(regs_.control() | C_DEBUGEN);
    if (!halted_) enter_halt(DFSR_HALTED);
    sync_comparators();
}

void Chip::debug_resume(ns_t now) {
    advance_to(now);
    regs_.set_control(regs_.control() & ~(C_HALT | C_STEP));
    if (halted_) leave_halt(now);
}

} // namespace probesim
