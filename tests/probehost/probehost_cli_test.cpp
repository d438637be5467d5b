// The probehost program as a user runs it: usage, exit statuses, and whole
// sessions against the bench (native builds, where the bench exists).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "probehost/image/image.h"
#include "tests/probehost/cli_support.h"
#include "tests/probehost/flash_fixture.h"
#include "tests/common/bench_boards.h"
#include "tests/common/temp_dir.h"

#ifdef PROBESIM_HAVE_PROGRAMS
#include "probesim_programs.h"
#endif

namespace {

constexpr const bench_board& LM3S6965 = bench_board_named("lm3s6965");

TEST(ProbehostCli, UsageAndExitStatuses) {
    struct Row {
        const char* args;
        int status;
        const char* text;
    } rows[] = {
        {"--help", 0, "usage: probehost"},
        {"", 2, "no command given"},
        {"frobnicate", 2, "unknown command \"frobnicate\""},
        {"read 0x0", 2, "usage: read ADDR LEN [-o FILE]"},
        {"--bogus regs", 2, "unknown option"},
        {"--timeout x regs", 2, "bad time-out"},
        {"-c regs info", 2, "not both"},
        {"-c \"write 0 \\\"open\" ", 2, "unbalanced quote"},
        {"regs", 2, "give the device with --device NAME"},
        {"--symbols /nonexistent.elf --device X regs", 2, "cannot open"},
        {"--driver-dir /nonexistent --device LM3S6965 regs", 3, "no driver library"},
        {"--clock fast regs", 2, "bad clock \"fast\""},
        {"--clock -1000000 regs", 2, "bad clock"},
        {"--clock 0x100000000 regs", 2, "bad clock"},
        {"--clock 0 regs", 2, "clock 0 Hz is out of the probe's range, 10000 to 10000000 Hz"},
        {"--frequency 9999 regs", 2, "clock 9999 Hz is out of the probe's range"},
        {"--clock 10000001 regs", 2, "clock 10000001 Hz is out of the probe's range"},
        {"--clock", 2, "missing value"},
        {"gdbserver --port 70000", 2, "bad port \"70000\""},
        {"gdbserver --bind", 2, "usage: gdbserver [--port N] [--bind ADDR] [--once]"},
        {"gdbserver --forever", 2, "usage: gdbserver"},
    };
    for (const Row& row : rows) {
        Result r = probehost(row.args);
        EXPECT_EQ(r.status, row.status) << row.args << "\n" << r.output;
        EXPECT_TRUE(has(r, row.text)) << row.args << "\n" << r.output;
    }
}

#ifdef HAVE_BENCH

// --clock reaches the driver's option string over --link-clk; the probe runs
// a session at the ends of its range.
TEST(ProbehostCli, ClockSetsTheSwdClock) {
    struct Row {
        const char* args;
        const char* clock;
    } rows[] = {
        {"", "swd clock:        500000 Hz"},
        {"--clock 2000000", "swd clock:        2000000 Hz"},
        {"--options \"--link-clk=1000000\" --frequency 10000", "swd clock:        10000 Hz"},
        {"--clock 10000000 --options \"--link-clk=1000000\"", "swd clock:        10000000 Hz"},
    };
    for (const Row& row : rows) {
        Result r = probehost(std::string("--sim lm3s6965 ") + row.args + " -c \"read 0 16\" -c info");
        EXPECT_EQ(r.status, 0) << row.args << "\n" << r.output;
        EXPECT_TRUE(has(r, row.clock)) << row.args << "\n" << r.output;
        EXPECT_TRUE(has(r, "00000000: ")) << row.args << "\n" << r.output;
    }
}

TEST(ProbehostCli, SimRefusesAnUnknownBoard) {
    Result r = probehost("--sim nosuchboard regs");
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_TRUE(has(r, "no board \"nosuchboard\"")) << r.output;
}

#endif

#if defined(HAVE_BENCH) && defined(PROBESIM_HAVE_PROGRAMS)

TEST(ProbehostImages, BenchProgramElfMatchesItsBinaryAndSymbols) {
    using namespace probesim_programs;
    probehost::Image elf, bin;
    std::string error;
    ASSERT_TRUE(probehost::load_image(counter::ELF, std::nullopt, elf, error)) << error;
    ASSERT_TRUE(probehost::load_image(counter::BIN, 0u, bin, error)) << error;
    ASSERT_EQ(elf.blocks.size(), 1u);
    EXPECT_EQ(elf.blocks[0].start, 0u);
    EXPECT_EQ(elf.blocks[0].bytes, bin.blocks[0].bytes);
    EXPECT_EQ(elf.symbols.at("main"), counter::main);
    EXPECT_EQ(elf.symbols.at("watched"), counter::watched);
}

// Flash, verify and erase through the driver's flash commands; the bench keeps
// its flash in a file between the runs, as one chip.
TEST(ProbehostCli, FlashVerifyAndEraseOnTheBench) {
    using namespace probesim_programs;
    std::vector<uint8_t> program;
    std::string error;
    ASSERT_TRUE(probehost::read_file(counter::BIN, program, error)) << error;
    const TempDir dir("probehost_cli_flash_cmds");
    const std::string flash_file = dir.file("chip.bin");
    const std::string env = "PROBESIM_FLASH_FILE=\"" + flash_file + "\" ";
    const std::string image = std::string(counter::BIN) + " 0x0";

    Result r =
        probehost("--sim lm3s6965 -c \"flash " + image + "\" -c \"verify " + image + "\"", env);
    EXPECT_EQ(r.status, 0) << r.output;
    // Each job's end is said once: the driver's own "... Done." lines would
    // repeat the progress lines.
    EXPECT_TRUE(has(r, "Program: done\n")) << r.output;
    EXPECT_FALSE(has(r, "Programming Done.")) << r.output;
    EXPECT_TRUE(has(r, "verify: " + std::to_string(program.size()) + " bytes match")) << r.output;
    std::vector<uint8_t> chip;
    ASSERT_TRUE(probehost::read_file(flash_file, chip, error)) << error;
    ASSERT_GE(chip.size(), program.size());
    EXPECT_TRUE(std::equal(program.begin(), program.end(), chip.begin()));

    r = probehost("--sim lm3s6965 -c erase -c \"verify " + image + "\"", env);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r, "Erase Full Chip...: done\n")) << r.output;
    EXPECT_FALSE(has(r, "Erase Done.")) << r.output;
    EXPECT_TRUE(has(r, "differ")) << r.output;
}

