/*
 * Looks up the bench's control functions by name in a loaded library and wraps the reading ones so
 * that they return values. The constructor fills the function pointers once and sums up the result
 * in ok_. Test the object as a bool before any other use, because the wrappers call through the
 * pointers without checking them.
 */
#include "tests/common/bench_control.h"

BenchControl::BenchControl(const std::string& library) : lib(library.c_str()) {
    configure = lib.function<probesim_configure_fn>("probesim_configure");
    set_faults = lib.function<probesim_set_faults_fn>("probesim_set_faults");
    get_counters = lib.function<probesim_get_counters_fn>("probesim_get_counters");
    reset_counters = lib.function<probesim_reset_counters_fn>("probesim_reset_counters");
    advance_us = lib.function<probesim_advance_us_fn>("probesim_advance_us");
    flash_erases = lib.function<probesim_flash_erases_fn>("probesim_flash_erases");
    peek = lib.function<probesim_peek_fn>("probesim_peek");
    poke = lib.function<probesim_poke_fn>("probesim_poke");
    load_binary = lib.function<probesim_load_binary_fn>("probesim_load_binary");
    read_reg = lib.function<probesim_read_reg_fn>("probesim_read_reg");
    write_reg = lib.function<probesim_write_reg_fn>("probesim_write_reg");
    core_status = lib.function<probesim_get_core_status_fn>("probesim_get_core_status");
    target_reset = lib.function<probesim_target_reset_fn>("probesim_target_reset");
    // A single missing function makes the whole object false, so a new pointer has to be added to
    // this list as well as looked up above.
    ok_ = lib && configure && set_faults && get_counters && reset_counters && advance_us && flash_erases &&
          peek &&
          poke && load_binary && read_reg && write_reg && core_status && target_reset;
}

uint32_t BenchControl::peek32(uint32_t address) const {
    // Starts at zero, so a call that writes nothing reads as 0; the wrappers drop the call's own
    // result.
    uint32_t v = 0;
    peek(address, &v, 4);
    return v;
}

uint16_t BenchControl::peek16(uint32_t address) const {
    uint16_t v = 0;
    peek(address, &v, 2);
    return v;
}

std::vector<uint8_t> BenchControl::peek_bytes(uint32_t address, uint32_t length) const {
    std::vector<uint8_t> out(length);
    peek(address, out.data(), length);
    return out;
}

uint32_t BenchControl::reg(uint32_t selector) const {
    uint32_t v = 0;
    read_reg(selector, &v);
    return v;
}

probesim_core_status BenchControl::status() const {
    // Cleared first, so fields the bench does not fill read as zero.
    probesim_core_status s{};
    core_status(&s);
    return s;
}

probesim_counters BenchControl::counters() const {
    probesim_counters c{};
    get_counters(&c);
    return c;
}
