#pragma once
// What the driver's register block does not reach, through its memory access
// to the memory-mapped debug registers: the FPU's registers (DCRSR/DCRDR),
// DEMCR's vector catch, and the cause of a halt (DFSR, the exception number,
// the fault status registers CFSR, HFSR, MMFAR and BFAR).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "probehost/target/target.h"

namespace probehost {

namespace scs {
constexpr uint32_t CFSR = 0xE000ED28;
constexpr uint32_t HFSR = 0xE000ED2C;
constexpr uint32_t DFSR = 0xE000ED30;
constexpr uint32_t MMFAR = 0xE000ED34;
constexpr uint32_t BFAR = 0xE000ED38;
constexpr uint32_t DHCSR = 0xE000EDF0;
constexpr uint32_t DCRSR = 0xE000EDF4;
constexpr uint32_t DCRDR = 0xE000EDF8;
constexpr uint32_t DEMCR = 0xE000EDFC;
constexpr uint32_t MVFR0 = 0xE000EF40;

constexpr uint32_t S_REGRDY = 1u << 16;
constexpr uint32_t DCRSR_WRITE = 1u << 16;
// DFSR: HALTED, BKPT, DWTTRAP, VCATCH, EXTERNAL (write 1 to clear).
constexpr uint32_t DFSR_BKPT = 1u << 1;
constexpr uint32_t DFSR_DWTTRAP = 1u << 2;
constexpr uint32_t DFSR_VCATCH = 1u << 3;
constexpr uint32_t DFSR_ALL = 0x1F;
// DEMCR: TRCENA (the driver keeps it on while connected) and the catches.
constexpr uint32_t TRCENA = 1u << 24;
constexpr uint32_t VC_CORERESET = 1u << 0;
constexpr uint32_t VC_MMERR = 1u << 4;
constexpr uint32_t VC_NOCPERR = 1u << 5;
constexpr uint32_t VC_CHKERR = 1u << 6;
constexpr uint32_t VC_STATERR = 1u << 7;
constexpr uint32_t VC_BUSERR = 1u << 8;
constexpr uint32_t VC_INTERR = 1u << 9;
constexpr uint32_t VC_HARDERR = 1u << 10;
constexpr uint32_t VC_USAGE = VC_NOCPERR | VC_CHKERR | VC_STATERR | VC_INTERR;
constexpr uint32_t VC_ALL = VC_CORERESET | VC_MMERR | VC_USAGE | VC_BUSERR | VC_HARDERR;
// DCRSR selectors of the FPU (Armv7-M with the FP extension).
constexpr uint32_t SEL_FPSCR = 33;
constexpr uint32_t SEL_S0 = 64;
} // namespace scs

// Vector catch by the words of "monitor vector_catch" and "--catch":
// hard, mm, bus, usage, reset; "all" and "none" stand for every or no bit.
// False with a message for another word.
bool parse_vector_catch(const std::vector<std::string>& words, uint32_t& bits, std::string& error);
// "hard bus" for the bits set, "none" for none.
std::string vector_catch_text(uint32_t bits);

// The fault status registers as a halt in a fault handler leaves them.
struct FaultStatus {
    uint32_t cfsr = 0, hfsr = 0, mmfar = 0, bfar = 0;
};
// One line per set cause: "UsageFault: undefined instruction (CFSR.UNDEFINSTR)",
// "BusFault: precise data bus error at 0x30000000 (CFSR.PRECISERR, BFAR)",
// "HardFault: forced (a configurable fault escalated; HFSR.FORCED)".
std::vector<std::string> describe_fault_status(const FaultStatus& status);

// Why the core halted, for the lines that report a stop.
struct HaltCause {
    bool vector_catch = false; // DFSR.VCATCH: a fault handler's entry or a reset
    bool bkpt = false;         // DFSR.BKPT: a breakpoint or a BKPT instruction
    bool watchpoint = false;   // DFSR.DWTTRAP
    uint32_t exception = 0;    // IPSR at the halt
    // With vector_catch: "HardFault", "BusFault", ..., "reset".
    std::string name;
    FaultStatus status;
    std::optional<uint32_t> fault_pc; // the stacked return address of a fault
};

class CoreDebug {
  public:
    explicit CoreDebug(Target& target) : target_(target) {}

    // The core has an FPU: MVFR0 names single or double precision. Read
    // once; false when it could not be read.
    bool has_fpu();
    // A core register by DCRSR selector through DCRSR/DCRDR while the core is
    // halted; false when the transfer did not finish or the driver failed.
    bool read_register(uint32_t selector, uint32_t& value);
    bool write_register(uint32_t selector, uint32_t value);

    // The catches the host keeps in DEMCR (scs::VC_*). The driver writes
    // DEMCR at every connect and reset: apply() before each run puts them
    // back, with TRCENA, and clears DFSR so that the next halt's cause is
    // its own. False when the driver failed.
    uint32_t vector_catch() const { return catches_; }
    void set_vector_catch(uint32_t bits) { catches_ = bits; }
    bool apply();

    // Reads DFSR, the exception number and, after a vector catch of a
    // fault, the fault status registers and the stacked return address.
    HaltCause halt_cause();
    // "HardFault" with the fault lines below it, for run's report.
    std::vector<std::string> describe(const HaltCause& cause, const Symbols& symbols);

  private:
    // Waits for S_REGRDY after a DCRSR write; false when it never came.
    bool transfer_done();

    Target& target_;
    std::optional<bool> fpu_;
    uint32_t catches_ = scs::VC_HARDERR;
};

} // namespace probehost