// --timing says where the session's time went, under -q too: each span in
// order with the driver's calls beneath it and the rest as "other"; the
// total adds up the spans, and the parts stay within their span.
TEST(ProbehostCli, TimingShowsWhereTheTimeWent) {
    const TempDir dir("probehost_cli_timing");
    const std::string env = "PROBESIM_FLASH_FILE=\"" + dir.file("chip.bin") + "\" ";
    const Result r = probehost("--sim lm3s6965 -q --timing -c \"flash " +
                                   std::string(probesim_programs::counter::BIN) +
                                   " 0\" -c \"reset --halt\"",
                               env);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::regex line_re(
        R"(time: ( *)(\S+) ([0-9.]+) s \(([0-9]+) OUT, ([0-9]+) IN, ([0-9]+) control\)( \(modelled\))?)");
    struct Line {
        bool part;
        std::string name;
        double seconds;
        unsigned long long out;
    };
    std::vector<Line> lines;
    std::istringstream in(r.output);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line_re))
            lines.push_back({!m[1].str().empty(), m[2], std::stod(m[3]), std::stoull(m[4])});
    }
    std::vector<std::string> names;
    for (const Line& l : lines)
        names.push_back((l.part ? "  " : "") + l.name);
    const std::vector<std::string> expected = {
        "connect", "flash", "  erase", "  program", "  verify", "  reset", "  other",
        "reset",   "  reset", "  other", "disconnect", "total"};
    ASSERT_EQ(names, expected) << r.output;
    EXPECT_TRUE(has(r, "(modelled)")) << r.output;
    double spans = 0, parts = 0;
    unsigned long long out = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].part) {
            parts += lines[i].seconds;
            continue;
        }
        spans += lines[i].seconds;
        out += lines[i].out;
    }
    EXPECT_NEAR(lines.back().seconds, spans, 1e-5);
    EXPECT_EQ(lines.back().out, out);
    EXPECT_GT(lines[1].seconds, 0.0);
    EXPECT_NEAR(parts, lines[1].seconds + lines[7].seconds, 1e-5);
}

