// Run control of the Cortex-M engine on the bench: step, run-to, breakpoints
// and watchpoints in a running program, halting from another thread, poll.
#include <atomic>
#include <chrono>
#include <thread>

#include "probedrv/engine/breakpoints.h"
#include "probedrv/engine/breakpoints_testing.h"
#include "probedrv/engine/context.h"
#include "probedrv/engine/core_link.h"
#include "probedrv/engine/cortex_m.h"
#include "probedrv/engine/run_control.h"
#include "probedrv/base/errors.h"
#include "probesim_programs.h"
#include "tests/engine/bench/bench_fixture.h"

using namespace probedrv;

namespace {

using namespace probesim_programs;
using bench::EngineBench;

// The FPB comparators are 4 bytes apart.
constexpr uint32_t FP_COMP0 = 0xE0002008;
// Each DWT comparator takes 16 bytes: the address at +0, the mask at +4 and the function at +8.
constexpr uint32_t DWT_COMP0 = 0xE0001020;

class RunControl : public EngineBench {
  protected:
    // The program is loaded before connecting, so the session begins with it in place.
    void start(const char* program) {
        load_program(program);
        connect();
    }

    // Polls a running core until it reports halted (bounded).
    void poll_until_halted() {
        // At most 1000 rounds of 100 us, or 100 ms of simulated time. Any state other than running
        // ends the loop early, and the poll after it decides whether that state was a halt.
        for (int i = 0; i < 1000 && core->core_poll() == CORE_RUNNING; ++i)
            sim.advance_us(100);
        ASSERT_EQ(core->core_poll(), CORE_HALTED);
    }

    void expect_nothing_armed() {
        for (uint32_t n = 0; n < 6; ++n)
            EXPECT_EQ(sim.peek32(FP_COMP0 + 4 * n), 0u) << "FP_COMP" << n;
        // A function field of 0 disables the comparator. The mask leaves out the upper bits, which
        // hold status such as the match flag. For n = 1 the address is 0xE0001020 + 16 + 8 =
        // 0xE0001038.
        for (uint32_t n = 0; n < 4; ++n)
            EXPECT_EQ(sim.peek32(DWT_COMP0 + 16 * n + 8) & 0xFu, 0u) << "DWT_FUNCTION" << n;
    }

