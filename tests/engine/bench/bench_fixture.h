#pragma once
// The Cortex-M engine driven through its core_ops table against the bench:
// probesim copied into a driver directory of its own under the adapter
// library's file name, beside the build tree's stamped global configuration,
// so the driver selects the device from the toolkit and loads the bench the
// way it loads the real adapter library.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/library.h"
#include "probedrv/base/core_ops.h"
#include "sim/probesim_api.h"
#include "tests/common/temp_dir.h"

using namespace probedrv;

namespace bench {

// A bench board and the device file that describes it.
struct board_case {
    const char* board;  // probesim board name
    const char* device; // toolkit device name
};

inline constexpr board_case BOARDS[] = {
    {"lm3s6965", "LM3S6965"},
    {"tm4c123gh6pm", "TM4C123GH6PM"},
};

// The bench's test-control functions, from the same loaded module the driver
// binds (the extra reference keeps the bench alive across the driver's
// unbinds).
struct BenchControl {
    TempDir folder{"engine_bench"}; // outlives the library loaded from it
    plat::Library lib;
    std::string dir;
    probesim_configure_fn configure;
    probesim_set_faults_fn set_faults;
    probesim_get_counters_fn get_counters;
    probesim_reset_counters_fn reset_counters;
    probesim_advance_us_fn advance_us;
    probesim_peek_fn peek;
    probesim_poke_fn poke;
    probesim_load_binary_fn load_binary;
    probesim_read_reg_fn read_reg;
    probesim_write_reg_fn write_reg;
    probesim_get_core_status_fn core_status;
    probesim_target_reset_fn target_reset;

    static BenchControl& instance();

    // What the driver passes as its own path: a file in the driver directory.
    std::string host_path() const;
    uint32_t peek32(uint32_t address) const;
    uint16_t peek16(uint32_t address) const;
    std::vector<uint8_t> peek_bytes(uint32_t address, uint32_t length) const;
    uint32_t reg(uint32_t selector) const;
    probesim_core_status status() const;

  private:
    BenchControl();
};

// Bench traffic between two points of a test.
struct traffic {
    uint64_t writes;    // bulk writes
    uint64_t reads;     // bulk reads that delivered bytes
    uint64_t bytes_out; // host to probe
    uint64_t bytes_in;  // probe to host
};

// A connected-ready engine on one board with one target program in flash:
// context initialised from the stamped configuration, the device selected,
// the core bound with core_init (not yet connected).
class EngineBench : public ::testing::TestWithParam<board_case> {
  protected:
    BenchControl& sim = BenchControl::instance();
    const core_ops* core = nullptr;

    void SetUp() override;
    void TearDown() override;

    // Back to the state after SetUp: bench powered on again with the board,
    // engine state dropped, context rebuilt and the core bound.
    void restart();

    // Loads a target program's flash image (probesim_programs::<name>::BIN)
    // and lets the target start it from reset.
    void load_program(const char* bin);
    // Connects and checks the core ends halted.
    void connect();
    // Runs the core until its halt at `address` with a temporary breakpoint.
    void run_to(uint32_t address);

    void start_counting();
    traffic counted() const;

  private:
    probesim_counters start_{};
};

// "lm3s6965" style names for parameterised test names.
std::string board_name(const ::testing::TestParamInfo<board_case>& info);

} // namespace bench
