#pragma once
// Test-control functions of the simulated probe (probesim), exported beside
// the eight adapter entry points of usblink/adapter_entry.h. Link against
// probesim, or resolve these names from the loaded library (the typedefs
// below) when it stands in for the adapter library under another file name.
//
// Every function takes the simulator's lock, so it may be called from any
// thread, also while another thread is inside an adapter entry point.
#include "usblink/adapter_entry.h"

#include <cstdint>

extern "C" {

// The eight adapter entry points, for linking against probesim directly.
int32_t adapter_connect(uint32_t reserved, adapter_handle_t* handle);
int32_t adapter_disconnect(adapter_handle_t handle);
int32_t adapter_read(adapter_handle_t handle, void* buffer, uint32_t count, uint32_t* received);
int32_t adapter_write(adapter_handle_t handle, const void* buffer, uint32_t count,
                      uint32_t* written);
int32_t adapter_setTimeouts(adapter_handle_t handle, uint32_t write_ms, uint32_t read_ms);
int32_t adapter_flushBulkBuffer(adapter_handle_t handle, uint32_t first, uint32_t second);
int32_t adapter_getBulkStatus(adapter_handle_t handle, uint32_t* word0, uint32_t* word1);
int32_t adapter_getInfo(adapter_handle_t handle, uint32_t* capacity, uint32_t* second);

// Counters since the last reset (probesim_reset or probesim_reset_counters).
struct probesim_counters {
    uint64_t bulk_writes;    // adapter_write calls that delivered bytes
    uint64_t bulk_reads;     // adapter_read calls that delivered bytes
    uint64_t bytes_out;      // host to probe
    uint64_t bytes_in;       // probe to host
    uint64_t status_polls;   // adapter_getBulkStatus calls answered
    uint64_t flush_requests; // adapter_flushBulkBuffer calls answered
    uint64_t read_timeouts;  // adapter_read calls that found no answer bytes
    uint64_t commands;       // probe commands executed
    uint64_t unknown_bytes;  // bytes skipped as unknown opcodes
    uint64_t swd_transfers;  // SWD transfers the commands cost
    uint64_t bus_faults;     // probe accesses the target bus refused
    uint64_t instructions;   // instructions the core executed
    uint64_t modelled_us;    // modelled time, microseconds
};

// Snapshot of the emulated core.
struct probesim_core_status {
    uint32_t halted; // 1 in debug state
    uint32_t lockup; // 1 when locked up (fault in a fault handler)
    uint32_t pc;     // the current (or debug return) address
    uint32_t dfsr;   // DFSR: why the core last halted
    uint32_t dhcsr;  // DHCSR as the debugger would read it (sticky bits kept)
};

// Power-on reset of the whole bench with the given board ("lm3s811",
// "lm3s6965", "tm4c123gh6pm", "tm4c1294ncpdt"; null: PROBESIM_BOARD or
// "lm3s6965"), the fault list of PROBESIM_FAULTS and the flash file of
// PROBESIM_FLASH_FILE (flash erased when there is none). 1 on success, 0 for an unknown board (nothing
// changed).
int32_t probesim_configure(const char* board);
// Back to what the environment says: like probesim_configure(null), but an
// unknown board or a bad fault list in the environment leave the probe absent
// (and return 0).
int32_t probesim_reset(void);
// Replaces the active fault list (syntax in sim/README.md; "" clears it).
// 0 on a syntax error, leaving the active list unchanged.
int32_t probesim_set_faults(const char* list);
// Sets the flash file and loads it (erased flash when the file does not
// exist yet); null or "" sets none and keeps the flash contents. A power-on
// reset follows. 0 when the file has the wrong size (it is then not used).
int32_t probesim_set_flash_file(const char* path);
// Writes the flash contents to the flash file now. 0 when none is set or the
// write failed.
int32_t probesim_save_flash(void);
// Name of the active board.
const char* probesim_board(void);

// A board the bench can emulate, for listing.
struct probesim_board_info {
    const char* name;
    const char* core;    // "Cortex-M3" or "Cortex-M4F"
    uint32_t flash_size; // bytes, at address 0
    uint32_t sram_size;  // bytes, at 0x20000000
};
// The `index`-th board; 0 past the last.
int32_t probesim_board_at(uint32_t index, probesim_board_info* out);

void probesim_get_counters(probesim_counters* out);
void probesim_reset_counters(void);
// Times the erase sector holding `address` (1 KB; 16 KB on the TM4C129) was
// erased (by a sector or a mass erase) since the counters were reset.
uint32_t probesim_flash_erases(uint32_t address);
// Lets modelled time pass (the core runs if it is running).
void probesim_advance_us(uint64_t us);

// Target memory seen by the core, bypassing the probe: flash, SRAM and the
// memory-mapped registers. Poke writes flash directly (as if programmed).
// 1 when every byte was accessible.
int32_t probesim_peek(uint32_t address, void* buffer, uint32_t length);
int32_t probesim_poke(uint32_t address, const void* buffer, uint32_t length);
// Pokes a raw binary file at the address. 1 on success.
int32_t probesim_load_binary(const char* path, uint32_t address);

// Core registers by the DCRSR selector (0-12 R0-R12, 13 SP, 14 LR, 15 PC,
// 16 xPSR, 17 MSP, 18 PSP, 20 CONTROL/FAULTMASK/BASEPRI/PRIMASK, and on
// Cortex-M4F 33 FPSCR, 64-95 S0-S31). 0 for any other selector.
int32_t probesim_read_reg(uint32_t selector, uint32_t* value);
int32_t probesim_write_reg(uint32_t selector, uint32_t value);
void probesim_get_core_status(probesim_core_status* out);
// Debugger-style run control without the probe: halt, resume, reset (0 core
// reset, 1 system reset; vector catch as DEMCR says).
void probesim_halt(void);
void probesim_resume(void);
void probesim_target_reset(uint32_t system);
// Writes "mark <text>" into the call log (PROBESIM_CALL_LOG), so that the log
// shows which step of a run made which calls; nothing without a log.
void probesim_mark(const char* text);

typedef int32_t (*probesim_configure_fn)(const char*);
typedef int32_t (*probesim_reset_fn)(void);
typedef int32_t (*probesim_set_faults_fn)(const char*);
typedef int32_t (*probesim_set_flash_file_fn)(const char*);
typedef int32_t (*probesim_save_flash_fn)(void);
typedef const char* (*probesim_board_fn)(void);
typedef int32_t (*probesim_board_at_fn)(uint32_t, probesim_board_info*);
typedef void (*probesim_get_counters_fn)(probesim_counters*);
typedef uint32_t (*probesim_flash_erases_fn)(uint32_t);
typedef void (*probesim_reset_counters_fn)(void);
typedef void (*probesim_advance_us_fn)(uint64_t);
typedef int32_t (*probesim_peek_fn)(uint32_t, void*, uint32_t);
typedef int32_t (*probesim_poke_fn)(uint32_t, const void*, uint32_t);
typedef int32_t (*probesim_load_binary_fn)(const char*, uint32_t);
typedef int32_t (*probesim_read_reg_fn)(uint32_t, uint32_t*);
typedef int32_t (*probesim_write_reg_fn)(uint32_t, uint32_t);
typedef void (*probesim_get_core_status_fn)(probesim_core_status*);
typedef void (*probesim_halt_fn)(void);
typedef void (*probesim_resume_fn)(void);
typedef void (*probesim_target_reset_fn)(uint32_t);
typedef void (*probesim_mark_fn)(const char*);
}