// A debug session on the bench as the README runs it, with the program
// already in the bench's flash.
TEST(ProbehostCli, DebugSessionOnTheBench) {
    using namespace probesim_programs;
    std::vector<uint8_t> flash;
    std::string error;
    ASSERT_TRUE(probehost::read_file(counter::BIN, flash, error)) << error;
    flash.resize(LM3S6965.flash_size, 0xFF);
    const TempDir dir("probehost_cli_flash");
    const std::string flash_file = dir.file("chip.bin");
    ASSERT_TRUE(probehost::write_file(flash_file, flash.data(), flash.size(), error)) << error;

    const std::string args = std::string("--sim lm3s6965 --symbols ") + counter::ELF +
                             " -c \"break break_here\" -c \"run\" -c regs -c \"step 2\"" +
                             " -c \"read counter 4\" -c \"watch watched 4 w\" -c run -c info";
    Result r = probehost(args, "PROBESIM_FLASH_FILE=\"" + flash_file + "\" ");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, "connected to LM3S6965")) << r.output;
    EXPECT_TRUE(has(r, "break: 0x000000CC (break_here)")) << r.output;
    EXPECT_TRUE(has(r, "R15 (PC)")) << r.output;
    EXPECT_TRUE(has(r, "cpuid:")) << r.output;
    EXPECT_TRUE(has(r, "disconnected")) << r.output;
}

