#pragma once
// Breakpoints and watchpoints (slots 12-19 of core_ops): lists kept by the
// driver and put into the target only while the core runs. core_run arms
// them just before the core goes, every halt disarms them, so while the core
// is halted the target holds no active comparator and no BKPT instruction of
// ours.
//
// Code in writable memory gets a software breakpoint (its halfword swapped
// for BKPT #0 while running), code in read-only memory an FPB comparator;
// watchpoints use the DWT comparators.
#include <cstdint>
#include <vector>

#include "probedrv/base/core_ops.h"

namespace probedrv {

struct breakpoint {
    uint32_t address;
    uint16_t saved_insn; // the instruction found at the address; 0 for FPB ones
};

constexpr uint32_t MAX_SW_BREAKPOINTS = 1024;
constexpr uint32_t MAX_HW_BREAKPOINTS = 6;
constexpr uint32_t MAX_WATCHPOINTS = 4;

// Address classes, from the memory map.
enum class bp_class { ram_code, rom_code, none };
bp_class breakpoint_class(uint32_t address);

// BP_PRESENT, BP_NONE, or BP_IMPOSSIBLE where no breakpoint can go. Any state.
int core_bp_find(uint32_t address);
// 1 set or already set; 0 impossible address, full list, core not connected,
// or (RAM code) the instruction at the address could not be read.
int core_bp_set(uint32_t address);
// The clears work in any state, connected or not.
void core_bp_clear(uint32_t address);
void core_bp_clear_all();
// Removes the breakpoint at `address` in any state (the temporary one of
// core_run_to, also after the link was lost).
void drop_breakpoint(uint32_t address);
// 1 when an equal record (address, size, access) exists. Any state.
int core_wp_find(const watchpoint* wp);
// 1 set or an equal one exists; 0 size above 32768, full list, core not
// connected.
int core_wp_set(const watchpoint* wp);
void core_wp_clear(const watchpoint* wp);
void core_wp_clear_all();

// For every write of target memory by the host: the instructions saved under
// RAM breakpoints that the write covers take its bytes, so disarming restores
// what the program holds now. Returns the bytes to send: `source`, or, when the
// write covers a BKPT armed while the core runs, a copy in `patched` that
// keeps the BKPT. Under target_lock.
const uint8_t* breakpoints_take_write(uint32_t address, const uint8_t* source, uint32_t length,
                                      std::vector<uint8_t>& patched);

// Queue the comparator writes and instruction swaps; the caller flushes.
// Disarming restores exactly the instructions the last arming replaced (also
// when their records were cleared meanwhile), once, and clears the
// comparators it enabled; after reset_breakpoints it clears every comparator.
void arm_breakpoints();
void disarm_breakpoints();

// FPB comparator value for a breakpoint at `address`.
uint32_t fpb_comparator(uint32_t address);
// Masked low address bits for a watchpoint of `size` bytes: the smallest m
// with 2^m >= size, or 16 when m would exceed 15.
uint32_t dwt_mask_bits(uint32_t size);
// DWT_FUNCTION value for an access kind.
uint32_t dwt_function(uint32_t access);

// Empties the lists and forgets what is armed (each connect, and tests): the
// next disarming clears every comparator.
void reset_breakpoints();

} // namespace probedrv
