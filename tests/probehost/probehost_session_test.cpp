// Whole probehost sessions on the bench: the commands of a debug session,
// and what a session leaves behind when it is stopped from outside.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "probehost/image/image.h"
#include "tests/common/bench_boards.h"
#include "tests/common/temp_dir.h"
#include "tests/probehost/cli_support.h"
#include "tests/probehost/session_fixture.h"

#ifdef PROBESIM_HAVE_PROGRAMS
#include "probesim_programs.h"
#endif

namespace {

#ifdef HAVE_BENCH

namespace fs = std::filesystem;

// Counts the direct entries and does not look into subfolders. A folder that does not exist
// throws, which fails the test.
size_t entries_in(const std::string& dir) {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A --sim session lays out a driver folder in the temporary directory; a
// signal while the target runs removes it. SIGINT and SIGTERM stop the
// session through its normal end (the target halted, where it stopped said,
// exit 130 or 143); SIGHUP ends it at once. A killed session cannot clean
// up, so the next one removes what a session that is gone left.
TEST(ProbehostSignals, NoTemporaryFolderOutlivesTheSession) {
    struct Row {
        const char* what;
        int sig;
        // True where the session gets no chance to tidy up, so its folder is still there until
        // another session starts.
        bool left_until_next;
        // Otherwise 128 plus the signal's number: SIGINT is 2 and gives 130, SIGTERM is 15 and
        // gives 143.
        int exit_status; // -1: ended by the signal
    } rows[] = {
        {"SIGTERM", SIGTERM, false, 143},
        {"SIGINT", SIGINT, false, 130},
        {"SIGHUP", SIGHUP, false, -1},
        {"SIGKILL", SIGKILL, true, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir("probehost_signals");
        // A folder of its own inside dir, because out.txt lies in dir too and would be counted.
        const std::string tmp = dir.file("tmp");
        fs::create_directory(tmp);
        // Put in front of the command line, hence the trailing space. Each row has its own folder,
        // so nothing left by one row reaches the next.
        const std::string env = "TMPDIR=\"" + tmp + "\" ";
        // The long time-out keeps the run from ending by itself before the signal arrives.
        RunningProbehost run("--sim lm3s6965 run --timeout 60", env, dir.file("out.txt"));
        // The signal must find the target running. Sent earlier, it would meet a session still
        // setting up, and the checks below would be about something else.
        ASSERT_TRUE(run.wait_for_output("run: ", 60)) << run.output();
        // Shows that the folder exists at this point; without this the zero expected later would
        // prove nothing.
        EXPECT_EQ(entries_in(tmp), 1u);
        // This is a raw wait status, not an exit code, so it has to go through the W macros.
        const int status = run.stop(row.sig);
        if (row.exit_status < 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.sig) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == row.exit_status)
                << status << run.output();
            EXPECT_NE(run.output().find("run: interrupted; the target halted at pc"),
                      std::string::npos)
                << run.output();
            // The closing message shows that the session went through its normal end and did not
            // just exit with the right number.
            EXPECT_NE(run.output().find("disconnected"), std::string::npos) << run.output();
        }
        EXPECT_EQ(entries_in(tmp), row.left_until_next ? 1u : 0u);

        // Uses the same TMPDIR, so it meets whatever the stopped session left. It has to remove
        // that as well as its own folder, which is why the count below is 0 for every row.
        const Result next = probehost("--sim lm3s6965 info", env);
        EXPECT_EQ(next.status, 0) << next.output;
        EXPECT_EQ(entries_in(tmp), 0u);
    }
}

// Commands that need no target, and the options around a session.
TEST(ProbehostCli, InventoryAndOptions) {
    // Status 2 marks a command line that is wrong in itself, and an empty search result is still a
    // success with 0. "list" beside another command is refused before any connection, so
    // "connected" must not appear. The device patterns are quoted to keep the shell from expanding
    // the star. In the verbose row, "--reset system" reaches the driver as --reset=2 and "--port
    // swd" as --debug-port=0.
    const struct {
        const char* args;
        int status;
        std::vector<std::string> shown;
        std::vector<std::string> not_shown;
    } rows[] = {
        {"--version", 0, {"probehost " PROBEHOST_VERSION_TEXT "\n"}, {}},
        {"boards", 0,
         {"lm3s811        Cortex-M3   flash 64 KB   RAM 8 KB",
          "tm4c123gh6pm   Cortex-M4F  flash 256 KB  RAM 32 KB",
          "tm4c1294ncpdt  Cortex-M4F  flash 1 MB    RAM 256 KB"},
         {}},
        {"devices \"lm3s*\"", 0, {"LM3S6965         Cortex-M3   flash 256 KB  RAM 64 KB", "LM3S811"},
         {"TM4C123GH6PM"}},
        {"devices \"tm4c129*\"", 0, {"TM4C1294NCPDT    Cortex-M4   flash 1 MB    RAM 256 KB"},
         {"TM4C123GH6PM"}},
        {"devices \"nrf*\"", 0, {"devices: none match \"nrf*\""}, {}},
        {"--sim tm4c123gh6pm list", 0, {"0: bench, board tm4c123gh6pm (buffer 12288 bytes"}, {}},
        {"--sim tm4c1294ncpdt list", 0, {"0: bench, board tm4c1294ncpdt (buffer 12288 bytes"}, {}},
        {"--sim lm3s6965 -c info -c list", 2, {"list: give it on its own"}, {"connected"}},
        {"--port usb regs", 2, {"--port takes swd or jtag, not \"usb\""}, {}},
        {"--reset warm regs", 2, {"--reset takes hw, vector or system, not \"warm\""}, {}},
        {"--sim lm3s6965 -v --reset system --port swd -c \"reg pc\"", 0,
         {"options: tarvex_setcontext --debug-port=0 --reset=2", "memory: flash  0x00000000..0x0003FFFF",
          "> reg pc", "pc = 0x"},
         {}},
        {"--sim lm3s6965 -q -c \"read32 0\"", 0, {"00000000: "}, {"connected", "disconnected"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        const Result r = probehost(row.args);
        EXPECT_EQ(r.status, row.status) << r.output;
        for (const std::string& text : row.shown)
            EXPECT_TRUE(has(r, text)) << text << "\n" << r.output;
        // These texts guard against work done before a refusal, and against extra output under -q.
        for (const std::string& text : row.not_shown)
            EXPECT_FALSE(has(r, text)) << text << "\n" << r.output;
    }
}

#ifdef PROBESIM_HAVE_PROGRAMS

// Where a case ends with a status other than 0, its failing command is the last one, so the
// commands before it have all been carried out. wait and run differ on a time-out: wait leaves the
// target running, run stops it.
TEST_F(ProbehostSession, CommandsOfADebugSession) {
    // verify has two ways to work. Once the program has run it reads the flash back, and the core
    // must stay as it was: pc is still 0xCC, and the next run brings counter to 2. After a reset
    // with --halt it checks by CRC and must then restore the reset state, pc 0x40 and sp
    // 0x20002000, which are the two words of the vector table with the Thumb bit taken off the
    // second. Deleting #1 a second time fails because the number is gone.
    const SessionCase cases[] = {
        {"go returns at once; wait gives up but leaves the target running",
         {"go", "wait --timeout 1"},
         1,
         {"go: running", "wait: no halt within 1 s; the target is still running"}},
        {"a running target is read live, stepping it is refused",
         {"go", "read32 counter", "step"},
         1,
         {"go: running", "step: the target is running; \"halt\" or \"wait\" first"}},
        {"go, halt, and the registers",
         {"go", "halt", "reg pc", "regs"},
         0,
         {"halt: pc 0x", "pc = 0x", "R15 (PC)"},
         {"States", "Sec "}},
        {"wait on a halted target", {"wait"}, 0, {"wait: halted at pc 0x00000040 (reset_handler)"}},
        {"a verify after the program ran reads back and leaves it where it stopped",
         {"break break_here", "run --timeout 10", "verify " + std::string(probesim_programs::counter::ELF),
          "reg pc", "run --timeout 10", "read32 counter"},
         0,
         {"verify: reading back: the program has run", "verify: 236 bytes match", "pc = 0x000000CC",
          "20000014: 00000002"}},
        {"a verify by CRC leaves the core as its reset left it",
         {"reg r4 0x1234", "reset --halt", "verify " + std::string(probesim_programs::counter::ELF),
          "reg pc", "reg sp"},
         0,
         {"verify: 236 bytes match", "pc = 0x00000040", "sp = 0x20002000"},
         {"reading back"}},
        {"go stops at a breakpoint and wait sees it",
         {"break break_here", "go", "wait --timeout 10"},
         0,
         {"break: 0x000000CC (break_here) as #1", "wait: halted at pc 0x000000CC (break_here)"}},
        {"run says when a halt is expected",
         {"break break_here", "run --timeout 10"},
         0,
         {"run: running (halt within 10 s expected)", "run: halted at pc 0x000000CC (break_here)"}},
        {"reset runs unless --halt",
         {"reset --halt", "reset", "read32 counter", "halt"},
         0,
         {"reset: pc 0x00000040 (reset_handler)", "reset: running from pc 0x00000040", "halt: pc"}},
        {"reset with another kind", {"reset --kind system --halt"}, 0, {"reset: pc 0x00000040"}},
        {"reset kind not known", {"reset --kind warm"}, 2,
         {"reset: --kind takes hw, vector or system, not \"warm\""}},
        {"breakpoints by number, deleted ones are gone",
         {"break break_here", "watch watched 4 w", "breaks", "delete 1", "breaks", "delete 1"},
         1,
         {"#1 break 0x000000CC (break_here)", "#2 watch 0x", "delete: #1",
          "delete: no breakpoint #1"}},
        {"delete all, then the program runs past the old breakpoint",
         {"break break_here", "delete all", "run --timeout 1"},
         1,
         {"delete: #1", "run: no halt within 1 s"}},
    };
    for (const SessionCase& c : cases)
        run_case(c);
}

// Malformed arguments end with status 2: a bad address, a value too wide, a count of 0. The write
// to flash is well formed and refused for where it points, so it ends with 1.
TEST_F(ProbehostSession, MemoryAndRegistersByWidthAndName) {
    // Memory is little-endian: 0x11223344 reads back as 44 33 22 11, then 5 fills the next word,
    // 0xBEEF gives EF BE and 0x7F is the eleventh byte. Two words from 0xFFFFFFFC need eight bytes
    // where four are left, so the range is refused instead of wrapping to 0. Register names are
    // taken in either case and printed in lower case. primask is one bit wide, so 2 does not fit.
    const SessionCase cases[] = {
        {"words of the vector table", {"read32 0 2"}, 0, {"00000000: 20002000 00000041"}},
        {"values written by width read back by bytes",
         {"write32 0x20001000 0x11223344 5", "write16 0x20001008 0xBEEF", "write8 0x2000100A 0x7F",
          "read8 0x20001000 11", "read16 0x20001008"},
         0,
         {"write32: 2 value(s) to 0x20001000",
          "20001000: 44 33 22 11 05 00 00 00 EF BE 7F", "20001008: BEEF"}},
        {"fill", {"fill 0x20001100 8 0xA5", "read32 0x20001100 2"}, 0,
         {"fill: 8 bytes of 0xA5 at 0x20001100", "20001100: A5A5A5A5 A5A5A5A5"}},
        {"unaligned address", {"read32 0x20001002"}, 2,
         {"read32: address 0x20001002 is not a multiple of 4"}},
        {"value too wide", {"write16 0x20001000 0x10000"}, 2, {"write16: 0x10000 does not fit 16 bits"}},
        {"value not a number", {"write8 0x20001000 zz"}, 2, {"write8: bad value \"zz\""}},
        {"no values", {"read8 0x20001000 0"}, 2, {"read8: give 1 to 65536 values"}},
        {"past the end of the address space", {"read32 0xFFFFFFFC 2"}, 2,
         {"read32: range passes the end of the address space"}},
        {"flash is not written by write32", {"write32 0 1"}, 1, {"is flash; program it with"}},
        {"registers by name", {"reg R0 0x1234", "reg r0", "reg SP"}, 0,
         {"r0 = 0x00001234", "sp = 0x"}},
        {"a register too narrow for the value", {"reg primask 2"}, 2,
         {"reg: primask holds 1 bit(s); 0x2 does not fit"}},
        {"an unknown register", {"reg r16"}, 2, {"reg: unknown register \"r16\""}},
    };
    for (const SessionCase& c : cases)
        run_case(c);
}

// Images moved with --base and --offset, sectors erased by range, and memory
// saved as HEX and S-record files that flash and verify take back.
TEST_F(ProbehostSession, ImagesMovedErasedAndSaved) {
    const std::string elf = probesim_programs::counter::ELF;
    // The image starts at 0, so adding an offset of 0x1000 and setting the base to 0x1000 lead to
    // the same place. The bytes are moved without being relocated: the reset vector still reads
    // 0x41.
    Result r = session({"flash " + elf + " --offset 0x1000", "verify " + elf + " --base 0x1000",
                        "read32 0x1000 2"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, "00001000: 20002000 00000041")) << r.output;

    // A new session on the flash the last one left. Sixteen bytes are asked for, but flash is
    // erased by whole sectors, so 0x1000..0x13FF goes, and the vector table at 0 must survive.
    r = session({"erase --sectors 0x1000 0x10", "read32 0x1000", "read32 0x1400", "read32 0"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, "erase: 0x00001000..0x000013FF erased (1024 bytes of whole sectors)"))
        << r.output;
    EXPECT_TRUE(has(r, "00001000: FFFFFFFF")) << r.output;
    EXPECT_TRUE(has(r, "00000000: 20002000")) << r.output;

    // HEX and S-record files carry addresses, so the format is recognised from the file. The copy
    // starts at 0 and ends at 0xFF, which fits the 16-bit addresses of S1 records.
    const struct {
        const char* file;
        const char* format;
    } saved[] = {{"copy.hex", "Intel HEX"},
                 {"copy.srec", "S-record, S1 records"},
                 {"copy.bin", "binary"}};
    for (const auto& s : saved) {
        SCOPED_TRACE(s.file);
        const std::string file = path(s.file);
        // A binary file has no addresses and must be told where to go. The other two already say
        // 0, so an offset moves them to the same 0x800.
        const std::string base = std::string(s.format) == "binary" ? " 0x800" : " --offset 0x800";
        // Commands run in the order given, so the file is complete before flash reads it.
        r = session({"read 0 0x100 -o " + file, "flash " + file + base, "verify " + file + base});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r, std::string("(") + s.format + ")")) << r.output;
        EXPECT_TRUE(has(r, "verify: 256 bytes match")) << r.output;
    }

    // Flash ends at 0x3FFFF. 0x200 bytes from 0x3FF00 reach 0x400FF, and the message names just
    // the part outside. An image at 0 moved by -0x1000 would start below the address space. The
    // last case gives the binary one base as an argument and another with --base, and neither may
    // win silently.
    const SessionCase refused[] = {
        {"sectors outside flash", {"erase --sectors 0x3FF00 0x200"}, 1,
         {"erase: 0x00040000..0x000400FF is not flash of LM3S6965"}},
        {"moved below address 0", {"flash " + elf + " --offset -0x1000"}, 2,
         {"moved by -4096 bytes leaves the address space"}},
        {"a bad offset", {"flash " + elf + " --offset 1x"}, 2, {"flash: bad offset \"1x\""}},
        {"two bases", {"flash " + std::string(probesim_programs::counter::BIN) + " 0 --base 4"}, 2,
         {"two base addresses"}},
    };
    for (const SessionCase& c : refused)
        run_case(c);
    // With --erase=chip set for the session, a request for single sectors is refused and not
    // widened to the whole chip.
    r = session({"erase --sectors 0 4"}, "--erase=chip");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r, "erase: --sectors needs the sector erase mode")) << r.output;
}

