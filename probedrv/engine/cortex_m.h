#pragma once
// The Cortex-M core driver: the core_ops table bound for Armv7-M cores
// through the Stellaris probe, and the procedures behind it. It speaks to the
// core only through the debug registers, with the probe's 32-bit memory
// commands, queued in batches: an operation queues what it needs, flushes
// once and reads back only what it must. The probe executes the queue in
// order, far slower than the core completes each request, so register
// transfers and step requests are not confirmed by polling.
//
// Every operation of the table runs under target_lock, so exchanges of
// different threads never interleave and the core state, the breakpoint
// lists and the read cache change from one thread at a time; the waiting
// loops of core_run_wait and core_run_to release it between polls.
//
// A failed exchange while connected leaves the link unusable (the transport
// refuses everything until it is opened again). The operation that sees it
// then closes the link: the core goes back to CORE_IDLE and error 6 is
// recorded, so the host ends the debug run instead of talking to a dead link.
#include "probedrv/base/core_ops.h"

#include <cstdint>

// The table bound in the core registry for "Cortex-M3" and "Cortex-M4".
extern const core_ops CORTEX_M_CORE_OPS;

// Slots 0-7 and 20-26 (memory: mem_access.h, breakpoints: breakpoints.h).
int core_init(const device_desc* device, target_settings* settings);
int core_connect();
int core_disconnect(uint32_t reset_first);
int core_reset();
uint32_t core_read_reg(uint32_t selector);
int core_write_reg(uint32_t selector, uint32_t value);
int core_read_all_regs(uint32_t* block);
int core_write_all_regs(const uint32_t* block);
int core_step();
int core_run();
int core_halt();
int core_run_wait();
int core_run_to(uint32_t address);
uint32_t core_poll();
uint32_t core_get_halt_reason();

// Number of DHCSR reads after a reset request before the reset counts as
// timed out (1 ms apart).
constexpr uint32_t RESET_WAIT_READS = 1002;

// The core registers transferred, in register block order (word 19 holds
// selector 20).
constexpr uint32_t REG_SELECTOR_COUNT = 20;
extern const uint8_t reg_selectors[REG_SELECTOR_COUNT];

// One exchange: DHCSR into `value`. 0 when the flush or receive failed.
int read_dhcsr(uint32_t* value);
// One exchange: all 20 registers into core_state().regs. Records error 6 on
// failure.
int read_core_regs();
// Queues and flushes the writes of all 20 registers from a register block.
// Records error 6 on failure.
int write_core_regs(const uint32_t* block);
// The core's registers changed behind the register cache (a flash algorithm
// ran, or its loader set r9 and the stack pointer): the next register read
// fetches them afresh.
void core_regs_changed();
// Re-reads the registers when they changed behind the cache (one exchange);
// 0 when that exchange failed (error 6 recorded, the link closed).
int core_fresh_regs();
// Bookkeeping after every transition into the halted state: disarms the
// breakpoints, re-reads the registers (one exchange) and trims the read
// cache. 0 in CORE_IDLE or when the exchange failed.
int core_sync_halted();

// The core is bound and connected (halted or running).
bool core_connected();
// The core is bound to a command set (idle, halted or running).
bool core_bound();

// Flushes what is queued and receives `answer_bytes` (nothing when 0).
int core_exchange(uint32_t answer_bytes);
// Ends a session whose link failed: closes the link, CORE_IDLE with halt
// reason 0, error 6 recorded. Does nothing when the core is not connected.
void core_link_lost();

// Holds target_lock. Every operation takes it through this guard; the
// waiting loops give way between their polls to a thread waiting here.
class TargetGuard {
  public:
    TargetGuard();
    ~TargetGuard();
    TargetGuard(const TargetGuard&) = delete;
    TargetGuard& operator=(const TargetGuard&) = delete;
};
// Called by a waiting loop with target_lock released: when a request waits
// for the lock, pauses long enough for it to get in.
void give_way_to_requests();

// Back to the state at load: core unbound, breakpoint lists and read cache
// emptied, link closed (tests).
void reset_cortex_m();
