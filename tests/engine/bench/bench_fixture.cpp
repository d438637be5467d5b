/*
 * Puts the engine and the simulated target into a known state around a test, and wraps loading,
 * connecting, running and traffic counting in checked helpers. SetUp checks the shared folder and
 * adapter library, then restart builds the rest in order: board, driver folder, settings, device,
 * core. TearDown clears faults and driver state for the next test, while the folder and library
 * live on in one static object.
 */
#include "tests/engine/bench/bench_fixture.h"

#include "platform/fs.h"
#include "probedrv/config/global_config.h"
#include "probedrv/engine/adapter.h"
#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"
#include "probedrv/engine/core_link.h"
#include "probedrv/engine/cortex_m.h"
#include "probedrv/engine/run_control.h"
#include "probedrv/base/errors.h"
#include "probedrv/engine/transport.h"
#include "probedrv/engine/transport_testing.h"
#include "tests/common/driver_state.h"

using namespace probedrv;

namespace bench {

EngineBenchFolder& EngineBenchFolder::instance() {
    static EngineBenchFolder b;
    return b;
}

void EngineBench::SetUp() {
    ASSERT_EQ(bench_.folder.error(), "");
    ASSERT_TRUE(sim) << plat::last_library_error();
    restart();
}

// A failed ASSERT returns from this function alone, so a caller that goes on afterwards has to
// check HasFatalFailure first.
void EngineBench::restart() {
    sim.set_faults("");
    reset_driver_state();
    ASSERT_EQ(sim.configure(GetParam().board), 1);
    ASSERT_EQ(set_driver_dir(bench_.folder.driver_path().c_str()), 1);
    init_settings();
    ASSERT_EQ(last_error(), 0) << global_config_path();
    ASSERT_EQ(select_device(GetParam().device), 1);
    core = current_core();
    ASSERT_EQ(core, &CORTEX_M_CORE_OPS);
    ASSERT_EQ(core->core_init(current_device(), &current_settings()), 1);
    ASSERT_EQ(core_state().state, CORE_IDLE);
}

void EngineBench::TearDown() {
    sim.set_faults("");
    reset_driver_state();
}

void EngineBench::load_program(const char* bin) {
    ASSERT_EQ(sim.load_binary(bin, 0), 1) << bin;
    sim.target_reset(1);
}

void EngineBench::connect() {
    ASSERT_EQ(core->core_connect(), 1) << "error " << last_error();
    ASSERT_EQ(core->core_poll(), CORE_HALTED);
    ASSERT_NE(link_handle(), 0u);
}

void EngineBench::run_to(uint32_t address) {
    ASSERT_EQ(core->core_run_to(address), 1) << "error " << last_error();
    ASSERT_EQ(core->core_read_reg(15), address);
}

void EngineBench::start_counting() {
    sim.get_counters(&start_);
}

traffic EngineBench::counted() const {
    probesim_counters now{};
    sim.get_counters(&now);
    // The bench counters keep running, so traffic is the difference from the snapshot
    // start_counting took.
    return traffic{now.bulk_writes - start_.bulk_writes, now.bulk_reads - start_.bulk_reads,
                   now.bytes_out - start_.bytes_out, now.bytes_in - start_.bytes_in};
}

std::string board_name(const ::testing::TestParamInfo<bench_board>& info) {
    return info.param.board;
}

} // namespace bench
