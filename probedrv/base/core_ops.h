#pragma once
// The operation table of a core architecture: one plain struct of function
// pointers in fixed slot order, chosen through the core registry table.
// Operations return 1 for success and 0 for failure unless stated.
#include <cstddef>
#include <cstdint>

namespace probedrv {

struct device_desc;
struct target_settings;

// Register block of the core: 0-15 R0-R15, 16 xPSR, 17 MSP, 18 PSP, 19 the
// CONTROL/FAULTMASK/BASEPRI/PRIMASK word (core register selector 20), 20-21
// always 0. Words 0-18 are also the DCRSR selectors of their registers.
constexpr size_t CORE_REG_COUNT = 22;
constexpr uint32_t CORE_REG_R0 = 0;
constexpr uint32_t CORE_REG_R9 = 9; // the static base of position-independent data
constexpr uint32_t CORE_REG_SP = 13;
constexpr uint32_t CORE_REG_LR = 14;
constexpr uint32_t CORE_REG_PC = 15;
constexpr uint32_t CORE_REG_XPSR = 16;
constexpr uint32_t CORE_REG_MSP = 17;
constexpr uint32_t CORE_REG_PSP = 18;
// CONTROL 31-24, FAULTMASK 23-16, BASEPRI 15-8, PRIMASK 7-0.
constexpr uint32_t CORE_REG_SPECIAL = 19;
// DCRSR selector of the word CORE_REG_SPECIAL.
constexpr uint32_t CORE_SELECTOR_SPECIAL = 20;

// A data watchpoint as the host hands it over.
struct watchpoint {
    uint32_t address;
    uint32_t size;   // bytes
    uint32_t access; // 0 read, 1 write, 2 read or write
};

// Results of core_bp_find.
constexpr int BP_NONE = 0;
constexpr int BP_PRESENT = 1;
constexpr int BP_IMPOSSIBLE = 2;

struct core_ops {
    // 0: binds the core to the device and settings; state becomes CORE_IDLE.
    int (*core_init)(const device_desc* device, target_settings* settings);
    // 1: opens the link and leaves the core halted in the reset-vector catch.
    int (*core_connect)();
    // 2: halts, optionally resets, closes the link; state becomes CORE_IDLE.
    int (*core_disconnect)(uint32_t reset_first);
    // 3
    int (*core_reset)();
    // 4: cached value of one register; 0 when not halted or unknown.
    uint32_t (*core_read_reg)(uint32_t selector);
    // 5
    int (*core_write_reg)(uint32_t selector, uint32_t value);
    // 6: copies CORE_REG_COUNT words into `block`.
    int (*core_read_all_regs)(uint32_t* block);
    // 7: writes the registers from a block of CORE_REG_COUNT words.
    int (*core_write_all_regs)(const uint32_t* block);
    // 8-11: target memory; the raw pair ignores state and memory map.
    int (*core_write_mem_raw)(uint32_t address, const uint8_t* source, uint32_t length);
    int (*core_read_mem_raw)(uint32_t address, uint8_t* destination, uint32_t length);
    int (*core_read_mem)(uint32_t address, uint8_t* destination, uint32_t length);
    int (*core_write_mem)(uint32_t address, const uint8_t* source, uint32_t length);
    // 12: BP_NONE, BP_PRESENT or BP_IMPOSSIBLE.
    int (*core_bp_find)(uint32_t address);
    // 13-15
    int (*core_bp_set)(uint32_t address);
    void (*core_bp_clear)(uint32_t address);
    void (*core_bp_clear_all)();
    // 16-19
    int (*core_wp_find)(const watchpoint* wp);
    int (*core_wp_set)(const watchpoint* wp);
    void (*core_wp_clear)(const watchpoint* wp);
    void (*core_wp_clear_all)();
    // 20-24: run control.
    int (*core_step)();
    int (*core_run)();
    int (*core_halt)();
    int (*core_run_wait)();
    int (*core_run_to)(uint32_t address);
    // 25: the core_state.state word.
    uint32_t (*core_poll)();
    // 26: core_state.halt_reason.
    uint32_t (*core_get_halt_reason)();
};

static_assert(sizeof(core_ops) == 27 * sizeof(void (*)()));

} // namespace probedrv
