// Failures of the probe link at every adapter call of the engine's
// operations: no crash, no hang, the first error recorded, and the link
// either closed (the core back to idle) or still working.
#include <functional>
#include <string>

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

// One engine operation and its starting point. LinkFaults::begin loads the program, connects if
// asked and calls prepare; the test then sets its fault and calls run, so the fault hits the
// operation and not its preparation.
struct operation_case {
    const char* name;
    const char* program;
    // False for the connect itself, so that the faults strike while the link is being opened.
    bool connect_first;
    // Brings the core where the operation starts (after connect).
    std::function<void(const core_ops*)> prepare;
    std::function<int(const core_ops*)> run;
};

// Reads 16 bytes within one 512-byte block. The cache is empty after begin, so the read has to use
// the link.
int read_flash(const core_ops* core) {
    uint8_t buffer[16];
    return core->core_read_mem(0x100, buffer, sizeof buffer);
}

// Tests below pick entries by index (0 connect, 1 step, 3 run_wait), so a new entry belongs at the
// end.
const operation_case OPERATIONS[] = {
    {"connect", counter::BIN, false, nullptr, [](const core_ops* c) { return c->core_connect(); }},
    {"step", counter::BIN, true, nullptr, [](const core_ops* c) { return c->core_step(); }},
    {"halt", spin::BIN, true, [](const core_ops* c) { c->core_run(); },
     [](const core_ops* c) { return c->core_halt(); }},
    {"run_wait", selfbkpt::BIN, true, nullptr,
     [](const core_ops* c) { return c->core_run_wait(); }},
    {"memory_read", counter::BIN, true, nullptr, read_flash},
};

// Loads no program in SetUp, because begin rebuilds the whole state for each operation and each
// failing call.
class LinkFaults : public EngineBench {
  protected:
    // Sets up the operation's start; false when that failed.
    bool begin(const operation_case& op) {
        // Also clears the fault of the previous round, which would otherwise break the connect
        // below.
        restart();
        if (HasFatalFailure()) return false;
        load_program(op.program);
        if (op.connect_first && core->core_connect() != 1) return false;
        if (op.prepare) op.prepare(core);
        // Starting without an error lets the tests put a later one down to the fault they set.
        return last_error() == 0;
    }

    // After a failure the link is closed and the core idle; otherwise the
    // link still answers.
    void expect_closed_or_working(int32_t expected_error) {
        // The recorded error, not the operation's result, tells which of the two outcomes applies.
        if (last_error() != 0) {
            EXPECT_EQ(last_error(), expected_error);
            EXPECT_EQ(link_handle(), 0u);
            EXPECT_EQ(core->core_poll(), CORE_IDLE);
            EXPECT_EQ(core->core_read_reg(15), 0u);
        } else {
            // A fault whose call number was not reached is still waiting and would hit the DHCSR
            // read below, so it is cleared first.
            ASSERT_EQ(sim.set_faults(""), 1);
            uint32_t dhcsr = 0;
            EXPECT_EQ(read_dhcsr(*core_cmdset(), &dhcsr), 1);
        }
    }
};

// Fails the n-th call of an entry point, for n = 1, 2, ... until the
// operation makes fewer calls of it than that.
TEST_P(LinkFaults, EveryWriteAndReadOfEachOperation) {
    for (const operation_case& op : OPERATIONS) {
        for (const char* entry : {"write", "read"}) {
            bool reached_end = false;
            // An operation with three writes fails at n = 1, 2 and 3; at n = 4 the fault is not
            // reached, the operation succeeds and the loop ends. The limit of 40 stops an
            // operation that keeps failing.
            for (int n = 1; n <= 40 && !reached_end; ++n) {
                SCOPED_TRACE(testing::Message() << op.name << " fail:" << entry << ":" << n);
                ASSERT_TRUE(begin(op));
                const std::string fault = std::string("fail:") + entry + ":" + std::to_string(n);
                ASSERT_EQ(sim.set_faults(fault.c_str()), 1);
                const int result = op.run(core);
                // No error means that the operation finished before its n-th call, so it must also
                // report success.
                if (last_error() == 0) {
                    EXPECT_NE(result, 0);
                    reached_end = true;
                }
                expect_closed_or_working(ERR_USB_FAILED);
            }
            // Fails when 40 rounds were not enough, since later calls would then have gone
            // untested.
            EXPECT_TRUE(reached_end) << op.name << " " << entry;
        }
    }
}

