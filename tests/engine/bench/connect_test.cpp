// Connect, reset and disconnect of the Cortex-M engine on the bench.
#include "probedrv/config/device_desc.h"
#include "probedrv/engine/context.h"
#include "probedrv/engine/core_link.h"
#include "probedrv/engine/cortex_m.h"
#include "probedrv/engine/run_control.h"
#include "probedrv/base/errors.h"
#include "probedrv/engine/transport.h"
#include "probedrv/engine/transport_testing.h"
#include "probesim_programs.h"
#include "tests/engine/bench/bench_fixture.h"

using namespace probedrv;

namespace {

using namespace probesim_programs;
using bench::EngineBench;

class Connect : public EngineBench {
  protected:
    void SetUp() override {
        EngineBench::SetUp();
        if (HasFatalFailure()) return;
        load_program(counter::BIN);
    }
};

TEST_P(Connect, EndsHaltedInTheResetVectorCatch) {
    connect();
    EXPECT_EQ(core->core_get_halt_reason(), HALT_RESET);
    EXPECT_EQ(core->core_read_reg(15), counter::reset_handler);
    EXPECT_EQ(sim.status().halted, 1u);
    EXPECT_EQ(sim.status().pc, counter::reset_handler);
    EXPECT_EQ(last_error(), 0);
    // The debug domain is on, the FPB enabled, only TRCENA left in DEMCR.
    EXPECT_EQ(sim.peek32(0xE000EDFC), 0x01000000u);
    EXPECT_EQ(sim.peek32(0xE0002000) & 1u, 1u);
}

// The connect: the identity read, the reset request with the first halt
// poll, then the register read; a reset: its request with the first poll,
// then the register read.
TEST_P(Connect, ConnectAndResetTakeThreeAndTwoExchanges) {
    start_counting();
    connect();
    EXPECT_EQ(counted().writes, 3u);
    EXPECT_EQ(counted().reads, 3u);
    start_counting();
    ASSERT_EQ(core->core_reset(), 1);
    EXPECT_EQ(counted().writes, 2u);
    EXPECT_EQ(counted().reads, 2u);
    EXPECT_EQ(core->core_read_reg(15), counter::reset_handler);
}

// A reset keeps the FPB and DWT: comparators another tool left enabled would
// stop this session's program. The connect clears every one of them.
TEST_P(Connect, ClearsComparatorsAnotherToolLeftEnabled) {
    constexpr uint32_t FP_COMP5 = 0xE000201C;
    constexpr uint32_t DWT_FUNCTION3 = 0xE0001058;
    const uint32_t comparator = 0x40000101, function = 7;
    ASSERT_EQ(sim.poke(FP_COMP5, &comparator, 4), 1);
    ASSERT_EQ(sim.poke(DWT_FUNCTION3, &function, 4), 1);
    ASSERT_EQ(sim.peek32(FP_COMP5), comparator);
    connect();
    EXPECT_EQ(sim.peek32(FP_COMP5), 0u);
    EXPECT_EQ(sim.peek32(DWT_FUNCTION3) & 0xFu, 0u);
}

TEST_P(Connect, SecondConnectSendsNothing) {
    connect();
    start_counting();
    EXPECT_EQ(core->core_connect(), 1);
    EXPECT_EQ(counted().writes, 0u);
    EXPECT_EQ(counted().reads, 0u);
}

TEST_P(Connect, WrongIdentityIsDeviceNotFoundAndClosesTheLink) {
    ASSERT_EQ(sim.set_faults("idcode"), 1);
    EXPECT_EQ(core->core_connect(), 0);
    EXPECT_EQ(last_error(), ERR_DEVICE_NOT_FOUND);
    EXPECT_EQ(link_handle(), 0u);
    EXPECT_EQ(core->core_poll(), CORE_IDLE);
    EXPECT_EQ(core->core_read_reg(15), 0u);
}

TEST_P(Connect, MissingProbeIsAdapterNotFound) {
    ASSERT_EQ(sim.set_faults("absent"), 1);
    EXPECT_EQ(core->core_connect(), 0);
    EXPECT_EQ(last_error(), ERR_ADAPTER_NOT_FOUND);
    EXPECT_EQ(link_handle(), 0u);
    EXPECT_EQ(core->core_poll(), CORE_IDLE);
}

TEST_P(Connect, EveryResetKindEndsAtTheResetHandler) {
    for (uint32_t kind : {RESET_HARDWARE, RESET_VECTOR, RESET_SYSTEM}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(sim.configure(GetParam().board), 1);
        load_program(counter::BIN);
        sim.advance_us(2000); // the program runs before the debugger comes
        current_settings().reset_type = kind;
        connect();
        EXPECT_EQ(core->core_read_reg(15), counter::reset_handler);
        // And again from a running core.
        ASSERT_EQ(core->core_run(), 1);
        sim.advance_us(2000);
        EXPECT_EQ(core->core_reset(), 1);
        EXPECT_EQ(core->core_poll(), CORE_HALTED);
        EXPECT_EQ(core->core_get_halt_reason(), HALT_RESET);
        EXPECT_EQ(core->core_read_reg(15), counter::reset_handler);
        EXPECT_EQ(core->core_disconnect(0), 1);
    }
    EXPECT_EQ(last_error(), 0);
}

TEST_P(Connect, NoResetKindOnlyHaltsWhereTheCoreIs) {
    sim.advance_us(2000);
    current_settings().reset_type = 3;
    connect();
    const uint32_t pc = core->core_read_reg(15);
    EXPECT_NE(pc, counter::reset_handler);
    EXPECT_EQ(pc, sim.status().pc);
    EXPECT_NE(sim.peek32(counter::counter), 0u); // start-up did not run again
}

TEST_P(Connect, HaltWaitTimesOutAfterAResetThatNeverHalts) {
    ASSERT_EQ(sim.set_faults("no_halt_after_reset"), 1);
    EXPECT_EQ(core->core_connect(), 0);
    EXPECT_EQ(last_error(), ERR_RESET_TIMEOUT);
    EXPECT_EQ(link_handle(), 0u);
    EXPECT_EQ(core->core_poll(), CORE_IDLE);
}

TEST_P(Connect, ResetThatNeverHaltsStillCompletes) {
    connect();
    ASSERT_EQ(sim.set_faults("no_halt_after_reset"), 1);
    EXPECT_EQ(core->core_reset(), 1);
    EXPECT_EQ(last_error(), ERR_RESET_TIMEOUT);
    EXPECT_EQ(core->core_poll(), CORE_HALTED);
    EXPECT_EQ(core->core_get_halt_reason(), HALT_RESET);
    EXPECT_NE(link_handle(), 0u);
}

TEST_P(Connect, ResetWhileIdleDoesNothing) {
    EXPECT_EQ(core->core_reset(), 0);
    EXPECT_EQ(core->core_halt(), 0);
    EXPECT_EQ(core->core_run(), 0);
    EXPECT_EQ(core->core_step(), 0);
    EXPECT_EQ(link_handle(), 0u);
}

// Leaving the target: with a reset the program runs again from its start;
// without one it stays where it was halted.
TEST_P(Connect, DisconnectWithResetLetsTheProgramRun) {
    struct leave_case {
        uint32_t reset_type;
        uint32_t reset_first;
        bool runs;
    };
    const leave_case cases[] = {
        {RESET_HARDWARE, 1, true}, {RESET_VECTOR, 1, true}, {RESET_SYSTEM, 1, true},
        {RESET_SYSTEM, 0, false},  {3, 1, false},
    };
    for (const leave_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "reset " << c.reset_type << " first " << c.reset_first);
        ASSERT_EQ(sim.configure(GetParam().board), 1);
        load_program(counter::BIN);
        current_settings().reset_type = RESET_SYSTEM;
        connect();
        current_settings().reset_type = c.reset_type;
        EXPECT_EQ(core->core_disconnect(c.reset_first), 1);
        EXPECT_EQ(link_handle(), 0u);
        EXPECT_EQ(core->core_poll(), CORE_IDLE);
        EXPECT_EQ(core->core_get_halt_reason(), HALT_NONE);
        sim.advance_us(2000);
        EXPECT_EQ(sim.status().halted, c.runs ? 0u : 1u);
        EXPECT_EQ(sim.peek32(0xE000EDFC), 0u); // DEMCR cleared
    }
}

// A core that runs when the session ends runs on, without our breakpoints
// and without halting debug: nothing stops it once no debugger watches.
TEST_P(Connect, DisconnectLeavesARunningCoreRunningAndReleased) {
    load_program(counter::BIN);
    connect();
    ASSERT_EQ(core->core_bp_set(counter::break_here), 1);
    ASSERT_EQ(core->core_run(), 1);
    EXPECT_EQ(core->core_disconnect(0), 1);
    EXPECT_EQ(last_error(), 0);
    sim.advance_us(20000);
    EXPECT_EQ(sim.status().halted, 0u);
    EXPECT_EQ(sim.peek32(0xE000EDF0) & 1u, 0u) << "C_DEBUGEN";
    EXPECT_EQ(sim.peek32(0xE000EDFC), 0u) << "DEMCR";
}

INSTANTIATE_TEST_SUITE_P(Boards, Connect, testing::ValuesIn(bench::BOARDS), bench::board_name);

} // namespace
