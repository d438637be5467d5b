#pragma once
// The Cortex-M engine driven through its core_ops table against the bench,
// in a driver folder of its own with the bench as the adapter library
// (tests/common/bench_driver_dir.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "probedrv/base/core_ops.h"
#include "sim/probesim_api.h"
#include "tests/common/bench_boards.h"
#include "tests/common/bench_control.h"
#include "tests/common/bench_driver_dir.h"

using namespace probedrv;

namespace bench {

// The boards the engine runs on.
inline constexpr bench_board BOARDS[] = {
    bench_board_named("lm3s6965"),
    bench_board_named("tm4c123gh6pm"),
    bench_board_named("tm4c1294ncpdt"),
};

// One driver folder and one loaded bench for the whole test program.
struct EngineBenchFolder {
    BenchDriverDir folder{"engine_bench"};
    BenchControl control{folder.adapter_path()};

    static EngineBenchFolder& instance();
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
class EngineBench : public ::testing::TestWithParam<bench_board> {
  protected:
    EngineBenchFolder& bench_ = EngineBenchFolder::instance();
    BenchControl& sim = bench_.control;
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
std::string board_name(const ::testing::TestParamInfo<bench_board>& info);

} // namespace bench