// --json: standard output holds one JSON object per command, which a JSON
// reader takes; -q leaves out everything but results.
TEST_F(ProbehostSession, JsonAndQuiet) {
    const std::string out_file = path("out.json");
    // The command line is built by hand because the two output streams must be kept apart:
    // standard output goes to the file that is parsed, and the messages on standard error are
    // dropped.
    const std::string line = std::string("PROBESIM_FLASH_FILE=\"") + flash_file() + "\" \"" +
                             PROBEHOST_PATH + "\" --sim lm3s6965 --symbols " +
                             probesim_programs::counter::ELF +
                             " --json -c \"read32 0 2\" -c \"reg pc\" -c halt"
                             " -c \"read32 0x20001002\" > \"" + out_file + "\" 2>/dev/null";
    // The last read is at an unaligned address, so the session as a whole must fail. system
    // returns a wait status, hence the comparison with 0 alone.
    EXPECT_NE(std::system(line.c_str()), 0);
    // Python's reader checks every line and prints the fields a script uses.
    const std::string check = "python3 -c 'import json,sys\n"
                              "for l in open(sys.argv[1]):\n"
                              "  o=json.loads(l)\n"
                              "  print(o[\"command\"], o[\"ok\"], o.get(\"values\"), o.get(\"value\"), "
                              "o.get(\"error\"))' \"" + out_file + "\" > \"" + path("fields.txt") +
                              "\" 2>&1";
    // A line that is not JSON makes json.loads raise, and Python then exits with an error. Any
    // stray text on standard output is caught here.
    ASSERT_EQ(std::system(check.c_str()), 0);
    std::string error;
    std::vector<uint8_t> fields;
    ASSERT_TRUE(probehost::read_file(path("fields.txt"), fields, error));
    const std::string text(fields.begin(), fields.end());
    // Connecting gets an object of its own before the first command. Numbers are plain decimals:
    // 536879104 is 0x20002000, 65 is 0x41 and 64 is 0x40. A field that an object lacks prints as
    // None, so the failed read has an error and no values.
    EXPECT_EQ(text, "connect True None None None\n"
                    "read32 True [536879104, 65] None None\n"
                    "reg True None 64 None\n"
                    "halt True None None None\n"
                    "read32 False None None read32: address 0x20001002 is not a multiple of 4\n");

    const Result r = session({"reg pc"}, "-q");
    EXPECT_EQ(r.status, 0) << r.output;
    // The whole output is compared, so a single extra line under -q fails.
    EXPECT_EQ(r.output, "pc = 0x00000040\n");
}

