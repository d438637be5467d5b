#pragma once
// The Armv7-M debug and system registers of the Private Peripheral Bus:
// System Control Space (CPUID, VTOR, AIRCR, fault status, DHCSR, DCRSR,
// DCRDR, DEMCR), the Flash Patch and Breakpoint unit, the Data Watchpoint and
// Trace unit and the ROM table. This class stores and decodes them; the chip
// carries out what a write asks for (halt, step, register transfer, reset).
#include "sim/board.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace probesim {

inline constexpr uint32_t DHCSR = 0xE000EDF0;
inline constexpr uint32_t DCRSR = 0xE000EDF4;
inline constexpr uint32_t DCRDR = 0xE000EDF8;
inline constexpr uint32_t DEMCR = 0xE000EDFC;
inline constexpr uint32_t AIRCR = 0xE000ED0C;
inline constexpr uint32_t DFSR = 0xE000ED30;
inline constexpr uint32_t CFSR = 0xE000ED28;
inline constexpr uint32_t HFSR = 0xE000ED2C;
inline constexpr uint32_t SHCSR = 0xE000ED24;
inline constexpr uint32_t MMFAR = 0xE000ED34;
inline constexpr uint32_t CPACR = 0xE000ED88;
inline constexpr uint32_t MVFR0 = 0xE000EF40;
inline constexpr uint32_t MVFR1 = 0xE000EF44;
inline constexpr uint32_t FP_CTRL = 0xE0002000;
inline constexpr uint32_t FP_COMP0 = 0xE0002008;
inline constexpr uint32_t DWT_CTRL = 0xE0001000;
inline constexpr uint32_t DWT_CYCCNT = 0xE0001004;
// Comparator n: COMP, MASK and FUNCTION at these plus 16 * n.
inline constexpr uint32_t DWT_COMP0 = 0xE0001020;
inline constexpr uint32_t DWT_MASK0 = DWT_COMP0 + 4;
inline constexpr uint32_t DWT_FUNCTION0 = DWT_COMP0 + 8;

inline constexpr uint32_t DBGKEY = 0xA05F0000;
inline constexpr uint32_t C_DEBUGEN = 1u << 0;
inline constexpr uint32_t C_HALT = 1u << 1;
inline constexpr uint32_t C_STEP = 1u << 2;
inline constexpr uint32_t C_MASKINTS = 1u << 3;
inline constexpr uint32_t S_REGRDY = 1u << 16;
inline constexpr uint32_t S_HALT = 1u << 17;
inline constexpr uint32_t S_LOCKUP = 1u << 19;
inline constexpr uint32_t S_RETIRE_ST = 1u << 24;
inline constexpr uint32_t S_RESET_ST = 1u << 25;

inline constexpr uint32_t VC_CORERESET = 1u << 0;
inline constexpr uint32_t VC_MMERR = 1u << 4;
inline constexpr uint32_t VC_NOCPERR = 1u << 5;
inline constexpr uint32_t VC_CHKERR = 1u << 6;
inline constexpr uint32_t VC_STATERR = 1u << 7;
inline constexpr uint32_t VC_BUSERR = 1u << 8;
inline constexpr uint32_t VC_INTERR = 1u << 9;
inline constexpr uint32_t VC_HARDERR = 1u << 10;

// SHCSR: the configurable faults' enables; a fault whose handler is off
// escalates to HardFault.
inline constexpr uint32_t MEMFAULTENA = 1u << 16;
inline constexpr uint32_t BUSFAULTENA = 1u << 17;
inline constexpr uint32_t USGFAULTENA = 1u << 18;
inline constexpr uint32_t TRCENA = 1u << 24;

inline constexpr uint32_t DFSR_HALTED = 1u << 0;
inline constexpr uint32_t DFSR_BKPT = 1u << 1;
inline constexpr uint32_t DFSR_DWTTRAP = 1u << 2;
inline constexpr uint32_t DFSR_VCATCH = 1u << 3;

inline constexpr uint32_t REGWNR = 1u << 16;

