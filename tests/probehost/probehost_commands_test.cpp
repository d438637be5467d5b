// Commands that do what they say, on the bench through probehost: one
// breakpoint per address, the special registers as "regs" shows them,
// watchpoints on exactly the range asked, a running target's registers, what
// stopped a run, and the status lines of flash work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/bench_boards.h"
#include "tests/common/random_bytes.h"
#include "tests/probehost/cli_support.h"
#include "tests/probehost/flash_fixture.h"
#include "tests/probehost/session_fixture.h"

namespace {

#if defined(HAVE_BENCH) && defined(PROBESIM_HAVE_PROGRAMS)

// The fixtures live in headers other test files include too: a suite of its
// own each.
class CommandSession : public ProbehostSession {};
class CommandFlash : public ProbehostFlash {};

// Each case holds the commands of one session, the exit status, texts that must appear and, last,
// texts that must not. "#1" is expected in case after case, so numbering starts afresh with each
// one. The refused duplicates name the same address twice, once by symbol and once by number:
// break_here is 0xCC and watched is 0x20000018.
TEST_F(CommandSession, BreakpointsAndWatchpointsAreWhatTheySay) {
    // A comparator takes a power-of-two size aligned on itself. counter is 0x20000014, so five
    // bytes end at 0x20000018: the 8-byte block at 0x20000010 stops at 0x20000017, and the 16-byte
    // one is the first that holds them. Exactly, they split into 4 bytes at 0x20000014 and 1 at
    // 0x20000018. By the same rule 1024 bytes from counter run to 0x20000413, past the first
    // 1024-byte block, so 2048 is offered. A refusal must not suggest the range was set, hence the
    // barred "as #1".
    const SessionCase cases[] = {
        {"a second breakpoint at an address is refused, naming the first",
         {"break break_here", "break 0xCC"},
         1,
         {"break: 0x000000CC (break_here) is already set as #1"}},
        {"a second watchpoint of the same range and access likewise",
         {"watch watched 4 w", "watch 0x20000018 4 w"},
         1,
         {"watch: 0x20000018..0x2000001B, w is already set as #1"}},
        {"five bytes: refused with the ranges the comparators take",
         {"watch counter 5 w"},
         1,
         {"cannot watch exactly 0x20000014..0x20000018",
          "0x20000010..0x2000001F holds it (watch 0x20000010 16)",
          "exactly it takes 2 watchpoints (0x20000014 4, 0x20000018 1)"},
         {"as #1"}},
        {"an unaligned word", {"watch counter+2 4 rw"}, 1,
         {"cannot watch exactly 0x20000016..0x20000019",
          "0x20000010..0x2000001F holds it",
          "exactly it takes 2 watchpoints (0x20000016 2, 0x20000018 2)"}},
        {"three bytes", {"watch counter 3 r"}, 1, {"cannot watch exactly"}},
        {"six bytes", {"watch 0x20000010 6 w"}, 1, {"cannot watch exactly"}},
        {"1024 bytes off their alignment", {"watch counter 1024 w"}, 1,
         {"0x20000000..0x200007FF holds it (watch 0x20000000 2048)"}},
        {"1024 bytes on it are taken", {"watch 0x20000400 1024 w", "breaks"}, 0,
         {"#1 watch 0x20000400 (watched+0x3E8), 1024 byte(s), w"}},
        {"an address break refuses", {"break 0x30000000"}, 1,
         {"break: no breakpoint at 0x30000000"}},
    };
    for (const SessionCase& c : cases)
        run_case(c);
}

// On a Cortex-M the debugger reaches these four registers through one shared word, so a write to
// one has to keep the other three. That is why all four are written before the first is read: a
// write that dropped its neighbours would show up as one of the zero values barred here.
TEST_F(CommandSession, SpecialRegistersReadAsRegsShowsThem) {
    const SessionCase cases[] = {
        {"each written and read back",
         {"reg basepri 0x40", "reg primask 1", "reg faultmask 1", "reg control 2", "reg basepri",
          "reg primask", "reg faultmask", "reg control", "regs"},
         0,
         {"basepri = 0x00000040", "primask = 0x00000001", "faultmask = 0x00000001",
          "control = 0x00000002", "BASEPRI    0x40"},
         {"basepri = 0x00000000", "primask = 0x00000000", "control = 0x00000000"}},
    };
    for (const SessionCase& c : cases)
        run_case(c);
}

// regs and reg fail with status 1 because core registers can be read only in a halted core, and no
// register value may be printed beside the refusal. info still succeeds, as the state and the
// cpuid can be had from a running target, but the "pc:" line with its padding belongs to the
// halted display that the last case checks.
TEST_F(CommandSession, ARunningTargetIsNotShownAsHalted) {
    const SessionCase cases[] = {
        {"regs waits for a halt", {"go", "regs"}, 1,
         {"regs: the target is running; \"halt\" or \"wait\" first"}, {"R15 (PC)"}},
        {"reg too", {"go", "reg pc"}, 1, {"reg: the target is running"}, {"pc = "}},
        {"info says it runs, with a sampled pc", {"go", "info"}, 0,
         {"state:            running", "cpuid:            0x"},
         {"pc:               "}},
        {"and once halted, the pc", {"go", "halt", "info"}, 0,
         {"state:            halted", "pc:               0x"}},
    };
    for (const SessionCase& c : cases)
        run_case(c);
}

// Reaching a breakpoint, a watchpoint or the --until address exits with 0, while a time-out or a
// refused address exits with 1. The reason printed must tell these stops apart even when two of
// them share an address.
TEST_F(CommandSession, RunSaysWhatStoppedIt) {
    // In the watchpoint case the first run parks at store_watched, so the store comes before
    // break_here on the next run. Numbers are not reused: after "delete 1" the watchpoint is #2.
    // The pc is 0xD6, four bytes past store_watched at 0xD2, because a data watchpoint halts the
    // core after the access. In the case after it, --until shares its address with breakpoint #1
    // and must not take it away, so "breaks" still lists it and the next run stops on it. The
    // refused address must not get as far as "run: running".
    const SessionCase cases[] = {
        {"a breakpoint by number",
         {"break break_here", "run --timeout 10"},
         0,
         {"run: halted at pc 0x000000CC (break_here): breakpoint #1"}},
        {"the --until address",
         {"run --until break_here --timeout 10"},
         0,
         {"run: halted at pc 0x000000CC (break_here): reached the --until address"}},
        {"a watchpoint before the --until address, with its range",
         {"break store_watched", "run --timeout 10", "delete 1", "watch watched 4 w",
          "run --until break_here --timeout 10"},
         0,
         {"run: halted at pc 0x000000D6 (store_watched+0x4): watchpoint #2 (w 0x20000018..0x2000001B), "
          "before reaching --until 0x000000CC (break_here)"}},
        {"an --until address that has a breakpoint keeps it",
         {"break break_here", "run --until break_here --timeout 10", "breaks",
          "run --timeout 10"},
         0,
         {"#1 break 0x000000CC (break_here)", "reached the --until address",
          "run: halted at pc 0x000000CC (break_here): breakpoint #1"}},
        {"wait after go",
         {"break break_here", "go", "wait --timeout 10"},
         0,
         {"wait: halted at pc 0x000000CC (break_here): breakpoint #1"}},
        {"an --until address no breakpoint can take is refused at once",
         {"run --until 0x30000000 --timeout 60"},
         1,
         {"run: --until 0x30000000: no breakpoint can stop the target there"},
         {"run: running"}},
        {"a time-out stops the target and says so",
         {"run --timeout 1"},
         1,
         {"run: no halt within 1 s; stopped at pc"}},
    };
    for (const SessionCase& c : cases)
        run_case(c);
}

TEST_F(CommandFlash, ABkptOfTheProgramIsNamed) {
    std::vector<uint8_t> program;
    std::string error;
    // An assertion, since an empty program would make the run below meaningless.
    ASSERT_TRUE(probehost::read_file(probesim_programs::selfbkpt::BIN, program, error)) << error;
    // The chip file stands for the whole flash, so the program is padded to the flash size with
    // 0xFF, the value of erased bytes.
    program.resize(bench_board_named("lm3s6965").flash_size, 0xFF);
    file("chip.bin", program);
    // The program reaches the chip as raw bytes and no flash command names an ELF, so --symbols is
    // what lets the stop be shown as main+0xC.
    const Result r = run("lm3s6965", "--symbols " + std::string(probesim_programs::selfbkpt::ELF) +
                                         " run --timeout 10");
    // No breakpoint was set, so the halt has to be put down to the program's own instruction. It
    // counts as a normal stop with status 0.
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, "run: halted at pc 0x000000B4 (main+0xC): a BKPT instruction in the "
                       "program"))
        << r.output;
}

