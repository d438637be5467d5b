#pragma once
// The bench's test-control functions, resolved from a loaded bench library.
// Loaded from the file the driver loads as its adapter library, it is the
// same module, one bench for both; this reference keeps it alive across the
// driver's unbinds.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/library.h"
#include "sim/probesim_api.h"

class BenchControl {
  public:
    explicit BenchControl(const std::string& library);

    // Loaded, with every function found.
    explicit operator bool() const { return ok_; }

    plat::Library lib;
    probesim_configure_fn configure = nullptr;
    probesim_set_faults_fn set_faults = nullptr;
    probesim_get_counters_fn get_counters = nullptr;
    probesim_reset_counters_fn reset_counters = nullptr;
    probesim_flash_erases_fn flash_erases = nullptr;
    probesim_advance_us_fn advance_us = nullptr;
    probesim_peek_fn peek = nullptr;
    probesim_poke_fn poke = nullptr;
    probesim_load_binary_fn load_binary = nullptr;
    probesim_read_reg_fn read_reg = nullptr;
    probesim_write_reg_fn write_reg = nullptr;
    probesim_get_core_status_fn core_status = nullptr;
    probesim_target_reset_fn target_reset = nullptr;

    // Target memory and registers as the bench holds them, past the driver
    // and its caches.
    uint32_t peek32(uint32_t address) const;
    uint16_t peek16(uint32_t address) const;
    std::vector<uint8_t> peek_bytes(uint32_t address, uint32_t length) const;
    uint32_t reg(uint32_t selector) const;
    probesim_core_status status() const;
    probesim_counters counters() const;

  private:
    bool ok_ = false;
};
