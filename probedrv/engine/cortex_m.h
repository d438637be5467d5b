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

namespace probedrv {

// The table bound in the core registry for "Cortex-M3" and "Cortex-M4".
extern const core_ops CORTEX_M_CORE_OPS;

// Slots 0-7 and 26 (memory: mem_access.h, breakpoints: breakpoints.h, run
// control: run_control.h).
int core_init(const device_desc* device, target_settings* settings);
int core_connect();
int core_disconnect(uint32_t reset_first);
int core_reset();
uint32_t core_read_reg(uint32_t selector);
int core_write_reg(uint32_t selector, uint32_t value);
int core_read_all_regs(uint32_t* block);
int core_write_all_regs(const uint32_t* block);
uint32_t core_get_halt_reason();

// Number of DHCSR reads after a reset request before the reset counts as
// timed out (1 ms apart).
constexpr uint32_t RESET_WAIT_READS = 1002;

} // namespace probedrv
