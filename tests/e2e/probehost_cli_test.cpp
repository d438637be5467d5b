// The probehost program as a user runs it: usage, exit statuses, and whole
// sessions against the bench (native builds, where the bench exists).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "probehost/image.h"

#ifdef PROBESIM_HAVE_PROGRAMS
#include "probesim_programs.h"
#endif

namespace {

struct Result {
    // Stays -1 when the shell fails or the status file cannot be opened, which matches no status
    // the tests expect.
    int status = -1;
    std::string output; // standard output and standard error together
};

// Runs probehost through the shell, which also reports the exit status;
// `env` is put before the program ("NAME=value ").
Result probehost(const std::string& args, const std::string& env = "") {
    // The file names are fixed, so two runs at the same time in one folder would overwrite each
    // other's results.
    const std::string dir = ::testing::TempDir();
    const std::string out = dir + "probehost_cli_out.txt";
    const std::string rc = dir + "probehost_cli_rc.txt";
    // The program's status goes through echo into a file, so it needs no decoding from what
    // std::system returns, which differs between platforms. Input comes from /dev/null so that a
    // run can never wait for typing.
    const std::string line = env + "\"" + PROBEHOST_PATH + "\" " + args + " > \"" + out +
                             "\" 2>&1 < /dev/null; echo $? > \"" + rc + "\"";
    Result r;
    // The last command on the line is echo, so a non-zero value means the shell or the status file
    // failed, not that probehost did.
    if (std::system(line.c_str()) != 0) return r;
    std::ifstream rc_in(rc);
    rc_in >> r.status;
    std::ifstream out_in(out);
    std::stringstream text;
    text << out_in.rdbuf();
    r.output = text.str();
    return r;
}

bool has(const Result& r, const std::string& text) {
    return r.output.find(text) != std::string::npos;
}

// Refused command lines end with 2, while a well-formed one whose driver library is missing ends
// with 3. In the unbalanced quote row the shell turns the escaped quote into a plain one, so
// probehost receives write 0 "open as one argument.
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
    };
    for (const Row& row : rows) {
        Result r = probehost(row.args);
        EXPECT_EQ(r.status, row.status) << row.args << "\n" << r.output;
        // Looks for a fragment only, so the wording around it may change freely.
        EXPECT_TRUE(has(r, row.text)) << row.args << "\n" << r.output;
    }
}

#ifdef HAVE_BENCH

// An unknown board shares status 3 with a missing driver library: the arguments parse, but there
// is nothing to connect to.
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
    // The ELF file carries its own addresses, so no base is given; the raw binary has none and is
    // placed at 0.
    ASSERT_TRUE(probehost::load_image(counter::ELF, std::nullopt, elf, error)) << error;
    ASSERT_TRUE(probehost::load_image(counter::BIN, 0u, bin, error)) << error;
    ASSERT_EQ(elf.blocks.size(), 1u);
    EXPECT_EQ(elf.blocks[0].start, 0u);
    EXPECT_EQ(elf.blocks[0].bytes, bin.blocks[0].bytes);
    // Compares with constants from the generated header, so the symbol reader is checked against a
    // second source.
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
    const std::string flash_file = ::testing::TempDir() + "probehost_cli_flash_cmds.bin";
    // Removes the file of an earlier run, so that the flash command has to produce the contents
    // checked below.
    std::remove(flash_file.c_str());
    const std::string env = "PROBESIM_FLASH_FILE=\"" + flash_file + "\" ";
    const std::string image = std::string(counter::BIN) + " 0x0";

    // Both commands run in one session, and status 0 requires the verify to succeed as well.
    Result r =
        probehost("--sim lm3s6965 -c \"flash " + image + "\" -c \"verify " + image + "\"", env);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, "Programming Done.")) << r.output;
    EXPECT_TRUE(has(r, "verify: " + std::to_string(program.size()) + " bytes match")) << r.output;
    std::vector<uint8_t> chip;
    ASSERT_TRUE(probehost::read_file(flash_file, chip, error)) << error;
    // The flash file may be longer than the program, so only its first program.size() bytes are
    // compared.
    ASSERT_GE(chip.size(), program.size());
    EXPECT_TRUE(std::equal(program.begin(), program.end(), chip.begin()));

    // A new process with the same flash file sees the chip as the first run left it. After the
    // erase the verify must fail, and that gives status 1: the command ran but its check failed,
    // apart from 2 for bad usage and 3 for no connection.
    r = probehost("--sim lm3s6965 -c erase -c \"verify " + image + "\"", env);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r, "Erase Done.")) << r.output;
    EXPECT_TRUE(has(r, "differ")) << r.output;
    std::remove(flash_file.c_str());
}

// A debug session on the bench as the README runs it, with the program
// already in the bench's flash.
TEST(ProbehostCli, DebugSessionOnTheBench) {
    using namespace probesim_programs;
    // 0x40000 is 262144 bytes, or 256 KiB.
    constexpr size_t LM3S6965_FLASH = 0x40000;
    std::vector<uint8_t> flash;
    std::string error;
    ASSERT_TRUE(probehost::read_file(counter::BIN, flash, error)) << error;
    // Pads the image to the full chip with 0xFF, the value erased flash reads as, so the program
    // seems to have been flashed into an empty chip.
    flash.resize(LM3S6965_FLASH, 0xFF);
    const std::string flash_file = ::testing::TempDir() + "probehost_cli_flash.bin";
    ASSERT_TRUE(probehost::write_file(flash_file, flash.data(), flash.size(), error)) << error;

    // Commands run in the order given: the breakpoint must be set before the first run, and the
    // watchpoint is added only after the stop and the two steps, for the second run. break_here,
    // counter and watched are names that probehost looks up in the ELF given with --symbols.
    const std::string args = std::string("--sim lm3s6965 --symbols ") + counter::ELF +
                             " -c \"break break_here\" -c \"run\" -c regs -c \"step 2\"" +
                             " -c \"read counter 4\" -c \"watch watched 4 w\" -c run -c info";
    Result r = probehost(args, "PROBESIM_FLASH_FILE=\"" + flash_file + "\" ");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, "connected to LM3S6965")) << r.output;
    // The address is written out, so a change to the bench program that moves break_here needs
    // this text changed too.
    EXPECT_TRUE(has(r, "break: 0x000000CC (break_here)")) << r.output;
    EXPECT_TRUE(has(r, "R15 (PC)")) << r.output;
    EXPECT_TRUE(has(r, "cpuid:")) << r.output;
    EXPECT_TRUE(has(r, "disconnected")) << r.output;
}

#endif

} // namespace