// Flash as a user does it, one chip kept in a flash file between runs.
// Half a megabyte on the TM4C1294 over flash that holds zeros: a program that
// counts to 10 and stops at a BKPT, the rest data up to and across the first
// bank's end of 0x80000 into the second bank's first sector. Flashed,
// verified by read-back, then run from reset to its BKPT.
TEST_F(ProbehostFlash, HalfMegabyteImageIsFlashedVerifiedAndRunOnTheTm4c1294) {
    using namespace probesim_programs;
    const bench_board& board = bench_board_named("tm4c1294ncpdt");
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(probehost::read_file(selfbkpt::BIN, image, error)) << error;
    const size_t program = image.size();
    // 512 KB and 256 bytes: the image ends at 0x80100.
    const std::vector<uint8_t> data = bytes_of(512 * 1024 - program + 0x100, 5);
    image.insert(image.end(), data.begin(), data.end());
    chip(board.flash_size, 0x00);
    const std::string img = file("half.bin", image);
    const Result r = run(board.board, "--symbols " + std::string(selfbkpt::ELF) + " -c \"flash " +
                                          img + " 0\" -c \"verify " + img +
                                          " 0 --read-back\" -c \"reset --halt\" -c run" +
                                          " -c \"read32 counter\"");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, "connected to TM4C1294NCPDT")) << r.output;
    // The bench starts on its default board before --sim names this one; the
    // flash file of this board's size is no cause for a warning.
    EXPECT_FALSE(has(r, "is not used")) << r.output;
    EXPECT_TRUE(has(r, "verify: " + std::to_string(image.size()) + " bytes match")) << r.output;
    char halted[48];
    std::snprintf(halted, sizeof halted, "run: halted at pc 0x%08X", selfbkpt::self_bkpt);
    EXPECT_TRUE(has(r, halted)) << r.output;
    EXPECT_TRUE(has(r, "20000000: 0000000A")) << r.output;
    const std::vector<uint8_t> now = chip();
    ASSERT_EQ(now.size(), board.flash_size);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), now.begin()));
    // The rest of the last sector the image touched is kept, as is all past it.
    EXPECT_TRUE(std::all_of(now.begin() + image.size(), now.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(ProbehostFlash, ImageDataOutsideFlashFailsAndLeavesTheChipAlone) {
    const struct {
        const char* board;
        uint32_t start;
        size_t size;
        const char* range;
    } rows[] = {
        {"lm3s811", 0x0, 100 * 1024, "0x00010000..0x00018FFF"},
        {"lm3s6965", 0x3FF00, 0x200, "0x00040000..0x000400FF"},
        {"lm3s811", 0x10000, 0x100, "0x00010000..0x000100FF"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.range);
        const uint32_t flash = bench_board_named(row.board).flash_size;
        chip(flash, 0x00);
        const std::string image = file("image.bin", bytes_of(row.size, 1));
        const Result r = run(row.board, "-c \"flash " + image + " " + std::to_string(row.start) +
                                            "\"");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(has(r, std::string("Image data outside flash: ") + row.range)) << r.output;
        EXPECT_FALSE(has(r, "Erase: started")) << r.output;
        EXPECT_EQ(chip(), std::vector<uint8_t>(flash, 0x00));
    }
}

// Two blocks in different sectors over flash that holds zeros: both sectors
// are erased, the image lands, the closing line says so.
TEST_F(ProbehostFlash, HexImageOfSeveralBlocksOverProgrammedFlash) {
    chip(LM3S6965.flash_size, 0x00);
    const std::vector<uint8_t> a = bytes_of(0x100, 2), b = bytes_of(0x100, 3);
    const std::string image = text_file("two.hex", hex_of({{0x0, a}, {0x1000, b}}));
    const Result r = run("lm3s6965", "-c \"flash " + image + "\" -c \"verify " + image + "\"");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, "verify: 512 bytes match")) << r.output;
    EXPECT_TRUE(std::regex_search(
        r.output, std::regex(R"(flash: 512 bytes programmed and verified in [0-9]+\.[0-9]{2} s )"
                             R"(\([0-9]+\.[0-9] KB/s\) \(modelled\))")))
        << r.output;
    const std::vector<uint8_t> now = chip();
    ASSERT_EQ(now.size(), LM3S6965.flash_size);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), now.begin()));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), now.begin() + 0x1000));
    // What the image leaves out of its sectors is kept; other sectors too.
    EXPECT_EQ(std::count(now.begin() + 0x100, now.begin() + 0x1000, 0), 0xF00);
    EXPECT_EQ(std::count(now.begin() + 0x1100, now.end(), 0), LM3S6965.flash_size - 0x1100);
}

TEST_F(ProbehostFlash, BinaryAtAnOffsetKeepsTheRestOfItsSector) {
    std::vector<uint8_t> before = bytes_of(LM3S6965.flash_size, 4);
    file("chip.bin", before);
    const std::vector<uint8_t> image = bytes_of(0x40, 5);
    const Result r = run("lm3s6965", "-c \"flash " + file("small.bin", image) + " 0x110\"");
    EXPECT_EQ(r.status, 0) << r.output;
    std::copy(image.begin(), image.end(), before.begin() + 0x110);
    EXPECT_EQ(chip(), before);
}

TEST_F(ProbehostFlash, PartsInRamAreWrittenToRam) {
    chip(LM3S6965.flash_size, 0xFF);
    const std::vector<uint8_t> code = bytes_of(0x40, 6), data = bytes_of(0x100, 7);
    const std::string image = text_file("ram.hex", hex_of({{0x800, code}, {0x20001000, data}}));
    const Result r = run("lm3s6965", "-c \"flash " + image + "\" -c \"verify " + image + "\"");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, "flash: 0x20001000..0x200010FF written to RAM")) << r.output;
    EXPECT_TRUE(has(r, "verify: 320 bytes match")) << r.output;
}

