// The emulated core under the debug registers: halting, stepping, running,
// resets, register transfers, breakpoints and watchpoints, faults.
#include "probe_wire.h"

#include <gtest/gtest.h>

#ifdef PROBESIM_HAVE_PROGRAMS
#include "probesim_programs.h"

using namespace simtest;
namespace prog = probesim_programs;

namespace {

using probesim::DFSR_BKPT;
using probesim::DFSR_DWTTRAP;
using probesim::DFSR_HALTED;
using probesim::DFSR_VCATCH;

// Each test gets its own fixture, so no target state passes between tests. start() rebuilds the
// bench and connects, run() resumes the core, and run_to_main() moves past start-up. A test that
// calls start() again closes the link first; at the end of a test the link's destructor closes it.
class Core : public ::testing::Test {
  protected:
    // Loads a program and connects as the driver does: clock and IDCODE,
    // power-up, halt, reset into the reset-vector catch.
    void start(const char* bin, const char* board = "lm3s6965") {
        // The program goes into flash before the reset below, because a Cortex-M core fetches its
        // stack pointer and PC from the vector table when it leaves reset. A failed ASSERT in this
        // helper returns from start() alone, not from the test that called it.
        fresh_bench(board);
        ASSERT_TRUE(load_program(bin));
        ASSERT_TRUE(link.open());
        std::vector<uint8_t> a;
        ASSERT_TRUE(link.exchange(Batch().set_clock(1000000).read_idcode(), &a));
        // The order matters: the debug domain is powered before the first memory access, DHCSR
        // enables debug and halts, and DEMCR arms the catches before AIRCR asks for the reset.
        // With DEMCR written after AIRCR, the core could already be running code when the catch
        // was armed.
        ASSERT_TRUE(link.exchange(Batch()
                                      .dp_write(0x0, 0x4)
                                      .dp_write(0x4, POWER_UP)
                                      .write_u32(DHCSR, DHCSR_HALT)
                                      .write_u32(DEMCR, DEMCR_CATCH)
                                      .write_u32(AIRCR, AIRCR_SYSRESETREQ)));
        ASSERT_TRUE(link.wait_halt(5));
        link.write32(DEMCR, DEMCR_CATCH);
    }
    // The key with C_DEBUGEN but neither C_HALT nor C_STEP clears the halt and leaves debug
    // enabled, so breakpoints, watchpoints and catches can still stop the core.
    void run() { link.write32(DHCSR, DHCSR_RUN); }
    // Runs through the start-up code to main with a breakpoint there.
    void run_to_main(uint32_t main) {
        // Bit 0 enables the breakpoint unit, and bit 1 is the key without which FP_CTRL ignores
        // the write.
        link.write32(FP_CTRL, 3);
        // The 1 in the top two bits selects the lower halfword of the word, so `main` must be
        // word-aligned, and bit 0 enables the comparator.
        link.write32(FP_COMP0, main | (1u << 30) | 1);
        run();
        ASSERT_TRUE(link.wait_halt(50));
        ASSERT_EQ(pc(), main);
        // Disarmed here, because a comparator still matching the PC would stop the next run()
        // before it executed anything.
        link.write32(FP_COMP0, 0);
    }
    // Goes through DCRSR, so the core must be halted. The result is the address of the next
    // instruction to execute.
    uint32_t pc() { return link.read_reg(15); }
    // Reads target memory through the simulator's own call rather than the debug link. A failed
    // peek fails the test and gives 0.
    uint32_t ram(uint32_t addr) {
        uint32_t v = 0;
        EXPECT_EQ(probesim_peek(addr, &v, 4), 1);
        return v;
    }
    Link link;
};

} // namespace