    // The count comes from the simulator, so it shows what the core executed independently of what
    // the engine reports.
    uint64_t instructions() const {
        probesim_counters c{};
        sim.get_counters(&c);
        return c.instructions;
    }
};

TEST_P(RunControl, StepExecutesExactlyOneInstruction) {
    start(counter::BIN);
    uint32_t pc = core->core_read_reg(15);
    for (int i = 0; i < 8; ++i) {
        const uint64_t before = instructions();
        ASSERT_EQ(core->core_step(), 1);
        EXPECT_EQ(instructions() - before, 1u);
        // This holds only while none of the first eight instructions branches to itself; a program
        // used here has to keep to that.
        EXPECT_NE(core->core_read_reg(15), pc);
        pc = core->core_read_reg(15);
        EXPECT_EQ(pc, sim.status().pc);
        EXPECT_EQ(core->core_get_halt_reason(), HALT_STEP);
        EXPECT_EQ(core->core_poll(), CORE_HALTED);
    }
}

TEST_P(RunControl, RunToAFlashAddressStopsThere) {
    start(counter::BIN);
    ASSERT_EQ(core->core_run_to(counter::break_here), 1);
    EXPECT_EQ(core->core_read_reg(15), counter::break_here);
    EXPECT_EQ(sim.status().pc, counter::break_here);
    // Reaching the temporary breakpoint counts as the end of a run; there is no separate reason
    // for it.
    EXPECT_EQ(core->core_get_halt_reason(), HALT_RUN);
    EXPECT_EQ(core->core_poll(), CORE_HALTED);
    // The temporary breakpoint is gone, the comparator cleared.
    EXPECT_TRUE(hw_breakpoint_list().empty());
    expect_nothing_armed();
    // Run-to the current PC does not run.
    const uint64_t before = instructions();
    EXPECT_EQ(core->core_run_to(counter::break_here), 1);
    EXPECT_EQ(instructions(), before);
}

TEST_P(RunControl, FlashBreakpointsUseFpbComparatorsWhileRunning) {
    start(counter::BIN);
    // The later address is set first on purpose: comparators are filled in list order, while the
    // program reaches the second entry first.
    ASSERT_EQ(core->core_bp_set(counter::break_here_upper), 1);
    ASSERT_EQ(core->core_bp_set(counter::break_here), 1);
    ASSERT_EQ(core->core_run(), 1);
    // The top two bits choose the halfword of the word address, 10 for the upper and 01 for the
    // lower, and bit 0 enables the comparator. Address 0x102 encodes as 0x80000101 and 0x100 as
    // 0x40000101.
    EXPECT_EQ(sim.peek32(FP_COMP0), (counter::break_here_upper & 0x1FFFFFFCu) | 0x80000001u);
    EXPECT_EQ(sim.peek32(FP_COMP0 + 4), (counter::break_here & 0x1FFFFFFCu) | 0x40000001u);
    poll_until_halted();
    EXPECT_EQ(core->core_read_reg(15), counter::break_here);
    EXPECT_EQ(core->core_get_halt_reason(), HALT_RUN);
    expect_nothing_armed();
    // Running on steps off the breakpoint and stops at the next one.
    ASSERT_EQ(core->core_run_wait(), 1);
    EXPECT_EQ(core->core_read_reg(15), counter::break_here_upper);
}

TEST_P(RunControl, RunToWhereNoBreakpointCanGoRunsToTheProgramsBkpt) {
    start(selfbkpt::BIN);
    ASSERT_EQ(core->core_bp_find(0x30000000), BP_IMPOSSIBLE);
    // The call returns 1 although the address is never reached, so a caller has to look at the PC
    // to learn where the core stopped.
    ASSERT_EQ(core->core_run_to(0x30000000), 1);
    // The PC stays on the BKPT instruction itself, not on the one after it.
    EXPECT_EQ(core->core_read_reg(15), selfbkpt::self_bkpt);
    EXPECT_EQ(core->core_get_halt_reason(), HALT_RUN);
    EXPECT_EQ(sim.peek32(selfbkpt::counter), 10u);
    EXPECT_TRUE(hw_breakpoint_list().empty());
    EXPECT_TRUE(sw_breakpoint_list().empty());
}

TEST_P(RunControl, RamBreakpointSwapsTheInstructionOnlyWhileRunning) {
    start(counter::BIN);
    run_to(counter::main); // start-up has copied the RAM function
    const uint16_t original = sim.peek16(counter::ram_function);
    // If the code already held 0xBE00, the BKPT encoding, the swap could not be observed.
    ASSERT_NE(original, 0xBE00);
    // Setting the breakpoint only records the instruction; memory changes when the core is
    // started.
    ASSERT_EQ(core->core_bp_set(counter::ram_function), 1);
    ASSERT_EQ(sw_breakpoint_list().size(), 1u);
    EXPECT_EQ(sw_breakpoint_list()[0].saved_insn, original);
    EXPECT_EQ(sim.peek16(counter::ram_function), original);

    ASSERT_EQ(core->core_run(), 1);
    EXPECT_EQ(sim.peek16(counter::ram_function), 0xBE00);
    poll_until_halted();
    EXPECT_EQ(core->core_read_reg(15), counter::ram_function);
    EXPECT_EQ(sim.peek16(counter::ram_function), original);
    uint8_t seen[2] = {};
    // The engine's own read must agree with the target, so no BKPT may linger in what it returns
    // for this address.
    ASSERT_EQ(core->core_read_mem(counter::ram_function, seen, 2), 1);
    EXPECT_EQ(seen[0] | (seen[1] << 8), original);

    // From the breakpoint the run steps off it: one more call, same stop.
    const uint32_t calls = sim.peek32(counter::ram_calls);
    // The step-off executes the original instruction before the BKPT is put back; otherwise the
    // core would halt again at once and the call count would not move.
    ASSERT_EQ(core->core_run_wait(), 1);
    EXPECT_EQ(core->core_read_reg(15), counter::ram_function);
    EXPECT_EQ(sim.peek32(counter::ram_calls), calls + 1);
    EXPECT_EQ(sim.peek16(counter::ram_function), original);
}

TEST_P(RunControl, RamBreakpointClearedWhileRunningIsRestoredAtTheHalt) {
    start(spin::BIN);
    constexpr uint32_t address = 0x20001000;
    const uint16_t code = 0x4770;
    // The code has to be in RAM before the breakpoint is set, because that is when the instruction
    // to restore is recorded. The spin program does not execute this address, so the BKPT is not
    // hit.
    ASSERT_EQ(sim.poke(address, &code, 2), 1);
    ASSERT_EQ(core->core_bp_set(address), 1);
    ASSERT_EQ(core->core_run(), 1);
    EXPECT_EQ(sim.peek16(address), 0xBE00);
    // The list empties at once, but the saved instruction has to outlive its entry until the halt
    // can write it back.
    core->core_bp_clear_all();
    EXPECT_TRUE(sw_breakpoint_list().empty());
    EXPECT_EQ(sim.peek16(address), 0xBE00); // armed until the halt
    ASSERT_EQ(core->core_halt(), 1);
    EXPECT_EQ(sim.peek16(address), code);
    // While halted, what the user writes there stays.
    const uint8_t changed[2] = {0x00, 0xBF};
    ASSERT_EQ(core->core_write_mem(address, changed, 2), 1);
    // A step passes through the engine's halt handling again; it must not put the old 0x4770 over
    // the new halfword, bytes 00 BF read as 0xBF00.
    ASSERT_EQ(core->core_step(), 1);
    EXPECT_EQ(sim.peek16(address), 0xBF00);
}

TEST_P(RunControl, FlashComparatorsStayArmedUntilTheHaltAfterClearAll) {
    start(spin::BIN);
    ASSERT_EQ(core->core_bp_set(counter::break_here), 1); // never reached by spin
    ASSERT_EQ(core->core_run(), 1);
    core->core_bp_clear_all();
    // Clearing the list sends no comparator write to a running core; the halt below does that.
    EXPECT_NE(sim.peek32(FP_COMP0), 0u);
    ASSERT_EQ(core->core_halt(), 1);
    expect_nothing_armed();
}

TEST_P(RunControl, WriteWatchpointStopsAfterTheStore) {
    start(counter::BIN);
    // Were the watchpoint set earlier, the clearing store in start-up would trigger it first.
    run_to(counter::main); // start-up clears the watched variable
    // The fields are address, size in bytes and access kind, where 1 stands for writes.
    const watchpoint wp{counter::watched, 4, 1};
    ASSERT_EQ(core->core_wp_set(&wp), 1);
    ASSERT_EQ(core->core_run_wait(), 1);
    // A DWT data match halts the core once the access is done, so the PC is already past the store
    // and the new value is in memory.
    EXPECT_EQ(core->core_read_reg(15), counter::watch_after);
    EXPECT_EQ(core->core_get_halt_reason(), HALT_RUN);
    EXPECT_EQ(sim.peek32(counter::watched), sim.peek32(counter::counter));
    expect_nothing_armed();
}

TEST_P(RunControl, HaltFromAnotherThreadEndsRunWait) {
    start(spin::BIN);
    // The value -1 means that the waiter has not returned yet.
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = core->core_run_wait(); });
    // The test on the result ends this loop if run_wait returns early, when the core might never
    // be seen running.
    while (core->core_poll() != CORE_RUNNING && result == -1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The pause gives run_wait time to return too soon, which the next check would catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), -1);
    // This is not an ASSERT: returning before the join would destroy a joinable thread and
    // terminate the whole test program.
    EXPECT_EQ(core->core_halt(), 1);
    waiter.join();
    // A halt requested elsewhere is a normal end for run_wait; the halt reason tells it from a
    // breakpoint.
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(core->core_poll(), CORE_HALTED);
    EXPECT_EQ(core->core_get_halt_reason(), HALT_REQUEST);
    EXPECT_EQ(core->core_read_reg(15), spin::spin_loop);
    EXPECT_EQ(sim.status().halted, 1u);
    EXPECT_EQ(last_error(), 0);
}

TEST_P(RunControl, PollReportsWhyTheCoreHalted) {
    start(selfbkpt::BIN);
    ASSERT_EQ(core->core_run(), 1);
    // The reason is replaced only once a halt is noticed, so during a run it still describes the
    // previous stop.
    EXPECT_EQ(core->core_get_halt_reason(), HALT_RESET); // run keeps the reason
    poll_until_halted();
    EXPECT_EQ(core->core_get_halt_reason(), HALT_RUN);
    EXPECT_EQ(core->core_read_reg(15), selfbkpt::self_bkpt);

    load_program(spin::BIN);
    // The reset makes the core start from the newly loaded image instead of resuming at the old
    // PC.
    ASSERT_EQ(core->core_reset(), 1);
    ASSERT_EQ(core->core_run(), 1);
    sim.advance_us(1000);
    EXPECT_EQ(core->core_poll(), CORE_RUNNING);
    ASSERT_EQ(core->core_halt(), 1);
    EXPECT_EQ(core->core_poll(), CORE_HALTED);
    EXPECT_EQ(core->core_get_halt_reason(), HALT_REQUEST);
}

INSTANTIATE_TEST_SUITE_P(Boards, RunControl, testing::ValuesIn(bench::BOARDS), bench::board_name);

} // namespace