// Flashing the same image again leaves every sector alone and says so; a
// changed byte is found by either verify, with where it lies.
TEST_F(ProbehostFlash, UnchangedSectorsAreCountedAndBothVerifiesFindADifference) {
    chip(LM3S6965.flash_size, 0x00);
    const std::vector<uint8_t> bytes = bytes_of(0x2000, 8);
    const std::string image = file("image.bin", bytes);
    const Result first = run("lm3s6965", "-c \"flash " + image + " 0x4000\"");
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_FALSE(has(first, "unchanged")) << first.output;
    const Result again = run("lm3s6965", "-c \"flash " + image + " 0x4000\"");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(has(again, ", 8 of 8 sectors unchanged")) << again.output;
    EXPECT_FALSE(has(again, "Erase:")) << again.output;

    std::vector<uint8_t> changed = bytes;
    changed[0x1234] ^= 0x01;
    const std::string other = file("other.bin", changed);
    for (const char* mode : {"", " --read-back"}) {
        SCOPED_TRACE(mode);
        const Result same = run("lm3s6965", "-c \"verify " + image + " 0x4000" + mode + "\"");
        EXPECT_EQ(same.status, 0) << same.output;
        EXPECT_TRUE(has(same, "verify: 8192 bytes match")) << same.output;
        const Result differ = run("lm3s6965", "-c \"verify " + other + " 0x4000" + mode + "\"");
        EXPECT_EQ(differ.status, 1) << differ.output;
        EXPECT_TRUE(has(differ, "verify: 1 byte(s) differ, the first at 0x00005234")) << differ.output;
    }
}

// A program cannot raise a 0 bit: without an erase the TM4C123's controller
// flags it, the LM3S programs silently; either way the algorithm reads the
// page back and the flash fails there, saying the flash is as it was.
TEST_F(ProbehostFlash, WithoutEraseOverProgrammedFlashTheFlashFails) {
    for (const char* board : {"lm3s6965", "tm4c123gh6pm"}) {
        SCOPED_TRACE(board);
        chip(LM3S6965.flash_size, 0x00);
        const Result r = run(board, "--erase=none -c \"flash " +
                                        file("image.bin", bytes_of(0x400, 8)) + " 0x400\"");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(has(r, "flash failed: Flash driver function execute error: ProgramPage at "
                           "0x00000400"))
            << r.output;
        EXPECT_TRUE(has(r, "nothing was erased")) << r.output;
        EXPECT_FALSE(has(r, "programmed and verified")) << r.output;
    }
}

TEST_F(ProbehostFlash, MemoryTheTargetRefusesIsNamed) {
    chip(LM3S6965.flash_size, 0xFF);
    const std::string bytes = file("bytes.bin", bytes_of(0x40, 9));
    const struct {
        std::string command;
        const char* text;
    } rows[] = {
        {"write 0x30000000 " + bytes, "write: 0x30000000..0x3000003F is not writable memory"},
        {"write 0x100 " + bytes, "write: 0x00000100..0x0000013F is flash; program it with \"flash\""},
        {"write 0x2000FFE0 " + bytes, "write: 0x20010000..0x2001001F is not writable memory"},
        {"read 0x30000000 16", "read: 0x30000000..0x3000000F is not readable memory"},
        {"read 0x2000FFF0 32", "read: 0x20010000..0x2001000F is not readable memory"},
        {"verify " + bytes + " 0x30000000", "verify: 0x30000000..0x3000003F is not readable memory"},
    };
    for (const auto& row : rows) {
        const Result r = run("lm3s6965", "-c \"" + row.command + "\"");
        EXPECT_EQ(r.status, 1) << row.command << "\n" << r.output;
        EXPECT_TRUE(has(r, row.text)) << row.command << "\n" << r.output;
    }
}