// Checks the state start() leaves: PC and SP as the vector table gives them, and no instruction of
// the program executed yet.
TEST_F(Core, ConnectHaltsInTheResetVectorCatch) {
    start(prog::counter::BIN);
    EXPECT_EQ(pc(), prog::counter::reset_handler);
    EXPECT_EQ(link.read_reg(13), prog::counter::stack_top);
    // Just the T bit: Thumb state, thread mode with exception number 0, and all condition flags
    // clear.
    EXPECT_EQ(link.read_reg(16), 0x01000000u);
    // Tests one bit, since DFSR bits are sticky and the halt request in start() may have left its
    // own.
    EXPECT_NE(link.read32(DFSR) & DFSR_VCATCH, 0u);
    uint32_t dhcsr = link.read32(DHCSR);
    EXPECT_EQ(dhcsr & 0xFFFF, 0x0003u) << "C_DEBUGEN and C_HALT";
    EXPECT_NE(dhcsr & S_REGRDY, 0u);
}

// All three resets run in one session. Each pass leaves the core halted at the reset vector, and
// the run() at the top of the next pass sets it going again.
TEST_F(Core, ResetsWithAndWithoutVectorCatch) {
    struct Case {
        const char* name;
        Batch reset;
    };
    const Case cases[] = {{"SYSRESETREQ", Batch().write_u32(AIRCR, AIRCR_SYSRESETREQ)},
                          {"VECTRESET", Batch().write_u32(AIRCR, AIRCR_VECTRESET)},
                          {"nRST", Batch().target_reset()}};
    start(prog::counter::BIN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the catch the core runs from the reset vector.
        run();
        // Drops the reset-vector catch and the HardFault catch that start() armed, and keeps
        // TRCENA.
        link.write32(DEMCR, TRCENA);
        ASSERT_TRUE(link.exchange(c.reset));
        // The first read sees the sticky bit and clears it, so the second must find it gone. Any
        // other DHCSR read between the reset and this line would use the flag up.
        EXPECT_NE(link.read32(DHCSR) & S_RESET_ST, 0u);
        EXPECT_EQ(link.read32(DHCSR) & S_RESET_ST, 0u) << "sticky until read";
        EXPECT_FALSE(link.halted());
        // Two reads in separate exchanges give the core time to run, so a growing count proves
        // that it executes code.
        uint32_t before = link.read32(prog::counter::counter);
        EXPECT_GT(link.read32(prog::counter::counter), before);
        // With it, the core stops before the first instruction.
        link.write32(DFSR, 0xF);
        link.write32(DEMCR, DEMCR_CATCH);
        ASSERT_TRUE(link.exchange(c.reset));
        ASSERT_TRUE(link.halted());
        EXPECT_EQ(pc(), prog::counter::reset_handler);
        // The whole register is compared, which works because every DFSR bit was cleared by
        // writing ones before the reset.
        EXPECT_EQ(link.read32(DFSR), DFSR_VCATCH);
    }
}

TEST_F(Core, ResetsKeepTheDebugLogic) {
    struct Case {
        const char* name;
        Batch reset;
    };
    const Case cases[] = {{"SYSRESETREQ", Batch().write_u32(AIRCR, AIRCR_SYSRESETREQ)},
                          {"VECTRESET", Batch().write_u32(AIRCR, AIRCR_VECTRESET)},
                          {"nRST", Batch().target_reset()}};
    // The HardFault catch stays set to show that DEMCR survives, while the reset-vector catch is
    // left out so that the core runs on to the breakpoint.
    constexpr uint32_t DEMCR_HARDERR_TRCENA = TRCENA | probesim::VC_HARDERR;
    // Each comparator's registers lie 16 bytes after those of the one before.
    constexpr uint32_t DWT_COMP1 = DWT_COMP0 + 16, DWT_MASK1 = DWT_MASK0 + 16,
                       DWT_FUNCTION1 = DWT_FUNCTION0 + 16;
    const uint32_t fp_comp = prog::counter::break_here | (1u << 30) | 1;
    // A fresh bench for each reset, so the values found afterwards can't be left from the previous
    // case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(prog::counter::BIN);
        // A read watchpoint the program never triggers, so only its
        // registers are looked at.
        ASSERT_TRUE(link.exchange(Batch()
                                      .write_u32(FP_CTRL, 3)
                                      .write_u32(FP_COMP0, fp_comp)
                                      .write_u32(DWT_COMP1, prog::counter::watched)
                                      .write_u32(DWT_MASK1, 2)
                                      .write_u32(DWT_FUNCTION1, 5)
                                      .write_u32(DEMCR, DEMCR_HARDERR_TRCENA)
                                      .write_u32(DFSR, 0xF)));
        // Reset from the halted state: C_HALT clears, so without the reset
        // vector catch the core runs into the breakpoint set before.
        ASSERT_TRUE(link.exchange(c.reset));
        ASSERT_TRUE(link.wait_halt(50));
        EXPECT_EQ(pc(), prog::counter::break_here);
        EXPECT_EQ(link.read32(DFSR), DFSR_BKPT);
        EXPECT_EQ(link.read32(DHCSR) & 0x1u, 0x1u) << "C_DEBUGEN";
        EXPECT_EQ(link.read32(DEMCR), DEMCR_HARDERR_TRCENA);
        // Just the enable bit is compared, because FP_CTRL also reports how many comparators the
        // unit has.
        EXPECT_EQ(link.read32(FP_CTRL) & 1u, 1u) << "FPB enabled";
        EXPECT_EQ(link.read32(FP_COMP0), fp_comp);
        EXPECT_EQ(link.read32(DWT_COMP1), prog::counter::watched);
        EXPECT_EQ(link.read32(DWT_MASK1), 2u);
        // The low four bits hold the function; the mask leaves out status such as MATCHED in bit
        // 24.
        EXPECT_EQ(link.read32(DWT_FUNCTION1) & 0xFu, 5u);
        link.close();
    }
}

