#pragma once
// Run control of the Cortex-M core (slots 20-25 of core_ops): step, run,
// halt, the two waiting loops and the poll, above the link to the core, the
// breakpoints and the read cache. Every entry into the halted state runs
// core_sync_halted.
#include <cstdint>

#include "probedrv/engine/core_link.h"

namespace probedrv {

int core_step();
int core_run();
int core_halt();
int core_run_wait();
int core_run_to(uint32_t address);
uint32_t core_poll();

// Bookkeeping after every transition into the halted state: disarms the
// breakpoints, re-reads DHCSR (into `dhcsr` when not null; `how` as
// read_core_regs takes it, banked only when disarming queues nothing) and the
// registers in one exchange, and trims the read cache. 0 in CORE_IDLE or when
// the exchange failed (the link is closed).
int core_sync_halted(uint32_t* dhcsr = nullptr, dhcsr_read how = dhcsr_read::command);

} // namespace probedrv
