// Run control of the emulated chip: catching the core up with modelled time,
// halting and stepping, resets, and the exceptions the core takes.
#include "sim/chip.h"

#include <algorithm>
#include <cstring>

namespace probesim {
namespace {

// Configurable Fault Status bits and HardFault Status bits.
constexpr uint32_t CFSR_IACCVIOL = 1u << 0;
constexpr uint32_t CFSR_MMFSR = 0x000000FFu;
constexpr uint32_t CFSR_BFSR = 0x0000FF00u;
constexpr uint32_t CFSR_IBUSERR = 1u << 8;
constexpr uint32_t CFSR_PRECISERR = 1u << 9;
constexpr uint32_t CFSR_BFARVALID = 1u << 15;
constexpr uint32_t CFSR_UNDEFINSTR = 1u << 16;
constexpr uint32_t CFSR_INVSTATE = 1u << 17;
constexpr uint32_t CFSR_INVPC = 1u << 18;
constexpr uint32_t CFSR_NOCP = 1u << 19;
constexpr uint32_t HFSR_FORCED = 1u << 30;
constexpr uint32_t HFSR_DEBUGEVT = 1u << 31;

constexpr uint32_t EXC_HARDFAULT = 3;
constexpr uint32_t EXC_MEMMANAGE = 4;
constexpr uint32_t EXC_BUSFAULT = 5;
constexpr uint32_t EXC_USAGEFAULT = 6;
constexpr uint32_t EXC_NMI = 2;
constexpr uint32_t EXC_SVCALL = 11;
constexpr uint32_t LOCKUP_PC = 0xFFFFFFFEu;
constexpr uint32_t BKPT_SIZE = 2;

// The default memory map's execute-never regions: peripherals, devices and
// the system region. An instruction fetch there is a MemManage fault
// (IACCVIOL) also without an MPU.
bool execute_never(uint32_t address) {
    return (address >= 0x40000000u && address < 0x60000000u) || address >= 0xA0000000u;
}

// The configurable fault that CFSR bits belong to, its SHCSR enable and the
// DEMCR vector catch bit of its cause.
struct FaultRoute {
    uint32_t exception, enable, catch_bit;
};
FaultRoute route(uint32_t cfsr) {
    if (cfsr & CFSR_MMFSR) return {EXC_MEMMANAGE, MEMFAULTENA, VC_MMERR};
    if (cfsr & CFSR_BFSR) return {EXC_BUSFAULT, BUSFAULTENA, VC_BUSERR};
    if (cfsr & CFSR_INVPC) return {EXC_USAGEFAULT, USGFAULTENA, VC_INTERR};
    if (cfsr & CFSR_NOCP) return {EXC_USAGEFAULT, USGFAULTENA, VC_NOCPERR};
    if (cfsr & (CFSR_UNDEFINSTR | CFSR_INVSTATE)) return {EXC_USAGEFAULT, USGFAULTENA, VC_STATERR};
    return {EXC_USAGEFAULT, USGFAULTENA, VC_CHKERR}; // unaligned, divide by zero
}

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
        if (execute_never(pc)) {
            take_fault(CFSR_IACCVIOL, 0, pc, 0);
            return;
        }
        switch (r.error) {
        case UC_ERR_INSN_INVALID:
            take_fault(CFSR_UNDEFINSTR, 0, pc, 0);
            return;
        case UC_ERR_FETCH_UNMAPPED:
        case UC_ERR_FETCH_PROT:
            take_fault(CFSR_IBUSERR, 0, pc, 0);
            return;
        case UC_ERR_READ_UNMAPPED:
        case UC_ERR_WRITE_UNMAPPED:
        case UC_ERR_READ_PROT:
        case UC_ERR_WRITE_PROT:
            take_fault(CFSR_PRECISERR | CFSR_BFARVALID, 0, pc, r.fault_address);
            return;
        default:
            take_fault(CFSR_UNDEFINSTR, 0, pc, 0);
            return;
        }
    }
    }
    uint32_t pc = core_.pc();
    // An exception return's pc is its EXC_RETURN value, no fetch.
    if (r.intno != EXCP_EXCEPTION_EXIT && execute_never(pc)) {
        take_fault(CFSR_IACCVIOL, 0, pc, 0);
        return;
    }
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
        if (!core_.exception_return(pc | 1u)) take_fault(CFSR_INVPC, 0, pc, 0);
        return;
    default:
        take_fault(CFSR_UNDEFINSTR, 0, pc, 0);
        return;
    }
}

void Chip::take_fault(uint32_t cfsr, uint32_t hfsr, uint32_t return_address, uint32_t address) {
    uint32_t active = core_.ipsr();
    if (active == EXC_HARDFAULT || active == EXC_NMI) {
        enter_lockup();
        return;
    }
    // A configurable fault is taken as itself when its handler is enabled and
    // it does not fault in its own handler (the fixed priorities make a fault
    // in another fault handler escalate as well); otherwise HardFault, FORCED.
    uint32_t exception = EXC_HARDFAULT;
    uint32_t catch_bit = VC_HARDERR;
    if (cfsr) {
        const FaultRoute r = route(cfsr);
        const bool in_fault_handler = active >= EXC_MEMMANAGE && active <= EXC_USAGEFAULT;
        if ((regs_.shcsr() & r.enable) && !in_fault_handler) {
            exception = r.exception;
            catch_bit = r.catch_bit;
        } else {
            hfsr |= HFSR_FORCED;
        }
    }
    regs_.note_fault(cfsr, hfsr, address);
    if (!core_.enter_exception(exception, return_address, regs_.vtor(), true)) {
        enter_lockup();
        return;
    }
    if (can_halt() && (regs_.demcr() & catch_bit)) enter_halt(DFSR_VCATCH);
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