// Brings the core into lockup in two ways, then shows that a halt request gets it out and that the
// debugger can run other code without a reset.
TEST_F(Core, HaltingALockedUpCoreLeavesLockup) {
    using probesim::S_LOCKUP;
    // The counter lies 0x100 bytes above the code, so the loop's stores can't overwrite its eight
    // bytes.
    constexpr uint32_t LOOP = SRAM_BASE + 0x100, COUNT = SRAM_BASE + 0x200;
    // ldr r1, [r0]; adds r1, #1; str r1, [r0]; b (back to the ldr)
    const std::vector<uint8_t> loop = {0x01, 0x68, 0x01, 0x31, 0x01, 0x60, 0xFB, 0xE7};
    struct Case {
        const char* name;
        bool erased; // erased flash: the reset vector reads 0xFFFFFFFF
    };
    const Case cases[] = {{"fault in the HardFault handler", false}, {"erased flash", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(prog::fault::BIN);
        if (c.erased) {
            const std::vector<uint8_t> erased(8, 0xFF);
            // Overwrites the first two vectors, the initial stack pointer and the reset address.
            // It uses a poke because the flash refuses plain bus writes.
            ASSERT_EQ(probesim_poke(0, erased.data(), 8), 1);
            // With both catches off, neither the reset nor a HardFault halts the core before it
            // locks up.
            link.write32(DEMCR, TRCENA);
            link.write32(AIRCR, AIRCR_SYSRESETREQ);
        } else {
            run();
            ASSERT_TRUE(link.wait_halt(50));
            ASSERT_EQ(pc(), prog::fault::hardfault_handler);
            // The core is still inside the HardFault exception, so moving the PC to the faulting
            // instruction raises a fault that can't escalate any further, which is lockup.
            link.write_reg(15, prog::fault::fault_insn);
            run();
        }
        uint32_t dhcsr = link.read32(DHCSR);
        ASSERT_NE(dhcsr & S_LOCKUP, 0u);
        // A locked-up core counts as running, so S_HALT stays clear until the debugger asks for a
        // halt.
        EXPECT_EQ(dhcsr & S_HALT, 0u);

        link.write32(DHCSR, DHCSR_HALT);
        dhcsr = link.read32(DHCSR);
        EXPECT_NE(dhcsr & S_HALT, 0u);
        EXPECT_EQ(dhcsr & S_LOCKUP, 0u) << "debug state is not lockup";
        // The architecture's lockup address, which the PC shows until the debugger writes another.
        EXPECT_EQ(pc(), 0xFFFFFFFEu);
        // Resumed where it locked up, it locks up again.
        run();
        EXPECT_NE(link.read32(DHCSR) & S_LOCKUP, 0u);
        link.write32(DHCSR, DHCSR_HALT);

        // Code the debugger writes to RAM runs from the PC it sets.
        link.write_block(LOOP, loop);
        link.write32(COUNT, 0);
        link.write_reg(0, COUNT);
        // SP needs a usable value again: in the erased case the reset loaded it from a vector of
        // all ones.
        link.write_reg(13, SRAM_BASE + 0x1000);
        link.write_reg(15, LOOP);
        // Clears the exception number, which takes the core out of the HardFault context into
        // thread mode, and sets the T bit, without which the first instruction would fault.
        link.write_reg(16, 0x01000000);
        run();
        EXPECT_EQ(link.read32(DHCSR) & (S_HALT | S_LOCKUP), 0u);
        uint32_t count = link.read32(COUNT);
        EXPECT_GT(link.read32(COUNT), count);
        link.write32(DHCSR, DHCSR_HALT);
        // The halt may land on any of the loop's instructions, so the PC is checked against the
        // range 0x20000100 to 0x20000107.
        EXPECT_GE(pc(), LOOP);
        EXPECT_LT(pc(), LOOP + loop.size());
        link.close();
    }
}

// Checks single steps by PC, R0 and the simulator's instruction count, then free running and
// halting by a counter in the target's memory.
TEST_F(Core, HaltStepAndRun) {
    start(prog::counter::BIN);
    // Step exactly one instruction at a time.
    link.write_reg(15, prog::counter::break_here);
    uint64_t before = counters().instructions;
    std::vector<uint8_t> a;
    // The step request and the register reads go out in one batch.
    ASSERT_TRUE(link.exchange(Batch()
                                  .write_u32(DHCSR, DHCSR_STEP)
                                  .write_u32(DCRSR, 15)
                                  .read_u32(DCRDR)
                                  .write_u32(DCRSR, 0)
                                  .read_u32(DCRDR)
                                  .read_u32(DHCSR),
                              &a));
    // The answer holds three words in the order of the reads: PC at 0, R0 at 4 and DHCSR at 8.
    // Nothing polls S_HALT or S_REGRDY in between, so the step and both register transfers must
    // finish within the batch.
    EXPECT_EQ(le32(a, 0), prog::counter::break_here_upper);
    EXPECT_EQ(le32(a, 4), 1u);
    EXPECT_NE(le32(a, 8) & S_HALT, 0u);
    // Exactly one instruction: the register transfers and memory reads of the batch must not
    // execute any.
    EXPECT_EQ(counters().instructions - before, 1u);
    link.write32(DHCSR, DHCSR_STEP);
    EXPECT_EQ(pc(), prog::counter::break_here_upper + 2);
    EXPECT_EQ(link.read_reg(0), 2u);
    EXPECT_EQ(counters().instructions - before, 2u);

    // Run: the counter grows between exchanges; halt stops it.
    link.write_reg(15, prog::counter::reset_handler);
    // Clears the sticky causes left by the connect and the steps, so the exact comparison with
    // DFSR_HALTED below can hold.
    link.write32(DFSR, 0xF);
    run();
    EXPECT_FALSE(link.halted());
    uint32_t c1 = link.read32(prog::counter::counter);
    uint32_t c2 = link.read32(prog::counter::counter);
    EXPECT_GT(c2, c1);
    link.write32(DHCSR, DHCSR_HALT);
    EXPECT_TRUE(link.halted());
    EXPECT_EQ(link.read32(DFSR), DFSR_HALTED);
    uint32_t c3 = link.read32(prog::counter::counter);
    // With the core halted, two reads in a row must agree.
    EXPECT_EQ(link.read32(prog::counter::counter), c3);
    // A DHCSR write without the key changes nothing.
    link.write32(DHCSR, 0x00000001);
    EXPECT_TRUE(link.halted());
}

TEST_F(Core, CycleCounterCountsWhileRunning) {
    start(prog::spin::BIN);
    // The counter needs TRCENA in DEMCR, which start() has already set.
    link.write32(probesim::DWT_CTRL, 1); // CYCCNTENA
    uint32_t before = link.read32(probesim::DWT_CYCCNT);
    run();
    // The value is not used; the exchange gives the core time to run before the halt.
    link.read32(DHCSR);
    link.write32(DHCSR, DHCSR_HALT);
    uint32_t after = link.read32(probesim::DWT_CYCCNT);
    EXPECT_GT(after, before + 1000);
    EXPECT_EQ(link.read32(probesim::DWT_CYCCNT), after) << "stopped while halted";
}

// `written` and `read` differ where the core forces bits: the PC loses bit 0 (0x101 reads 0x100)
// and MSP its low two bits (0x20001003 reads 0x20001000).
TEST_F(Core, RegisterTransfersRoundTrip) {
    struct Case {
        uint32_t selector;
        uint32_t written;
        uint32_t read;
    };
    // The order counts. SP (13) comes last, after MSP (17), and so sets the value that selector 17
    // must show below; PSP (18) keeps 0x20000800 for the SPSEL check.
    const Case common[] = {
        {0, 0x00000000, 0x00000000},  {1, 0x11111111, 0x11111111},
        {7, 0x77777777, 0x77777777},  {12, 0xC0C0C0C0, 0xC0C0C0C0},
        {14, 0xFFFFFFF9, 0xFFFFFFF9}, {15, 0x00000101, 0x00000100},
        {16, 0xF0000000, 0xF1000000}, // the T bit stays set
        {17, 0x20001003, 0x20001000}, {18, 0x20000800, 0x20000800},
        {20, 0x00018001, 0x00018001}, // FAULTMASK, BASEPRI 0x80, PRIMASK
        {13, 0x20001800, 0x20001800},
    };
    const Case fpu[] = {
        {33, 0x03C00000, 0x03C00000}, {64, 0x3F800000, 0x3F800000}, {95, 0x40490FDB, 0x40490FDB}};
    for (const char* board : {"lm3s811", "tm4c123gh6pm", "tm4c1294ncpdt"}) {
        SCOPED_TRACE(board);
        start(prog::counter::BIN, board);
        for (const Case& c : common) {
            SCOPED_TRACE(c.selector);
            link.write_reg(c.selector, c.written);
            EXPECT_NE(link.read32(DHCSR) & S_REGRDY, 0u);
            EXPECT_EQ(link.read_reg(c.selector), c.read);
        }
        EXPECT_EQ(link.read_reg(17), 0x20001800u) << "SP is MSP in thread mode with SPSEL 0";
        bool m4 = std::string(board) != "lm3s811";
        for (const Case& c : fpu) {
            link.write_reg(c.selector, c.written);
            // On the board without an FPU the write has no effect and the register reads 0.
            EXPECT_EQ(link.read_reg(c.selector), m4 ? c.read : 0u) << c.selector;
        }
        // Selector 19, between PSP and the combined CONTROL word at 20, names no register and
        // reads 0.
        EXPECT_EQ(link.read_reg(19), 0u);
        // CONTROL.SPSEL switches SP to the process stack.
        link.write_reg(20, 0x02000000);
        EXPECT_EQ(link.read_reg(13), 0x20000800u);
        link.close();
    }
}

TEST_F(Core, FpbBreakpointStopsAtEitherHalfword) {
    struct Case {
        uint32_t address;
        uint32_t replace; // 1 lower halfword, 2 upper, 3 both
        uint32_t stop;
    };
    const Case cases[] = {{prog::counter::break_here, 1, prog::counter::break_here},
                          {prog::counter::break_here_upper, 2, prog::counter::break_here_upper},
                          {prog::counter::break_here, 3, prog::counter::break_here}};
    // The lower halfword of a comparator's word is break_here itself only if break_here is
    // word-aligned.
    ASSERT_EQ(prog::counter::break_here % 4, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replace);
        start(prog::counter::BIN);
        link.write32(FP_CTRL, 3);
        // The mask drops bit 1, so both halfwords share one word address and the top two bits
        // choose between them. For example, 0x102 with replace 2 gives 0x80000101, and 0x100 with
        // replace 1 gives 0x40000101.
        link.write32(FP_COMP0, (c.address & 0x1FFFFFFC) | (c.replace << 30) | 1);
        run();
        ASSERT_TRUE(link.wait_halt(50));
        EXPECT_EQ(pc(), c.stop);
        EXPECT_EQ(link.read32(DFSR) & DFSR_BKPT, DFSR_BKPT);
        // Still armed, the comparator stops the core again at once.
        run();
        EXPECT_TRUE(link.halted());
        // Resuming doesn't step over an armed breakpoint; a debugger has to disarm it or move the
        // PC first.
        EXPECT_EQ(pc(), c.stop);
        link.close();
    }
}