// read -o: the suffix picks the S-record type (or refuses a range it cannot
// hold, before reading), and a file that cannot be written says why.
TEST_F(ProbehostFlash, ReadIntoAFileTakesTheRecordsItsNameGivesOrSaysWhyNot) {
    chip(LM3S6965.flash_size, 0x5A);
    const struct {
        const char* command;
        int status;
        const char* text;   // in the output
        const char* record; // in the file; null: no file is left
    } rows[] = {
        {"read 0x100 32 -o dump.s19", 0, "(S-record, S1 records)", "\nS1130100"},
        {"read 0x100 32 -o dump.s28", 0, "(S-record, S2 records)", "\nS214000100"},
        {"read 0x100 32 -o dump.s37", 0, "(S-record, S3 records)", "\nS31500000100"},
        {"read 0x100 32 -o dump.srec", 0, "(S-record, S1 records)", "\nS1130100"},
        {"read 0x20000000 16 -o dump.mot", 0, "(S-record, S3 records)", "\nS31520000000"},
        {"read 0xFFF0 32 -o dump.s19", 2,
         "read: 0x0000FFF0..0x0001000F does not fit the 16-bit addresses of the S1 records a "
         ".s19 file holds; save it as .s28 or .srec",
         nullptr},
        {"read 0x20000000 16 -o dump.s28", 2,
         "does not fit the 24-bit addresses of the S2 records a .s28 file holds; save it as "
         ".s37 or .srec",
         nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.command);
        std::filesystem::remove_all(path("out"));
        std::filesystem::create_directory(path("out"));
        std::string command = r.command;
        command.replace(command.find("dump"), 4, path("out") + "/dump");
        const Result result = run("lm3s6965", "-c \"" + command + "\"");
        EXPECT_EQ(result.status, r.status) << result.output;
        EXPECT_TRUE(has(result, r.text)) << result.output;
        const std::string file = command.substr(command.find(path("out")));
        if (!r.record) {
            EXPECT_FALSE(std::filesystem::exists(file));
            continue;
        }
        std::vector<uint8_t> text;
        std::string error;
        ASSERT_TRUE(probehost::read_file(file, text, error)) << error;
        EXPECT_NE(std::string(text.begin(), text.end()).find(r.record), std::string::npos);
    }

    const std::string folder = path("out");
    Result result = run("lm3s6965", "-c \"read 0 16 -o " + folder + "\"");
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_TRUE(has(result, "cannot write " + folder + ": Is a directory")) << result.output;
    result = run("lm3s6965", "-c \"read 0 16 -o /dev/full\"");
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_TRUE(has(result, "cannot write /dev/full: No space left on device")) << result.output;
}

TEST_F(ProbehostFlash, ADirectoryIsNoImage) {
    const Result r = run("lm3s6965", "-c \"flash " + dir_.path().string() + " 0\"");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r, "is a directory, not a file")) << r.output;
}

// A failing driver call names the driver's reason; what the driver's
// connect would only warn of and go on without is refused before it.
TEST(ProbehostCli, TheDriversReasonsAreShown) {
    const struct {
        const char* env;
        const char* args;
        int status;
        const char* text;
        bool connected;
    } rows[] = {
        {"PROBESIM_FAULTS=fail:write:4+ ", "-c step -c step", 1,
         "probehost: step failed: USB communication failed", true},
        {"", "--options --link-clk=0 -c step", 2,
         "probehost: --options: --link-clk takes the SWD clock in Hz", false},
        {"", "--port jtag -c step", 2, "probehost: --options: --debug-port: Invalid port", false},
    };
    for (const auto& r : rows) {
        const Result result = probehost(std::string("--sim lm3s6965 ") + r.args, r.env);
        EXPECT_EQ(result.status, r.status) << r.args << "\n" << result.output;
        EXPECT_TRUE(has(result, r.text)) << r.args << "\n" << result.output;
        EXPECT_EQ(has(result, "disconnected"), r.connected) << r.args << "\n" << result.output;
        EXPECT_FALSE(has(result, "Warning:")) << r.args << "\n" << result.output;
    }
}