TEST_P(LinkFaults, OpeningTheLinkIsAdapterNotFound) {
    for (const char* entry : {"getInfo", "connect", "flushBulkBuffer"}) {
        SCOPED_TRACE(entry);
        // Entry 0 does not connect in begin, so the link is opened for the first time under the
        // fault.
        ASSERT_TRUE(begin(OPERATIONS[0]));
        ASSERT_EQ(sim.set_faults((std::string("fail:") + entry + ":1").c_str()), 1);
        EXPECT_EQ(core->core_connect(), 0);
        expect_closed_or_working(ERR_ADAPTER_NOT_FOUND);
    }
}

TEST_P(LinkFaults, FirstErrorStaysRecorded) {
    ASSERT_TRUE(begin(OPERATIONS[1]));
    ASSERT_EQ(sim.set_faults("fail:write:1+"), 1);
    EXPECT_EQ(core->core_step(), 0);
    EXPECT_EQ(last_error(), ERR_USB_FAILED);
    EXPECT_EQ(core->core_connect(), 0); // probe still failing: link cannot open
    // The failed connect must not replace the code that the step recorded.
    EXPECT_EQ(last_error(), ERR_USB_FAILED);
    EXPECT_EQ(link_handle(), 0u);
}

TEST_P(LinkFaults, ShortAnswerTimesOutAndClosesTheLink) {
    for (const operation_case& op : OPERATIONS) {
        SCOPED_TRACE(op.name);
        ASSERT_TRUE(begin(op));
        ASSERT_EQ(sim.set_faults("short_answer:1"), 1);
        // Unlike a failure at a late call, a short first answer must make all the operations fail,
        // so the result is checked as well.
        EXPECT_EQ(op.run(core), 0);
        expect_closed_or_working(ERR_USB_FAILED);
        EXPECT_EQ(last_error(), ERR_USB_FAILED);
    }
}

TEST_P(LinkFaults, SlowProbeIsNoFailure) {
    load_program(counter::BIN);
    ASSERT_EQ(sim.set_faults("short_read:7, busy:3"), 1);
    connect();
    // 4096 bytes are eight cache blocks, enough data for the answer to arrive in many short
    // pieces.
    std::vector<uint8_t> buffer(4096);
    EXPECT_EQ(core->core_read_mem(0, buffer.data(), 4096), 1);
    EXPECT_EQ(core->core_step(), 1);
    EXPECT_EQ(core->core_run_to(counter::break_here), 1);
    EXPECT_EQ(core->core_read_reg(15), counter::break_here);
    EXPECT_EQ(last_error(), 0);
}

TEST_P(LinkFaults, FailedInstructionReadRefusesTheRamBreakpoint) {
    ASSERT_TRUE(begin(OPERATIONS[1]));
    ASSERT_EQ(sim.set_faults("fail:read:1"), 1);
    // A breakpoint in RAM needs the instruction at its address read first. When that read fails,
    // the call must return 0 and leave no entry behind for the address.
    EXPECT_EQ(core->core_bp_set(0x20001000), 0);
    EXPECT_EQ(core->core_bp_find(0x20001000), BP_NONE);
    expect_closed_or_working(ERR_USB_FAILED);
}

TEST_P(LinkFaults, TemporaryBreakpointIsDroppedWhenRunToFails) {
    // Entry 3 supplies a connected core with the selfbkpt program; its run function is not used
    // here.
    ASSERT_TRUE(begin(OPERATIONS[3]));
    ASSERT_EQ(sim.set_faults("fail:read:1"), 1);
    EXPECT_EQ(core->core_run_to(selfbkpt::main), 0);
    // A leftover entry would stop the program at this address in a later run, although nobody set
    // a lasting breakpoint there.
    EXPECT_EQ(core->core_bp_find(selfbkpt::main), BP_NONE);
    expect_closed_or_working(ERR_USB_FAILED);
}

INSTANTIATE_TEST_SUITE_P(Boards, LinkFaults, testing::ValuesIn(bench::BOARDS), bench::board_name);

} // namespace