TEST_F(Core, BkptInRamStops) {
    start(prog::counter::BIN);
    // Let the start-up code copy the RAM function, then plant a BKPT in it.
    run_to_main(prog::counter::main);
    std::vector<uint8_t> a;
    ASSERT_TRUE(link.exchange(Batch().read_u16(prog::counter::ram_function), &a));
    // The answer is little-endian, low byte first. The halfword is kept so that it can be put back
    // below.
    uint16_t saved = static_cast<uint16_t>(a[0] | a[1] << 8);
    // 0xBE00 is the Thumb BKPT #0. A 16-bit write replaces that one instruction and leaves its
    // neighbour alone.
    ASSERT_TRUE(link.exchange(Batch().write_u16(prog::counter::ram_function, 0xBE00)));
    run();
    ASSERT_TRUE(link.wait_halt(50));
    EXPECT_EQ(pc(), prog::counter::ram_function);
    EXPECT_NE(link.read32(DFSR) & DFSR_BKPT, 0u);
    // The core stops at the function's first instruction, before the function can count a call.
    EXPECT_EQ(ram(prog::counter::ram_calls), 0u);
    // Restored, the function runs again.
    ASSERT_TRUE(link.exchange(Batch().write_u16(prog::counter::ram_function, saved)));
    run();
    // Gives the core time to execute the restored function; the value is not used.
    link.read32(DHCSR);
    EXPECT_GT(link.read32(prog::counter::ram_calls), 0u);
}