// The driver's messages (boxes in the IDE) come to the console: a connect
// that fails says why in its own line, naming the adapter library that could
// not be loaded; no box is shown.
TEST(ProbehostCli, TheDriversMessagesComeToTheConsole) {
    namespace fs = std::filesystem;
    const TempDir dir("probehost_no_adapter");
    const fs::path bin = fs::path(PROBEHOST_PATH).parent_path();
    fs::copy_file(bin / "probedrv.so", dir.path() / "probedrv.so");
    fs::create_directory(dir.path() / "Tarvex");
    fs::copy_file(bin / "Tarvex" / "TarvexConfig.xml", dir.path() / "Tarvex" / "TarvexConfig.xml");
    const Result r = probehost("--driver-dir " + dir.path().string() + " --device LM3S6965 info");
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_TRUE(has(r, "probehost: the driver could not connect to LM3S6965: Adapter not found: " +
                           dir.file("usblink.so")))
        << r.output;
    EXPECT_FALSE(has(r, "[Tarvex-MDK-Driver]")) << r.output;
}

// Ordinals of the write and read calls a clean run made during its command
// `index` (from 1), from the bench's call log.
std::vector<std::string> calls_during(const std::string& log_path, int index) {
    std::ifstream in(log_path);
    std::vector<std::string> calls;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("mark ", 0) == 0)
            inside = line.rfind("mark command " + std::to_string(index) + " ", 0) == 0;
        else if (inside && (line.rfind("write ", 0) == 0 || line.rfind("read ", 0) == 0))
            calls.push_back(line.replace(line.find(' '), 1, ":"));
    }
    return calls;
}

// A link fault in the last exchanges of a flash command (the reset that
// follows the download) or of a reset fails that command with the driver's
// reason, instead of a reset "to pc 0x00000000".
TEST_F(ProbehostFlash, ALinkFaultInTheResetFailsTheCommand) {
    const std::string image = file("image.bin", bytes_of(0x400, 11));
    const struct {
        std::string commands;
        int index; // of the command that resets
        const char* message;
    } rows[] = {
        {"-c \"flash " + image + " 0\"", 1,
         "probehost: flash: reset failed: USB communication failed"},
        {"-c \"read 0 4\" -c \"reset --halt\"", 2, "probehost: reset failed: USB communication failed"},
    };
    for (const auto& row : rows) {
        chip(LM3S6965.flash_size, 0xFF);
        const std::string log = path("calls.txt");
        std::remove(log.c_str());
        const Result clean = probehost("--sim lm3s6965 " + row.commands,
                                       "PROBESIM_CALL_LOG=\"" + log + "\" PROBESIM_FLASH_FILE=\"" +
                                           path("chip.bin") + "\" ");
        ASSERT_EQ(clean.status, 0) << clean.output;
        const std::vector<std::string> calls = calls_during(log, row.index);
        ASSERT_GE(calls.size(), 2u);
        for (auto it = calls.end() - 2; it != calls.end(); ++it) {
            SCOPED_TRACE(row.commands + " fail:" + *it);
            chip(LM3S6965.flash_size, 0xFF);
            const Result r = probehost("--sim lm3s6965 " + row.commands,
                                       "PROBESIM_FAULTS=fail:" + *it + " PROBESIM_FLASH_FILE=\"" +
                                           path("chip.bin") + "\" ");
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_TRUE(has(r, row.message)) << r.output;
            EXPECT_FALSE(has(r, "reset: pc")) << r.output;
        }
    }
}