// The bench's programs for faults, semihosting and RTT, each flashed and run
// in one session as a user would.
TEST(ProbehostPrograms, FaultsSemihostingAndRtt) {
    namespace prog = probesim_programs;
    const TempDir dir("probehost_programs");
    // All rows share this chip file, which works because each one begins by flashing its own
    // program.
    const std::string env = "PROBESIM_FLASH_FILE=\"" + dir.file("chip.bin") + "\" ";
    struct Row {
        const char* what;
        std::string args;
        // With --semihosting the program's own exit status, 42, becomes that of probehost. A fault
        // gives 1. A halt at a semihosting request that is not served, and an rtt time-out, both
        // give 0.
        int status;
        // For the fault, CFSR 0x8200 is a precise bus error with a valid BFAR and HFSR 0x40000000
        // is the forced bit, so both causes are named along with the raw words. The RTT texts
        // include the first and the last lines of the stream, to show that its end arrived too.
        std::vector<std::string> shown;
    } rows[] = {
        {"run names the fault the vector catch halted on, with its cause",
         std::string("--sim lm3s6965 -c \"flash ") + prog::faults::ELF +
             "\" -c \"run --timeout 10\"",
         1,
         {"run: halted: HardFault at pc 0x000000CA (main+0x22)",
          "  BusFault: precise data bus error at 0x30000000 (CFSR.PRECISERR, BFAR)",
          "  HardFault: forced (a configurable fault escalated",
          "CFSR 0x00008200 HFSR 0x40000000 MMFAR 0x00000000 BFAR 0x30000000",
          "probehost: run: the program faulted (HardFault)"}},
        {"the semihosting program's console and exit status",
         std::string("--sim lm3s6965 -c \"flash ") + prog::semihost::ELF +
             "\" -c \"run --semihosting --timeout 10\"",
         42,
         {"hello from the target\n!\n", "type a line: got: ",
          "run: the program exited with status 42 (semihosting)", "disconnected"}},
        {"without --semihosting the request is a halt at its BKPT",
         std::string("--sim lm3s6965 -c \"flash ") + prog::semihost::ELF +
             "\" -c \"run --timeout 10\"",
         0,
         {"run: halted at a semihosting request (BKPT 0xAB) at pc 0x",
          "\"run --semihosting\" serves them"}},
        {"RTT streams the up channel while the target runs",
         std::string("--sim lm3s6965 -c \"flash ") + prog::rtt::ELF + "\" -c \"rtt --timeout 5\"",
         0,
         {"rtt: control block at 0x2000", "rtt line 0\nrtt line 1\n", "rtt line 39\nrtt done\n",
          "rtt: 5 s passed; the target runs on"}},
        {"RTT at an address without a control block",
         std::string("--sim lm3s6965 -c \"flash ") + prog::rtt::ELF +
             "\" -c \"rtt --address 0x20000100\"",
         1,
         {"rtt: no control block (\"SEGGER RTT\") at 0x20000100"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Result r = probehost(row.args, env);
        EXPECT_EQ(r.status, row.status) << r.output;
        for (const std::string& text : row.shown)
            EXPECT_TRUE(has(r, text)) << text << "\n" << r.output;
    }
}

#endif

#endif // HAVE_BENCH

} // namespace