TEST_F(Core, DwtWatchpointStopsOnTheAccess) {
    struct Case {
        uint32_t function; // 5 read, 6 write, 7 either
        bool halts;
    };
    const Case cases[] = {{6, true}, {7, true}, {5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        start(prog::counter::BIN);
        // The function register is written last, so the comparator is armed once its address and
        // mask are set. Mask 2 ignores two address bits and thus covers the four bytes of the
        // word.
        ASSERT_TRUE(link.exchange(Batch()
                                      .write_u32(DWT_COMP0, prog::counter::watched)
                                      .write_u32(DWT_MASK0, 2)
                                      .write_u32(DWT_FUNCTION0, c.function)));
        run();
        if (!c.halts) {
            EXPECT_FALSE(link.wait_halt(20)) << "the program never reads the variable";
            link.close();
            continue;
        }
        ASSERT_TRUE(link.wait_halt(50));
        // The watchpoint halts after the store completes.
        EXPECT_EQ(pc(), prog::counter::watch_after);
        EXPECT_EQ(link.read32(DFSR) & DFSR_DWTTRAP, DFSR_DWTTRAP);
        EXPECT_EQ(link.read32(prog::counter::watched), 1u) << "the first store, in main";
        // Reading the register clears MATCHED, so the two reads must stay in this order with no
        // other read before them.
        EXPECT_NE(link.read32(DWT_FUNCTION0) & (1u << 24), 0u) << "MATCHED";
        EXPECT_EQ(link.read32(DWT_FUNCTION0) & (1u << 24), 0u) << "cleared by the read";
        link.close();
    }
}

TEST_F(Core, ProgramExecutingBkptStops) {
    start(prog::selfbkpt::BIN);
    run();
    ASSERT_TRUE(link.wait_halt(50));
    // The PC stays on the BKPT rather than after it, which is why the second run() below stops
    // there again.
    EXPECT_EQ(pc(), prog::selfbkpt::self_bkpt);
    EXPECT_EQ(link.read32(prog::selfbkpt::counter), 10u);
    EXPECT_NE(link.read32(DFSR) & DFSR_BKPT, 0u);
    run();
    EXPECT_TRUE(link.halted()) << "running again stops at the same BKPT";
    EXPECT_EQ(pc(), prog::selfbkpt::self_bkpt);
}

TEST_F(Core, TightLoopNeverHalts) {
    start(prog::spin::BIN);
    run();
    EXPECT_FALSE(link.wait_halt(200));
    link.write32(DHCSR, DHCSR_HALT);
    EXPECT_TRUE(link.halted());
    // An exact address can be expected wherever the halt lands because the loop is a single
    // instruction that branches to itself.
    EXPECT_EQ(pc(), prog::spin::spin_loop);
}

TEST_F(Core, HardFaultWithAndWithoutVectorCatch) {
    start(prog::fault::BIN);
    run();
    ASSERT_TRUE(link.wait_halt(50));
    EXPECT_EQ(pc(), prog::fault::hardfault_handler);
    EXPECT_EQ(link.read32(DFSR) & DFSR_VCATCH, DFSR_VCATCH);
    EXPECT_EQ(link.read32(prog::fault::svc_calls), 1u) << "the SVC handler returned";
    // Exception entry stacks R0-R3, R12, LR, PC and xPSR in that order, so the return address lies
    // at MSP + 24. The catch halts at the handler's entry, before the handler can move MSP.
    uint32_t msp = link.read_reg(17);
    EXPECT_EQ(link.read32(msp + 24), prog::fault::fault_insn) << "stacked return address";
    EXPECT_NE(link.read32(CFSR) & (1u << 16), 0u) << "UNDEFINSTR";
    EXPECT_NE(link.read32(HFSR) & (1u << 30), 0u) << "FORCED";
    // The low nine bits of xPSR hold the exception number, and 3 is HardFault.
    EXPECT_EQ(link.read_reg(16) & 0x1FF, 3u) << "in the HardFault handler";

    link.close();
    start(prog::fault::BIN);
    // Without VC_HARDERR the handler is entered and keeps running. The later halt finds the PC at
    // its first instruction, where it loops.
    link.write32(DEMCR, TRCENA);
    run();
    EXPECT_FALSE(link.wait_halt(20));
    link.write32(DHCSR, DHCSR_HALT);
    EXPECT_EQ(pc(), prog::fault::hardfault_handler);
}

// A configurable fault is taken as itself when SHCSR enables it, else it
// escalates to HardFault (FORCED); each has its own vector catch bit, which
// halts at the handler's entry.
TEST_F(Core, ConfigurableFaultsAndTheirVectorCatches) {
    struct Row {
        const char* what;
        uint32_t kind;   // faults.c's fault_kind
        uint32_t enable; // SHCSR
        uint32_t catches;
        uint32_t handler;
        uint32_t exception;
        uint32_t cfsr; // the bits that must be set
        uint32_t hfsr;
    } rows[] = {
        {"bus fault taken", 1, probesim::BUSFAULTENA, probesim::VC_BUSERR,
         prog::faults::busfault_handler, 5, (1u << 9) | (1u << 15), 0},
        {"bus fault escalated", 1, 0, probesim::VC_HARDERR, prog::faults::hardfault_handler, 3,
         (1u << 9) | (1u << 15), 1u << 30},
        {"undefined instruction", 2, probesim::USGFAULTENA, probesim::VC_STATERR,
         prog::faults::usagefault_handler, 6, 1u << 16, 0},
        {"execute never", 3, probesim::MEMFAULTENA, probesim::VC_MMERR,
         prog::faults::memmanage_handler, 4, 1u << 0, 0},
        {"execute never escalated", 3, 0, probesim::VC_HARDERR, prog::faults::hardfault_handler,
         3, 1u << 0, 1u << 30},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        start(prog::faults::BIN);
        // The fault settings are written once start-up has finished, so that it can't overwrite
        // them.
        run_to_main(prog::faults::main);
        link.write32(prog::faults::fault_kind, row.kind);
        link.write32(prog::faults::fault_enable, row.enable);
        // Arms just this row's catch, so a halt at the handler shows that this very bit caused it.
        link.write32(DEMCR, TRCENA | row.catches);
        run();
        ASSERT_TRUE(link.wait_halt(50));
        EXPECT_EQ(pc(), row.handler);
        // Masked, because the breakpoint at main has already left its own sticky bit in DFSR.
        EXPECT_EQ(link.read32(DFSR) & DFSR_VCATCH, DFSR_VCATCH);
        EXPECT_EQ(link.read_reg(16) & 0x1FF, row.exception);
        EXPECT_EQ(link.read32(CFSR) & row.cfsr, row.cfsr);
        // Compared whole, unlike CFSR: a fault taken by its own handler must leave HFSR at 0, and
        // an escalated one sets FORCED alone.
        EXPECT_EQ(link.read32(HFSR), row.hfsr);
        // The fault address register holds an address just for the bus faults, whose rows also
        // expect its valid flag, bit 15 of CFSR.
        if (row.kind == 1) {
            EXPECT_EQ(link.read32(0xE000ED38), 0x30000000u) << "BFAR";
        }
        link.close();
    }
    // A catch of another fault does not halt: the handler runs.
    start(prog::faults::BIN);
    run_to_main(prog::faults::main);
    link.write32(prog::faults::fault_kind, 2);
    link.write32(prog::faults::fault_enable, probesim::USGFAULTENA);
    // The program raises a usage fault here, while the HardFault and bus fault catches are the
    // ones armed.
    link.write32(DEMCR, TRCENA | probesim::VC_HARDERR | probesim::VC_BUSERR);
    run();
    EXPECT_FALSE(link.wait_halt(20));
    link.write32(DHCSR, DHCSR_HALT);
    EXPECT_EQ(pc(), prog::faults::usagefault_handler);
}

// The bit-band aliases: a word per bit of SRAM and of the peripherals.
TEST_F(Core, BitBandAliasesOfSramAndPeripherals) {
    start(prog::spin::BIN);
    link.write32(0x20000100, 0);
    // An alias word lies at the alias base plus 32 times the byte offset plus 4 times the bit
    // number. Bit 5 of 0x20000100 is therefore at 0x22000000 + 0x2000 + 0x14 = 0x22002014.
    link.write32(0x22000000 + 0x100 * 32 + 4 * 5, 1);
    EXPECT_EQ(link.read32(0x20000100), 1u << 5);
    EXPECT_EQ(link.read32(0x22000000 + 0x100 * 32 + 4 * 5), 1u);
    // The flash controller's FMA (0x400FD000) reads back what is written.
    const uint32_t fma = 0x400FD000, fma_alias = 0x42000000 + (fma - 0x40000000) * 32;
    link.write32(fma, 0x400);
    // FMA starts with bit 10 set (0x400). Setting bit 12 gives 0x1400 and clearing bit 10 leaves
    // 0x1000, so each alias write must keep the other bits.
    link.write32(fma_alias + 4 * 12, 1);
    link.write32(fma_alias + 4 * 10, 0);
    EXPECT_EQ(link.read32(fma), 0x1000u);
    EXPECT_EQ(link.read32(fma_alias + 4 * 12), 1u);
    EXPECT_EQ(link.read32(fma_alias + 4 * 11), 0u);
}

// The Cortex-M4F's FPU is described by MVFR0/MVFR1; its registers go through
// DCRSR selectors 33 (FPSCR) and 64-95 (S0-S31). The Cortex-M3 has neither.
TEST_F(Core, FpuRegistersOnTheM4fOnly) {
    start(prog::spin::BIN, "tm4c123gh6pm");
    EXPECT_EQ(link.read32(probesim::MVFR0), 0x10110021u);
    EXPECT_EQ(link.read32(probesim::MVFR1), 0x11000011u);
    // Selector 64 + 3 is S3, and the value is 1.5 as a single-precision float.
    link.write_reg(64 + 3, 0x3FC00000);
    link.write_reg(33, 0x03000000);
    EXPECT_EQ(link.read_reg(64 + 3), 0x3FC00000u);
    EXPECT_EQ(link.read_reg(33), 0x03000000u);
    link.close();
    start(prog::spin::BIN, "lm3s6965");
    // A zero feature register is how a debugger can tell that the core has no FPU.
    EXPECT_EQ(link.read32(probesim::MVFR0), 0u);
}

#endif