// The probe stops answering while a run waits for a halt: the run fails with
// the driver's error, and nothing else breaks.
TEST_F(ProbehostFlash, ARunWhoseProbeStopsAnsweringFailsWithTheDriversReason) {
    using namespace probesim_programs;
    const std::string elf = counter::ELF;
    const std::string commands = "--symbols " + elf + " -c \"flash " + elf + "\" -c \"verify " +
                                 elf + "\" -c \"reset --halt\" -c regs -c \"step 3\"" +
                                 " -c \"run --timeout 1\"";
    const std::string log = path("calls.txt");
    chip(LM3S6965.flash_size, 0xFF);
    const std::string env = "PROBESIM_FLASH_FILE=\"" + path("chip.bin") + "\" ";
    // The program never halts: the run polls until its time-out stops it.
    ASSERT_EQ(
        probehost("--sim lm3s6965 " + commands, env + "PROBESIM_CALL_LOG=\"" + log + "\" ").status,
        1);
    std::vector<std::string> polls;
    std::ifstream in(log);
    bool in_run = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("mark ", 0) == 0) in_run = line.find(" run") != std::string::npos;
        if (in_run && line.rfind("read ", 0) == 0) polls.push_back(line.substr(5));
    }
    ASSERT_GE(polls.size(), 2u) << "the run polls the core";

    // From the run's second read on (its polls go by the clock, so a later
    // one of the clean run may never come), every read of the probe fails.
    chip(LM3S6965.flash_size, 0xFF);
    const Result r = probehost("--sim lm3s6965 " + commands,
                               env + "PROBESIM_FAULTS=fail:read:" + polls[1] + "+ ");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r, "probehost: run failed: USB communication failed")) << r.output;
    EXPECT_FALSE(has(r, "Sanitizer")) << r.output;
    EXPECT_TRUE(has(r, "disconnected")) << r.output;
}

TEST(ProbehostAlgo, DescribesOurAlgorithmsWithoutATarget) {
    const struct {
        const char* file;
        const char* lines[3];
    } rows[] = {
        {"LM3S_64KB.FLM", {"device:        LM3S 64KB Flash", "1KB at 0x00000000 (64 sectors)",
                           "EraseChip    0x"}},
        {"TM4C123_256KB.FLM", {"size:          0x40000 (256KB)",
                               "1KB at 0x00000000 (256 sectors)", "page buffer at +0x"}},
        {"TM4C129_1024KB.FLM", {"device:        TM4C129 1024KB Flash",
                                "size:          0x100000 (1MB)",
                                "16KB at 0x00000000 (64 sectors)"}},
    };
    for (const auto& row : rows) {
        const Result r = probehost("algo " + std::string(TOOLKIT_FLASH_BUILD_DIR "/") + row.file);
        EXPECT_EQ(r.status, 0) << r.output;
        for (const char* line : row.lines)
            EXPECT_TRUE(has(r, line)) << line << "\n" << r.output;
        EXPECT_FALSE(has(r, "connected")) << r.output;
    }
}

TEST(ProbehostAlgo, RefusesWhatIsNoAlgorithm) {
    const TempDir dir("probehost_algo");
    std::string error;
    const std::string text = dir.file("text.FLM");
    ASSERT_TRUE(probehost::write_file(text, reinterpret_cast<const uint8_t*>("hello"), 5, error));
    const struct {
        std::string path;
        const char* text;
    } rows[] = {
        {text, "is not a 32-bit little-endian ELF file"},
        {std::string(probesim_programs::counter::ELF), "has no \"PrgCode\" section"},
        {dir.file("missing.FLM"), "does not exist"},
        {dir.path().string(), "is not a file"},
    };
    for (const auto& row : rows) {
        const Result r = probehost("algo \"" + row.path + "\"");
        EXPECT_EQ(r.status, 1) << row.path << "\n" << r.output;
        EXPECT_TRUE(has(r, row.text)) << row.path << "\n" << r.output;
    }
}

#endif

} // namespace