inline constexpr uint32_t VECTKEY = 0x05FA0000;
inline constexpr uint32_t VECTRESET = 1u << 0;
inline constexpr uint32_t VECTCLRACTIVE = 1u << 1;
inline constexpr uint32_t SYSRESETREQ = 1u << 2;

// What a register write asks the chip to do (bit set).
enum : uint32_t {
    ACT_DHCSR = 1u << 0,        // the debug control bits changed
    ACT_REG_TRANSFER = 1u << 1, // DCRSR written
    ACT_SYSRESET = 1u << 2,     // AIRCR.SYSRESETREQ
    ACT_CORE_RESET = 1u << 3,   // AIRCR.VECTRESET
    ACT_CLEAR_ACTIVE = 1u << 4, // AIRCR.VECTCLRACTIVE
    ACT_COMPARATORS = 1u << 5,  // FPB or DWT comparators changed
};

// Core state the registers show.
struct CoreView {
    bool halted;
    bool lockup;
    uint32_t pc;
    uint64_t cycles; // cycles run since the counter was last folded in
};

// An address range the core must stop at (instruction) or on (data).
struct Comparator {
    uint32_t begin, end; // [begin, end)
    bool read, write;    // data watchpoint kinds; both false: instruction
    unsigned dwt_index;  // DWT comparator, or ~0u for the FPB
};

class DebugRegs {
  public:
    explicit DebugRegs(const Board& board);

    void power_on_reset();
    // Core or system reset: the system registers reset, the debug ones stay.
    void system_reset();

    // 32-bit accesses by address; `debugger` tells a probe access from the
    // core's own (the core cannot write DHCSR).
    uint32_t read(uint32_t address, const CoreView& core, bool debugger);
    uint32_t write(uint32_t address, uint32_t value, bool debugger);

    uint32_t control() const { return control_; }
    void set_control(uint32_t c) { control_ = c; }
    uint32_t demcr() const { return demcr_; }
    uint32_t vtor() const { return vtor_; }
    uint32_t dcrsr() const { return dcrsr_; }
    uint32_t dcrdr() const { return dcrdr_; }
    void set_dcrdr(uint32_t v) { dcrdr_ = v; }
    void set_regrdy(bool r) { regrdy_ = r; }
    void add_dfsr(uint32_t bits) { dfsr_ |= bits; }
    uint32_t dfsr() const { return dfsr_; }
    void note_reset() { reset_st_ = true; }
    void note_retire() { retire_st_ = true; }
    // Sets fault status bits: CFSR, HFSR and the fault address register
    // that CFSR's MMARVALID or BFARVALID names.
    void note_fault(uint32_t cfsr, uint32_t hfsr, uint32_t address);
    uint32_t shcsr() const;
    void count_cycles(uint64_t cycles);
    void mark_matched(unsigned dwt_index);

    // Armed comparators: FPB breakpoints and DWT PC matches (instruction),
    // DWT data watchpoints.
    std::vector<Comparator> comparators() const;

  private:
    bool cycle_counting() const { return (demcr_ & TRCENA) && (dwt_ctrl_ & 1u); }
    uint32_t read_fixed(uint32_t address, bool* found) const;

    const Board& board_;
    uint32_t control_ = 0;
    bool regrdy_ = false, reset_st_ = false, retire_st_ = false;
    uint32_t dcrsr_ = 0, dcrdr_ = 0, demcr_ = 0, dfsr_ = 0;
    uint32_t vtor_ = 0, prigroup_ = 0, ccr_ = 0, cfsr_ = 0, hfsr_ = 0, bfar_ = 0, mmfar_ = 0;
    uint32_t fp_enable_ = 0;
    uint32_t fp_comp_[8] = {};
    uint32_t dwt_ctrl_ = 0;
    uint64_t cyccnt_ = 0;
    uint32_t dwt_comp_[4] = {}, dwt_mask_[4] = {}, dwt_function_[4] = {};
    std::unordered_map<uint32_t, uint32_t> plain_;
};

} // namespace probesim
