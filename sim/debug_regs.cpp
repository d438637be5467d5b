/*
 * Serves 32-bit loads and stores to the debug and system registers by address, for the core and a
 * probe alike. A store updates the state held here and returns ACT_ bits for work the caller still
 * has to do; nothing in here acts on the core. A load combines stored bits with the CoreView
 * passed in, so that view must be current at each call. Addresses without a case or comparator
 * bank of their own fall through to the identification table, then to a map of plain values. The
 * comparator registers become address ranges in comparators(), whose result is out of date once a
 * store returns ACT_COMPARATORS.
 */
#include "sim/debug_regs.h"

namespace probesim {
namespace {

constexpr uint32_t CPUID = 0xE000ED00;
constexpr uint32_t VTOR = 0xE000ED08;
constexpr uint32_t CCR = 0xE000ED14;
constexpr uint32_t BFAR = 0xE000ED38;
constexpr uint32_t FP_REMAP = 0xE0002004;
constexpr uint32_t DWT_PCSR = 0xE000101C;

// AIRCR reads back this value in its top half, not the VECTKEY a write needs, so a
// read-modify-write must replace the top half.
constexpr uint32_t VECTKEYSTAT = 0xFA050000;
constexpr uint32_t DEMCR_WRITABLE = 0x010F07F1;
constexpr uint32_t CCR_STKALIGN = 0x200;
// The Cortex-M4F's FPU: single precision, FPSCR, round to nearest, square
// root and divide (MVFR0); FTZ, default NaN, fused multiply-add (MVFR1).
constexpr uint32_t M4F_MVFR0 = 0x10110021;
constexpr uint32_t M4F_MVFR1 = 0x11000011;
constexpr uint32_t SHCSR_WRITABLE = 0x00070000;
// The code comparators come first in fp_comp_ and the literal ones follow; all eight can be read
// and written, but only these six yield breakpoints.
constexpr unsigned FPB_CODE_COMPARATORS = 6;
constexpr unsigned FPB_LITERAL_COMPARATORS = 2;
constexpr unsigned DWT_COMPARATORS = 4;
constexpr uint32_t DWT_MATCHED = 1u << 24;
// FP_COMP: REPLACE 31:30, COMP 28:2, ENABLE 0.
constexpr uint32_t FP_COMP_WRITABLE = 0xDFFFFFFD;
// The FPB matches in the code region only.
constexpr uint32_t CODE_REGION_MASK = 0x1FFFFFFC;

struct FixedReg {
    uint32_t address;
    uint32_t value;
};

// Read-only identification: the ROM table the debug port's BASE points at,
// and the peripheral and component IDs of the ROM table, SCS, DWT and FPB.
constexpr FixedReg FIXED[] = {
    {0xE00FF000, 0xFFF0F003}, // ROM table: SCS present
    {0xE00FF004, 0xFFF02003}, // DWT
    {0xE00FF008, 0xFFF03003}, // FPB
    {0xE00FF00C, 0xFFF01002}, // ITM not present
    {0xE00FF010, 0xFFF41002}, // TPIU not present
    {0xE00FF014, 0xFFF42002}, // ETM not present
    {0xE00FF018, 0x00000000}, // end of table
    {0xE00FFFCC, 0x00000001}, // MEMTYPE: system memory on the bus
    {0xE00FFFE0, 0x000000C3}, {0xE00FFFE4, 0x000000B4}, {0xE00FFFE8, 0x0000000B},
    {0xE00FFFEC, 0x00000000}, {0xE00FFFD0, 0x00000004}, {0xE00FFFF0, 0x0000000D},
    {0xE00FFFF4, 0x00000010}, {0xE00FFFF8, 0x00000005}, {0xE00FFFFC, 0x000000B1},
    {0xE000EFE0, 0x00000000}, {0xE000EFE4, 0x000000B0}, {0xE000EFE8, 0x0000000B},
    {0xE000EFEC, 0x00000000}, {0xE000EFD0, 0x00000004}, {0xE000EFF0, 0x0000000D},
    {0xE000EFF4, 0x000000E0}, {0xE000EFF8, 0x00000005}, {0xE000EFFC, 0x000000B1},
    {0xE0001FE0, 0x00000002}, {0xE0001FE4, 0x000000B0}, {0xE0001FE8, 0x0000003B},
    {0xE0001FEC, 0x00000000}, {0xE0001FD0, 0x00000004}, {0xE0001FF0, 0x0000000D},
    {0xE0001FF4, 0x000000E0}, {0xE0001FF8, 0x00000005}, {0xE0001FFC, 0x000000B1},
    {0xE0002FE0, 0x00000003}, {0xE0002FE4, 0x000000B0}, {0xE0002FE8, 0x0000002B},
    {0xE0002FEC, 0x00000000}, {0xE0002FD0, 0x00000004}, {0xE0002FF0, 0x0000000D},
    {0xE0002FF4, 0x000000E0}, {0xE0002FF8, 0x00000005}, {0xE0002FFC, 0x000000B1},
};

} // namespace

DebugRegs::DebugRegs(const Board& board) : board_(board) {
    power_on_reset();
}

// Leaves S_RESET_ST set, so the first probe read of DHCSR reports the reset.
void DebugRegs::power_on_reset() {
    control_ = 0;
    regrdy_ = retire_st_ = false;
    reset_st_ = true;
    dcrsr_ = dcrdr_ = demcr_ = dfsr_ = 0;
    fp_enable_ = 0;
    for (uint32_t& c : fp_comp_)
        c = 0;
    dwt_ctrl_ = 0;
    cyccnt_ = 0;
    for (unsigned i = 0; i < DWT_COMPARATORS; ++i) {
        dwt_comp_[i] = dwt_mask_[i] = dwt_function_[i] = 0;
    }
    system_reset();
}

void DebugRegs::system_reset() {
    vtor_ = prigroup_ = cfsr_ = hfsr_ = bfar_ = mmfar_ = 0;
    ccr_ = CCR_STKALIGN;
    // SHCSR's fault enables live in this map too, so they read 0 again after a reset.
    plain_.clear();
}

// The found flag tells a listed register whose value is 0, such as the end of the ROM table, from
// an address not listed.
uint32_t DebugRegs::read_fixed(uint32_t address, bool* found) const {
    for (const FixedReg& r : FIXED) {
        if (r.address == address) {
            *found = true;
            return r.value;
        }
    }
    *found = false;
    return 0;
}

uint32_t DebugRegs::read(uint32_t address, const CoreView& core, bool debugger) {
    switch (address) {
    case DHCSR: {
        uint32_t v = control_;
        if (core.halted) v |= S_HALT;
        // A finished register transfer shows only while the core is halted: with control_ 3,
        // halted and ready, DHCSR reads 0x00030003.
        if (core.halted && regrdy_) v |= S_REGRDY;
        if (core.lockup) v |= S_LOCKUP;
        if (reset_st_) v |= S_RESET_ST;
        if (retire_st_) v |= S_RETIRE_ST;
        // The sticky bits clear on a probe's read only; the core reading DHCSR must not use up an
        // event the probe has yet to see.
        if (debugger) reset_st_ = retire_st_ = false;
        return v;
    }
    case DCRSR:
        return 0;
    case DCRDR:
        return dcrdr_;
    case DEMCR:
        return demcr_;
    case DFSR:
        return dfsr_;
    case CPUID:
        return board_.cpuid;
    case VTOR:
        return vtor_;
    case AIRCR:
        return VECTKEYSTAT | (prigroup_ << 8);
    case CCR:
        return ccr_;
    case CFSR:
        return cfsr_;
    case HFSR:
        return hfsr_;
    case BFAR:
        return bfar_;
    case MMFAR:
        return mmfar_;
    case MVFR0:
        return board_.cortex_m4 ? M4F_MVFR0 : 0;
    case MVFR1:
        return board_.cortex_m4 ? M4F_MVFR1 : 0;
    case FP_CTRL:
        return (FPB_LITERAL_COMPARATORS << 8) | (FPB_CODE_COMPARATORS << 4) | fp_enable_;
    case FP_REMAP:
        return 0; // no remap support
    case DWT_CTRL:
        return (DWT_COMPARATORS << 28) | dwt_ctrl_;
    case DWT_CYCCNT:
        // Adds the cycles not yet folded in by count_cycles(), which the caller must then drop
        // from its own count or they show twice. The cast gives the 32-bit wrap.
        return static_cast<uint32_t>(cyccnt_ + (cycle_counting() ? core.cycles : 0));
    case DWT_PCSR:
        return core.halted ? 0xFFFFFFFFu : core.pc;
    default:
        break;
    }
    if (address >= FP_COMP0 && address < FP_COMP0 + 4 * 8)
        return fp_comp_[(address - FP_COMP0) / 4];
    if (address >= DWT_COMP0 && address < DWT_COMP0 + 16 * DWT_COMPARATORS) {
        unsigned n = (address - DWT_COMP0) / 16;
        switch (address & 0xF) {
        case 0x0:
            return dwt_comp_[n];
        case 0x4:
            return dwt_mask_[n];
        case 0x8: {
            uint32_t v = dwt_function_[n];
            // Reading FUNCTION clears MATCHED, so the first reader after a match is the only one
            // to see it.
            dwt_function_[n] &= ~DWT_MATCHED;
            return v;
        }
        default:
            return 0;
        }
    }
    bool found;
    uint32_t v = read_fixed(address, &found);
    if (found) return v;
    auto it = plain_.find(address);
    return it == plain_.end() ? 0 : it->second;
}

uint32_t DebugRegs::write(uint32_t address, uint32_t value, bool debugger) {
    switch (address) {
    case DHCSR: {
        // A store from the core, or one without the key, is dropped whole and asks for no action.
        if (!debugger || (value & 0xFFFF0000u) != DBGKEY) return 0;
        control_ = value & 0x2Fu;
        return ACT_DHCSR;
    }
    case DCRSR:
        dcrsr_ = value & (REGWNR | 0x7Fu);
        return ACT_REG_TRANSFER;
    case DCRDR:
        dcrdr_ = value;
        return 0;
    case DEMCR:
        demcr_ = value & DEMCR_WRITABLE;
        return 0;
    case DFSR:
        // Writing 1 clears a bit: 0x3 written with 0x1 leaves 0x2. CFSR and HFSR work the same
        // way.
        dfsr_ &= ~value;
        return 0;
    case CFSR:
        cfsr_ &= ~value;
        return 0;
    case HFSR:
        hfsr_ &= ~value;
        return 0;
    case BFAR:
        bfar_ = value;
        return 0;
    case MMFAR:
        mmfar_ = value;
        return 0;
    case MVFR0:
    case MVFR1:
        return 0;
    case SHCSR:
        plain_[SHCSR] = value & SHCSR_WRITABLE;
        return 0;
    case VTOR:
        // The table base is held to 128 bytes: 0x10C4 is stored as 0x1080.
        vtor_ = value & 0xFFFFFF80u;
        return 0;
    case CCR:
        ccr_ = value & 0x31Bu;
        return 0;
    case AIRCR: {
        if ((value & 0xFFFF0000u) != VECTKEY) return 0;
        prigroup_ = (value >> 8) & 7u;
        uint32_t act = 0;
        if (value & SYSRESETREQ) act |= ACT_SYSRESET;
        if (value & VECTRESET) act |= ACT_CORE_RESET;
        if (value & VECTCLRACTIVE) act |= ACT_CLEAR_ACTIVE;
        return act;
    }
    case FP_CTRL:
        // Writing 3 enables the unit, 2 disables it, and 1 changes nothing.
        if (value & 0x2u) fp_enable_ = value & 1u; // KEY must be set
        return ACT_COMPARATORS;
    case DWT_CTRL:
        dwt_ctrl_ = value & 0x0FFFFFFFu;
        return 0;
    case DWT_CYCCNT:
        cyccnt_ = value;
        return 0;
    default:
        break;
    }
    if (address >= FP_COMP0 && address < FP_COMP0 + 4 * 8) {
        fp_comp_[(address - FP_COMP0) / 4] = value & FP_COMP_WRITABLE;
        return ACT_COMPARATORS;
    }
    if (address >= DWT_COMP0 && address < DWT_COMP0 + 16 * DWT_COMPARATORS) {
        unsigned n = (address - DWT_COMP0) / 16;
        switch (address & 0xF) {
        case 0x0:
            dwt_comp_[n] = value;
            break;
        case 0x4:
            // At most 31, which keeps the shift by this value in comparators() within 32 bits.
            dwt_mask_[n] = value & 0x1Fu;
            break;
        case 0x8:
            // MATCHED survives a store; only a read of FUNCTION or a power-on reset clears it.
            dwt_function_[n] = (dwt_function_[n] & DWT_MATCHED) | (value & 0x000F0DAFu);
            break;
        default:
            return 0;
        }
        return ACT_COMPARATORS;
    }
    bool found;
    read_fixed(address, &found);
    if (!found) plain_[address] = value;
    return 0;
}

// Status bits add up until written with 1; an address register keeps its old value unless its
// valid bit is in this call's cfsr.
void DebugRegs::note_fault(uint32_t cfsr, uint32_t hfsr, uint32_t address) {
    cfsr_ |= cfsr;
    hfsr_ |= hfsr;
    if (cfsr & (1u << 15)) bfar_ = address; // BFARVALID
    if (cfsr & (1u << 7)) mmfar_ = address; // MMARVALID
}

uint32_t DebugRegs::shcsr() const {
    auto it = plain_.find(SHCSR);
    return it == plain_.end() ? 0 : it->second;
}

void DebugRegs::count_cycles(uint64_t cycles) {
    if (cycle_counting()) cyccnt_ += cycles;
}

void DebugRegs::mark_matched(unsigned dwt_index) {
    // The bound also drops the ~0u index that FPB comparators carry.
    if (dwt_index < DWT_COMPARATORS) dwt_function_[dwt_index] |= DWT_MATCHED;
}

std::vector<Comparator> DebugRegs::comparators() const {
    std::vector<Comparator> out;
    if (fp_enable_) {
        for (unsigned i = 0; i < FPB_CODE_COMPARATORS; ++i) {
            uint32_t c = fp_comp_[i];
            if ((c & 1u) == 0) continue;
            uint32_t base = c & CODE_REGION_MASK;
            // REPLACE picks the halfwords of the word to stop at: 0x40000101 gives 0x100 to 0x102,
            // 0x80000101 gives 0x102 to 0x104, and 3 in the field gives both. With 0 there is no
            // breakpoint.
            uint32_t replace = c >> 30;
            if (replace & 1u) out.push_back({base, base + 2, false, false, ~0u});
            if (replace & 2u) out.push_back({base + 2, base + 4, false, false, ~0u});
        }
    }
    for (unsigned i = 0; i < DWT_COMPARATORS; ++i) {
        uint32_t function = dwt_function_[i] & 0xFu;
        // 4 matches the PC, 5 reads, 6 writes and 7 both; other functions arm nothing here.
        if (function < 4 || function > 7) continue;
        uint32_t size = 1u << dwt_mask_[i];
        // MASK counts ignored low address bits: COMP 0x20000013 with MASK 4 covers 0x20000010 up
        // to 0x20000020.
        uint32_t base = dwt_comp_[i] & ~(size - 1);
        // A range at the top of memory, such as 16 bytes from 0xFFFFFFF0, would wrap its end to 0
        // and match nothing, so the end is capped.
        uint32_t end = base + size < base ? 0xFFFFFFFFu : base + size;
        out.push_back(
            {base, end, function == 5 || function == 7, function == 6 || function == 7, i});
    }
    return out;
}

} // namespace probesim
