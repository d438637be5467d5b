/*
 * Supplies complete core, flash and register-view operation tables whose entries do no work and
 * mostly report failure with 0. Every slot holds a real function, so a call through one of these
 * tables never meets a null pointer. The functions keep no state and send nothing to a probe.
 * Signatures decide the sharing: one function fills several slots where parameters and result
 * agree.
 */
#include "probedrv/engine/unbound_ops.h"

#include <cstring>

namespace probedrv {

namespace {

int fail() {
    return 0;
}
uint32_t zero() {
    return 0;
}
void nothing() {}

int core_init_unbound(const device_desc*, target_settings*) {
    return 0;
}
int disconnect_unbound(uint32_t) {
    return 0;
}
uint32_t read_reg_unbound(uint32_t) {
    return 0;
}
int write_reg_unbound(uint32_t, uint32_t) {
    return 0;
}
// Leaves the caller's array untouched, unlike the memory read below.
int read_all_unbound(uint32_t*) {
    return 0;
}
int write_all_unbound(const uint32_t*) {
    return 0;
}
int write_mem_unbound(uint32_t, const uint8_t*, uint32_t) {
    return 0;
}
int read_mem_unbound(uint32_t, uint8_t* destination, uint32_t length) {
    // Callers show the buffer whatever the result; never leave it stale.
    if (destination && length) std::memset(destination, 0, length);
    return 0;
}
// The result is a find code and not a success flag, so a plain 0 is not used here.
int bp_find_unbound(uint32_t) {
    return BP_IMPOSSIBLE;
}
int bp_set_unbound(uint32_t) {
    return 0;
}
void bp_clear_unbound(uint32_t) {}
int wp_unbound(const watchpoint*) {
    return 0;
}
void wp_clear_unbound(const watchpoint*) {}
int run_to_unbound(uint32_t) {
    return 0;
}

int flash_init_unbound(const device_desc*, target_settings*, const char*) {
    return 0;
}
int erase_sectors_unbound(const uint32_t*, uint32_t, const flash_progress*) {
    return 0;
}
int erase_range_unbound(uint32_t, uint32_t, const flash_progress*) {
    return 0;
}
int erase_chip_unbound(const flash_progress*) {
    return 0;
}
int program_unbound(uint32_t, const uint8_t*, uint32_t, const flash_progress*) {
    return 0;
}
int read_description_unbound(flash_device*, const char*) {
    return 0;
}

int format_unbound(uint32_t, void*, char* text_out) {
    // Needs room for two bytes, the question mark and its terminator.
    if (text_out) std::strcpy(text_out, "?");
    return 0;
}
int set_unbound(uint32_t, uint32_t) {
    return 0;
}
int get_unbound(uint32_t, uint32_t*) {
    return 0;
}
const void* no_table() {
    return nullptr;
}

} // namespace

// The initialisers are positional and must follow the field order of core_ops. Several slots share
// a signature, so a swapped pair would still compile. Counting from 0, slots 8 and 9 are the raw
// write and read, and slots 20 to 25 are run control.
const core_ops UNBOUND_CORE_OPS = {
    core_init_unbound,
    fail,
    disconnect_unbound,
    fail,
    read_reg_unbound,
    write_reg_unbound,
    read_all_unbound,
    write_all_unbound,
    write_mem_unbound,
    read_mem_unbound,
    read_mem_unbound,
    write_mem_unbound,
    bp_find_unbound,
    bp_set_unbound,
    bp_clear_unbound,
    nothing,
    wp_unbound,
    wp_unbound,
    wp_clear_unbound,
    nothing,
    fail,
    fail,
    fail,
    fail,
    run_to_unbound,
    zero,
    zero,
};

const flash_ops UNBOUND_FLASH_OPS = {
    flash_init_unbound,
    fail,
    nothing,
    nothing,
    erase_sectors_unbound,
    erase_range_unbound,
    erase_chip_unbound,
    program_unbound,
    program_unbound,
    read_description_unbound,
};

// The last two slots return a null table, so their callers have to test the result.
const regview_ops UNBOUND_REGVIEW_OPS = {
    format_unbound, set_unbound, get_unbound, zero, zero, no_table, no_table,
};

} // namespace probedrv
