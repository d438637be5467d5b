#pragma once
// The link to the core: the bottom of the Cortex-M core, below breakpoints,
// memory, run control and the operation table (cortex_m.h), and what the
// flash algorithm runner uses to drive the core. It knows the debug registers
// and the register block, nothing above them.
//
// Every exchange runs under target_lock (TargetGuard), so exchanges of
// different threads never interleave; the waiting loops release it between
// polls. A failed exchange while connected leaves the link unusable: the
// caller that sees it calls core_link_lost, which closes the link, puts the
// core back to CORE_IDLE and records error 6.
#include <cstdint>

#include "probedrv/base/core_ops.h"

namespace probedrv {

struct cmdset_desc;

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

// The core is bound and connected (halted or running).
bool core_connected();
// The core is bound to a command set (idle, halted or running).
bool core_bound();
// The command set the core is bound to (null before core_init).
const cmdset_desc* core_cmdset();

// Flushes what is queued and receives `answer_bytes` (nothing when 0).
int core_exchange(uint32_t answer_bytes);
// Ends a session whose link failed: closes the link, CORE_IDLE with halt
// reason 0, error 6 recorded. Does nothing when the core is not connected.
void core_link_lost();

// Queues a 32-bit write of a debug register through the core's command set.
void queue_debug_write(uint32_t address, uint32_t value);
// Queues the write of core register `selector` (DCRDR, then DCRSR with
// REGWnR), flushing first when the command queue lacks room; false when that
// flush failed.
bool queue_register_write(const cmdset_desc& cs, uint32_t selector, uint32_t value);
// One exchange: DHCSR into `value`. 0 when the flush or receive failed.
int read_dhcsr(const cmdset_desc& cs, uint32_t* value);
// One exchange: a halt request. 0 when the flush failed.
int halt_core(const cmdset_desc& cs);

// The core registers transferred, in register block order (word 19 holds
// selector 20).
constexpr uint32_t REG_SELECTOR_COUNT = 20;
extern const uint8_t reg_selectors[REG_SELECTOR_COUNT];

// How read_core_regs reads DHCSR: by a single-word command, or through the
// MEM-AP's banked data register when the command queued last is a
// single-word access to DHCSR, which left the MEM-AP on the debug registers.
enum class dhcsr_read { command, banked };
// One exchange: DHCSR into `dhcsr` (when not null), then all 20 registers
// into core_state().regs, through the banked data registers of the debug
// register block. The registers are the core's only when DHCSR shows
// S_HALT. Records error 6 on failure.
int read_core_regs(uint32_t* dhcsr = nullptr, dhcsr_read how = dhcsr_read::command);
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

} // namespace probedrv