// The driver's "Erase Done." and "Programming Done." come also for work it
// did not do; probehost's lines say what was done.
TEST_F(CommandFlash, StatusLinesSayWhatWasDone) {
    const bench_board& board = bench_board_named("lm3s6965");
    // Flash programming can only clear bits. A chip full of zeros therefore forces an erase before
    // the random image can go in.
    chip(board.flash_size, 0x00);
    const std::string image = file("image.bin", random_bytes(0x800, 60));
    const Result first = run("lm3s6965", "flash " + image + " 0x1000");
    EXPECT_EQ(first.status, 0) << first.output;
    // Matching both lines as one text also checks that the erase had ended before programming
    // began, with no line between them.
    EXPECT_TRUE(has(first, "Erase: done\nProgram: started")) << first.output;

    // The same image once more: 0x800 bytes from 0x1000 are two 1 KB sectors, and both already
    // hold what is asked, so there is nothing to erase or program.
    const Result again = run("lm3s6965", "flash " + image + " 0x1000");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(has(again, "2 of 2 sectors unchanged")) << again.output;
    // "Done." would be the driver's own wording slipping through; the other two words would claim
    // work that was skipped.
    for (const char* said : {"Erase", "Program", "Done."})
        EXPECT_FALSE(has(again, said)) << said << "\n" << again.output;

    // The chip is made blank again for two reasons: the image must differ from what is there, or
    // nothing would be programmed, and with --erase=none the bytes must already be 0xFF to take
    // it.
    chip(board.flash_size, 0xFF);
    const Result none = run("lm3s6965", "--erase=none flash " + image + " 0x1000");
    EXPECT_EQ(none.status, 0) << none.output;
    EXPECT_TRUE(has(none, "Program: done")) << none.output;
    EXPECT_FALSE(has(none, "Erase")) << none.output;
}

#endif

} // namespace
