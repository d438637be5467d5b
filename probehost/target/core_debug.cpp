/*
 * Works the Cortex-M debug registers through the target's memory access to transfer core
 * registers, arm vector catches and explain halts. Before a run, apply() clears DFSR and writes
 * the catches; after the halt, halt_cause() reads and clears DFSR and gathers the fault details,
 * which describe() turns into report lines. Register transfers need a halted core and succeed only
 * once S_REGRDY is seen. The wanted catches and the FPU answer are kept in the object between
 * calls.
 */
#include "probehost/target/core_debug.h"

#include <cstring>

#include "platform/console.h"

namespace probehost {

namespace {

// DCRSR transfers finish within a few core cycles: a handful of reads of
// DHCSR that do not see S_REGRDY mean the core is not halted.
constexpr int REGRDY_POLLS = 8;
constexpr uint32_t IPSR_MASK = 0x1FF;
constexpr uint32_t EXC_RETURN_PSP = 1u << 2;
// The stacked frame is r0 to r3, r12, lr, pc, xPSR, so pc is word 6, at byte 24.
constexpr uint32_t FRAME_PC = 24;
constexpr uint32_t REG_ALL_READ = 1;
// The driver's register block: r0..r15, xPSR, MSP, PSP.
constexpr size_t REG_LR = 14, REG_XPSR = 16, REG_MSP = 17, REG_PSP = 18;

struct CatchWord {
    const char* word;
    uint32_t bits;
};
constexpr CatchWord CATCH_WORDS[] = {
    {"hard", scs::VC_HARDERR}, {"mm", scs::VC_MMERR},        {"bus", scs::VC_BUSERR},
    {"usage", scs::VC_USAGE},  {"reset", scs::VC_CORERESET},
};

// One CFSR or HFSR bit and what it means.
struct StatusBit {
    uint32_t bit;
    const char* fault;
    const char* text;
    const char* name;
};
constexpr StatusBit CFSR_BITS[] = {
    {1u << 0, "MemManage", "instruction fetch from a location that does not permit execution",
     "IACCVIOL"},
    {1u << 1, "MemManage", "data access violation", "DACCVIOL"},
    {1u << 3, "MemManage", "fault on unstacking at exception return", "MUNSTKERR"},
    {1u << 4, "MemManage", "fault on stacking at exception entry", "MSTKERR"},
    {1u << 5, "MemManage", "fault during lazy FP state preservation", "MLSPERR"},
    {1u << 8, "BusFault", "instruction bus error", "IBUSERR"},
    {1u << 9, "BusFault", "precise data bus error", "PRECISERR"},
    {1u << 10, "BusFault", "imprecise data bus error", "IMPRECISERR"},
    {1u << 11, "BusFault", "fault on unstacking at exception return", "UNSTKERR"},
    {1u << 12, "BusFault", "fault on stacking at exception entry", "STKERR"},
    {1u << 13, "BusFault", "fault during lazy FP state preservation", "LSPERR"},
    {1u << 16, "UsageFault", "undefined instruction", "UNDEFINSTR"},
    {1u << 17, "UsageFault", "invalid state (Thumb bit clear or bad IT state)", "INVSTATE"},
    {1u << 18, "UsageFault", "invalid EXC_RETURN or PC load at exception return", "INVPC"},
    {1u << 19, "UsageFault",
     "coprocessor access while the coprocessor is off (FPU not enabled "
     "in CPACR?)",
     "NOCP"},
    {1u << 24, "UsageFault", "unaligned access", "UNALIGNED"},
    {1u << 25, "UsageFault", "divide by zero", "DIVBYZERO"},
};
// The two valid flags stay out of the table: they name no fault but tell whether MMFAR or BFAR
// holds an address.
constexpr uint32_t MMARVALID = 1u << 7;
constexpr uint32_t BFARVALID = 1u << 15;
constexpr StatusBit HFSR_BITS[] = {
    {1u << 1, "HardFault", "vector table read failed during exception processing", "VECTTBL"},
    {1u << 30, "HardFault",
     "forced (a configurable fault escalated: its handler is disabled or "
     "it could not be taken)",
     "FORCED"},
    {1u << 31, "HardFault", "debug event while halting debug is off (a BKPT without a debugger?)",
     "DEBUGEVT"},
};

} // namespace

// Words apply from left to right, and "all" and "none" replace what came before: "hard none bus"
// leaves only bus. No words give 0. `bits` is written only when every word is known.
bool parse_vector_catch(const std::vector<std::string>& words, uint32_t& bits, std::string& error) {
    uint32_t result = 0;
    for (const std::string& w : words) {
        if (w == "all") {
            result = scs::VC_ALL;
            continue;
        }
        if (w == "none") {
            result = 0;
            continue;
        }
        bool found = false;
        for (const CatchWord& c : CATCH_WORDS)
            if (w == c.word) {
                result |= c.bits;
                found = true;
            }
        if (!found) {
            error = "vector_catch: unknown catch \"" + w +
                    "\"; give hard, mm, bus, usage, reset, all or none";
            return false;
        }
    }
    bits = result;
    return true;
}

// One bit of a group is enough for its word, so any of the four usage bits gives "usage". 0x500 is
// 0x400 and 0x100, hence "hard bus"; bits outside the table are dropped.
std::string vector_catch_text(uint32_t bits) {
    std::string text;
    for (const CatchWord& c : CATCH_WORDS)
        if (bits & c.bits) text += (text.empty() ? "" : " ") + std::string(c.word);
    return text.empty() ? "none" : text;
}

std::vector<std::string> describe_fault_status(const FaultStatus& s) {
    std::vector<std::string> lines;
    for (const StatusBit& b : CFSR_BITS) {
        if (!(s.cfsr & b.bit)) continue;
        std::string line = std::string(b.fault) + ": " + b.text;
        std::string regs = std::string("CFSR.") + b.name;
        // The address counts only while its valid flag is set; otherwise MMFAR may hold a
        // meaningless value, so the line goes without it.
        if (b.bit == (1u << 1) && (s.cfsr & MMARVALID)) {
            line += plat::format_text(" at 0x%08X", s.mmfar);
            regs += ", MMFAR";
        }
        // With cfsr 0x8200, bits 15 and 9 are set and BFAR is printed. Imprecise errors get no
        // address, as the core does not record one for them.
        if (b.bit == (1u << 9) && (s.cfsr & BFARVALID)) {
            line += plat::format_text(" at 0x%08X", s.bfar);
            regs += ", BFAR";
        }
        lines.push_back(line + " (" + regs + ")");
    }
    for (const StatusBit& b : HFSR_BITS)
        if (s.hfsr & b.bit)
            lines.push_back(std::string(b.fault) + ": " + b.text + " (HFSR." + b.name + ")");
    return lines;
}

bool CoreDebug::has_fpu() {
    // A failed read leaves fpu_ empty, so false is then no final answer and the next call asks
    // again.
    if (!fpu_) {
        uint32_t mvfr0 = 0;
        if (!target_.read_word(scs::MVFR0, mvfr0)) return false;
        // Single (bits 7:4) or double precision (bits 11:8) present.
        fpu_ = (mvfr0 & 0xFF0) != 0;
    }
    return *fpu_;
}

bool CoreDebug::transfer_done() {
    for (int i = 0; i < REGRDY_POLLS; ++i) {
        uint32_t dhcsr = 0;
        if (!target_.read_word(scs::DHCSR, dhcsr)) return false;
        if (dhcsr & scs::S_REGRDY) return true;
    }
    return false;
}

// Without DCRSR_WRITE the selector starts a transfer from the core register into DCRDR. `value`
// changes only on success.
bool CoreDebug::read_register(uint32_t selector, uint32_t& value) {
    if (!target_.write_word(scs::DCRSR, selector)) return false;
    // DHCSR, DCRSR and DCRDR are neighbours: one read has S_REGRDY and the value.
    uint8_t b[12] = {};
    for (int i = 0; i < REGRDY_POLLS; ++i) {
        if (!target_.read_memory(scs::DHCSR, b, sizeof b) || target_.session().exit_requested())
            return false;
        if (!(get_le32(b) & scs::S_REGRDY)) continue;
        value = get_le32(b + 8);
        return true;
    }
    return false;
}

// The value goes into DCRDR first, because the write to DCRSR is what starts the transfer.
bool CoreDebug::write_register(uint32_t selector, uint32_t value) {
    return target_.write_word(scs::DCRDR, value) &&
           target_.write_word(scs::DCRSR, scs::DCRSR_WRITE | selector) && transfer_done();
}

// DEMCR is written whole, not merged: with the default catch it becomes 0x01000400, and other bits
// set there before are lost.
bool CoreDebug::apply() {
    return target_.write_word(scs::DFSR, scs::DFSR_ALL) &&
           target_.write_word(scs::DEMCR, scs::TRCENA | catches_);
}

HaltCause CoreDebug::halt_cause() {
    HaltCause cause;
    uint32_t dfsr = 0;
    if (!target_.read_word(scs::DFSR, dfsr)) return cause;
    // DFSR bits clear where a 1 is written, so writing back the value read clears just the causes
    // seen.
    target_.write_word(scs::DFSR, dfsr);
    uint32_t regs[AGDI_REG_WORDS] = {};
    target_.session().api().all_reg(REG_ALL_READ, regs);
    cause.exception = regs[REG_XPSR] & IPSR_MASK;
    cause.bkpt = dfsr & scs::DFSR_BKPT;
    cause.watchpoint = dfsr & scs::DFSR_DWTTRAP;
    if (!(dfsr & scs::DFSR_VCATCH)) return cause;
    cause.vector_catch = true;
    // A caught fault stops at its handler's entry with a non-zero exception number; 0 is thread
    // mode, which leaves the reset.
    if (cause.exception == 0) {
        cause.name = "reset";
        return cause;
    }
    cause.name = exception_name(cause.exception);
    target_.read_word(scs::CFSR, cause.status.cfsr);
    target_.read_word(scs::HFSR, cause.status.hfsr);
    target_.read_word(scs::MMFAR, cause.status.mmfar);
    target_.read_word(scs::BFAR, cause.status.bfar);
    // The frame the exception entry stacked holds the faulting instruction.
    const uint32_t sp = (regs[REG_LR] & EXC_RETURN_PSP) ? regs[REG_PSP] : regs[REG_MSP];
    uint32_t pc = 0;
    if (target_.read_word(sp + FRAME_PC, pc)) cause.fault_pc = pc;
    return cause;
}

std::vector<std::string> CoreDebug::describe(const HaltCause& cause, const Symbols& symbols) {
    std::vector<std::string> lines;
    // A halt by breakpoint or watchpoint alone yields no lines; the caller has to report it from
    // the flags in `cause`.
    if (!cause.vector_catch) return lines;
    if (cause.name == "reset") return {"reset (vector catch)"};
    std::string head = cause.name;
    if (cause.fault_pc) head += " at pc " + symbols.describe(*cause.fault_pc);
    lines.push_back(head);
    for (const std::string& l : describe_fault_status(cause.status))
        lines.push_back("  " + l);
    lines.push_back(plat::format_text("  CFSR 0x%08X HFSR 0x%08X MMFAR 0x%08X BFAR 0x%08X",
                                      cause.status.cfsr, cause.status.hfsr, cause.status.mmfar,
                                      cause.status.bfar));
    return lines;
}

} // namespace probehost
