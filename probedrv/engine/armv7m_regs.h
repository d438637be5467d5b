#pragma once
// Armv7-M debug registers of the System Control Space, the Flash Patch and
// Breakpoint unit and the Data Watchpoint and Trace unit, with the values the
// engine writes to them. All accesses are 32-bit.
#include <cstdint>

namespace probedrv {

namespace armv7m {

constexpr uint32_t CPUID = 0xE000ED00;
constexpr uint32_t AIRCR = 0xE000ED0C;
constexpr uint32_t DHCSR = 0xE000EDF0;
constexpr uint32_t DCRSR = 0xE000EDF4;
constexpr uint32_t DCRDR = 0xE000EDF8;
constexpr uint32_t DEMCR = 0xE000EDFC;

// DHCSR writes: DBGKEY with C_DEBUGEN and C_HALT / C_STEP / nothing else.
constexpr uint32_t DHCSR_HALT = 0xA05F0003;
constexpr uint32_t DHCSR_STEP = 0xA05F0005;
constexpr uint32_t DHCSR_RUN = 0xA05F0001;
// DBGKEY alone: halting debug off, the core leaves debug state and runs on.
constexpr uint32_t DHCSR_RELEASE = 0xA05F0000;
// DHCSR read: the core is in debug state.
constexpr uint32_t DHCSR_S_HALT = 0x00020000;

// DFSR: why the core entered debug state, sticky bits that each clear when
// written back.
constexpr uint32_t DFSR = 0xE000ED30;
constexpr uint32_t DFSR_HALTED = 0x01; // a halt request or a step
constexpr uint32_t DFSR_BKPT = 0x02;   // a BKPT instruction or an FPB comparator
constexpr uint32_t DFSR_DWTTRAP = 0x04;
constexpr uint32_t DFSR_VCATCH = 0x08;
constexpr uint32_t DFSR_EXTERNAL = 0x10; // EDBGRQ
constexpr uint32_t DFSR_ALL = 0x1F;

// DCRSR: REGWnR asks for a write of DCRDR into the selected register.
constexpr uint32_t DCRSR_WRITE = 0x00010000;

// DEMCR: TRCENA with the reset-vector and hard-fault catches, TRCENA alone,
// everything off.
constexpr uint32_t DEMCR_CATCH_RESET = 0x01000401;
constexpr uint32_t DEMCR_TRACE_ONLY = 0x01000000;
constexpr uint32_t DEMCR_OFF = 0x00000000;

// AIRCR: VECTKEY with SYSRESETREQ | VECTCLRACTIVE, or VECTCLRACTIVE | VECTRESET.
constexpr uint32_t AIRCR_SYSTEM_RESET = 0x05FA0006;
constexpr uint32_t AIRCR_CORE_RESET = 0x05FA0003;

// Flash Patch and Breakpoint unit.
constexpr uint32_t FP_CTRL = 0xE0002000;
constexpr uint32_t FP_CTRL_ENABLE = 0x00000003; // KEY, ENABLE
constexpr uint32_t FP_COMP0 = 0xE0002008;
constexpr uint32_t FP_COMP_COUNT = 6;
constexpr uint32_t FP_COMP_ADDRESS = 0x1FFFFFFC;
constexpr uint32_t FP_REPLACE_LOWER = 0x40000000; // breakpoint on the lower halfword
constexpr uint32_t FP_REPLACE_UPPER = 0x80000000; // breakpoint on the upper halfword
constexpr uint32_t FP_COMP_ENABLE = 0x00000001;

// Data Watchpoint and Trace unit: comparator n at DWT_COMP0 + 16 n.
constexpr uint32_t DWT_COMP0 = 0xE0001020;
constexpr uint32_t DWT_MASK0 = 0xE0001024;
constexpr uint32_t DWT_FUNCTION0 = 0xE0001028;
constexpr uint32_t DWT_STRIDE = 16;
constexpr uint32_t DWT_COMP_COUNT = 4;
// DWT_FUNCTION: halt after a data read, a data write, either.
constexpr uint32_t DWT_FUNCTION_READ = 5;
constexpr uint32_t DWT_FUNCTION_WRITE = 6;
constexpr uint32_t DWT_FUNCTION_ACCESS = 7;
// DWT_FUNCTION read: the comparator matched since the last read.
constexpr uint32_t DWT_FUNCTION_MATCHED = 0x01000000;
// A sample of the program counter while the core runs; all ones while halted.
constexpr uint32_t DWT_PCSR = 0xE000101C;

// Debug-port registers written at connect.
constexpr uint32_t DP_ABORT = 0x0;
constexpr uint32_t DP_CTRL_STAT = 0x4;
constexpr uint32_t DP_ABORT_STKERRCLR = 0x00000004;
constexpr uint32_t DP_CTRL_STICKYERR = 0x00000020;
constexpr uint32_t DP_CTRL_POWER_UP = 0x50000000; // CSYSPWRUPREQ, CDBGPWRUPREQ

// Thumb BKPT #0, the software breakpoint instruction.
constexpr uint16_t THUMB_BKPT = 0xBE00;

} // namespace armv7m

} // namespace probedrv
