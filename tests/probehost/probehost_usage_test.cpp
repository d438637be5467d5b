// probehost's command line as a user meets it: exit statuses, the option
// string checked before anything is done, help for one command, options
// after the command, --json for failures and the fields of each command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/bench_boards.h"
#include "tests/common/temp_dir.h"
#include "tests/probehost/cli_support.h"
#include "tests/probehost/flash_fixture.h"

#ifdef PROBESIM_HAVE_PROGRAMS
#include "probesim_programs.h"
#endif

namespace {

// One row: probehost's arguments, the exit status and texts of the output.
struct Row {
    // Goes into a shell command line as it stands, so a value with spaces or an empty value needs
    // its own quotes here, as in -o \"\".
    std::string args;
    int status;
    std::vector<std::string> shown;
    // Empty by default, so a row that only has texts to find can leave this out and still be a
    // plain brace list.
    std::vector<std::string> not_shown = {};
};

// Runs probehost once for each row and checks the exit status first, then the texts. The checks
// are EXPECTs, so one failing row does not stop the rows after it, and each failure prints the
// whole output. The same env goes in front of every row's run.
void check_rows(const std::vector<Row>& rows, const std::string& env = "") {
    for (const Row& row : rows) {
        // Rows share the same check lines, so only this trace tells which arguments a failure
        // belongs to.
        SCOPED_TRACE(row.args);
        const Result r = probehost(row.args, env);
        EXPECT_EQ(r.status, row.status) << r.output;
        for (const std::string& text : row.shown)
            EXPECT_TRUE(has(r, text)) << text << "\n" << r.output;
        for (const std::string& text : row.not_shown)
            EXPECT_FALSE(has(r, text)) << text << "\n" << r.output;
    }
}

// Each JSON object probehost writes to standard output, read by Python's
// json module and printed as `fields`, an expression over the object `o`
// (one line per object); "python failed" for a line that is no JSON.
std::string json_fields(const std::string& args, const std::string& fields,
                        const std::string& env = "") {
    // Holds the state folder, the captured output and Python's printout of this one call, so calls
    // do not see each other's files.
    const TempDir dir("probehost_json");
    const std::string out = dir.file("out.json");
    // The variable assignments stand directly before the program, so env must be empty or end with
    // a space; without it the last assignment would run into the quoted program path. Standard
    // error is dropped so that only the JSON lines reach the file, and standard input is empty so
    // that nothing can wait for typing.
    const std::string line = "PROBEHOST_STATE_DIR=\"" + dir.file("state") + "\" " + env + "\"" +
                             PROBEHOST_PATH + "\" " + args + " > \"" + out +
                             "\" 2>/dev/null < /dev/null";
    // Only -1, no shell started, counts as a failure here. The exit status of probehost itself is
    // ignored on purpose: callers test failing commands too and read the status from the JSON
    // object.
    if (std::system(line.c_str()) == -1) return "probehost did not run";
    const std::string printed = dir.file("fields.txt");
    // The script is passed to the shell in single quotes, so `fields` must not hold a single
    // quote; its Python strings use double quotes. Each line of the file is parsed alone, so an
    // object spread over several lines would fail as well. Python's own error text goes to the
    // same file as the printed fields.
    const std::string check = "python3 -c 'import json,sys\n"
                              "for l in open(sys.argv[1]):\n"
                              "  o=json.loads(l)\n"
                              "  print(" + fields + ")' \"" + out + "\" > \"" + printed +
                              "\" 2>&1";
    // A line that is no JSON and an expression naming a field the object lacks both raise in
    // Python and end here. Where probehost wrote nothing at all, the loop has no lines, Python
    // succeeds and the result is an empty string.
    if (std::system(check.c_str()) != 0) return "python failed";
    std::string text, error;
    std::vector<uint8_t> bytes;
    if (!probehost::read_file(printed, bytes, error)) return error;
    return std::string(bytes.begin(), bytes.end());
}

// Help for a command is reached in three ways: --help before the word, --help after it, and inside
// a -c command. Text from the general help, such as "Options:", must be absent, which shows that
// one command was explained and not everything. An unknown command name is a usage error with
// status 2, not an empty help.
TEST(ProbehostUsage, HelpForOneCommand) {
    check_rows({
        {"--help flash", 0, {"usage: probehost [OPTIONS] flash IMAGE [BASE]", "--restore"},
         {"Options:", "gdbserver"}},
        {"flash --help", 0, {"usage: probehost [OPTIONS] flash IMAGE [BASE]"}, {"Options:"}},
        {"-c \"read --help\"", 0, {"usage: probehost [OPTIONS] read ADDR LEN [-o FILE]"}},
        {"--help read16", 0, {"usage: probehost [OPTIONS] read16 ADDR [COUNT]", "width"}},
        {"devices --help", 0, {"names hold PATTERN"}, {"It needs a target"}},
        {"--help frobnicate", 2, {"no command \"frobnicate\" to explain"}},
    });
    // The whole help names every command and stays within 80 columns.
    const Result r = probehost("--help");
    EXPECT_EQ(r.status, 0);
    for (const char* usage : {"  read8|read16|read32 ADDR [COUNT]", "  write8|write16|write32",
                              "  devices [PATTERN]", "  watch ADDR LEN r|w|rw", "--progress="})
        EXPECT_TRUE(has(r, usage)) << usage << "\n" << r.output;
    std::istringstream lines(r.output);
    // getline takes off the line feed, so a line of exactly 80 characters passes and one of 81
    // fails. The size is in bytes, which equals columns only while the help is plain ASCII.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << line;
}

#ifdef HAVE_BENCH

// A usage error is status 2, found before the connect where the words alone
// tell it, and after it where only the target's symbols do; 3 only when no
// connection could be made.
TEST(ProbehostUsage, ExitStatuses) {
    // The trailing space separates the board from the command each row appends.
    const std::string sim = "--sim lm3s6965 ";
    // The absence of "connected" proves that an error was found before the connect. With two -c
    // commands the whole list is checked first: the bad "step two" also keeps the good "reg pc"
    // from running, so no "pc =" appears. Rows that fail after the connect must show
    // "disconnected", meaning that the session is closed on the error path too.
    check_rows({
        {sim + "flash k1.bin 0 0", 2, {"usage: flash IMAGE"}, {"connected"}},
        {sim + "read 0 16 -o", 2, {"read: -o needs a file name"}, {"connected"}},
        {sim + "read 0 16 -o \"\"", 2, {"read: -o needs a file name, not \"\""}, {"connected", "00000000:"}},
        {sim + "erase --sectors 0", 2, {"usage: erase [--chip | --sectors ADDR LEN]"}, {"connected"}},
        {sim + "run --until", 2, {"run: --until needs a value"}, {"connected"}},
        {sim + "run --timeout x", 2, {"run: bad time-out \"x\""}, {"connected"}},
        {sim + "-c \"reg pc\" -c \"step two\"", 2, {"step: bad step count \"two\""}, {"connected", "pc ="}},
        {sim + "read nosuch 4", 2, {"connected to LM3S6965", "read: \"nosuch\" is not a number (no symbols loaded", "disconnected"}},
        {sim + "-c \"read 0 4\" -c \"read32 2\"", 2, {"read32: address 0x00000002 is not a multiple of 4", "disconnected"}},
        {sim + "--device NOSUCH regs", 3,
         {"probehost: no device \"NOSUCH\" in the toolkit (\"probehost devices\" lists those there are)"},
         {"Error:", "Info:", "connected"}},
        {"--sim nosuchboard regs", 3, {"no board \"nosuchboard\""}},
    });
    // A raw binary without its base address lacks a word of the command.
    const TempDir dir("probehost_usage");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before probehost opens it.
    std::ofstream(dir.file("raw.bin"), std::ios::binary) << std::string(64, '\x5A');
    check_rows({
        {sim + "flash " + dir.file("raw.bin"), 2, {"raw.bin is a raw binary: give its base address"},
         {"programmed"}},
    });
}

// Options written after the command are probehost's, not the command's.
TEST(ProbehostUsage, OptionsAfterTheCommandAreNamed) {
    // The last row ends with status 1 and not 2: run accepted --timeout as its own option, really
    // ran, and gave up after the 1 second asked for.
    check_rows({
        {"--sim lm3s6965 read 0 16 --json", 2,
         {"read: --json is an option of probehost, not of read: give it before the command"}},
        {"regs --sim lm3s6965", 2, {"regs: --sim is an option of probehost"}},
        {"--sim lm3s6965 regs -v", 2, {"regs: -v is an option of probehost"}},
        // Where the command takes an option of that name, it is the command's.
        {"--sim lm3s6965 run --timeout 1", 1, {"run: no halt within 1 s"}},
    });
}

// What --options holds is checked as the driver reads it, before the connect:
// nothing is erased or programmed under a setting that means something else.
class OptionString : public ProbehostFlash {};

TEST_F(OptionString, IsCheckedBeforeAnythingIsDone) {
    // A real algorithm for the LM3S part. It serves as the wrong one for the tm4c1294ncpdt row,
    // where it can be read but its sectors do not suit the chip.
    const std::string lm3s_algo = std::string(TOOLKIT_FLASH_BUILD_DIR) + "/LM3S_256KB.FLM";
    const std::string not_algo = text_file("text.FLM", "no algorithm");
    // The board is part of the row because the same option can be right for one chip and wrong for
    // another. The row "-r 9" expects a message about --reset: the short form is reported under
    // the long name.
    const struct {
        const char* board;
        std::string options;
        std::string text;
    } rows[] = {
        {"lm3s6965", "--bogus=1", "--options: --bogus=1 is not an option the driver knows"},
        {"lm3s6965", "--link=1", "--options: --link=1 is not an option the driver knows"},
        {"lm3s6965", "stray", "--options: \"stray\" is not an option"},
        {"lm3s6965", "--reset=9", "--options: --reset takes 0 (hardware), 1 (vector), 2 (system) or 3 (none), not \"9\""},
        {"lm3s6965", "-r 9", "--options: --reset takes"},
        {"lm3s6965", "--debug-port=2", "--options: --debug-port takes 0 (SWD) or 1 (JTAG), not \"2\""},
        {"lm3s6965", "--link-clk=0", "--options: --link-clk takes the SWD clock in Hz"},
        {"lm3s6965", "--link-clk=fast", "--options: --link-clk takes the SWD clock in Hz"},
        {"lm3s6965", "--link-clk=20000000", "--options: clock 20000000 Hz is out of the probe's range"},
        {"lm3s6965", "--link-name=Nobody", "--options: --link-name takes an adapter's name"},
        {"lm3s6965", "--ifrun=2", "--options: --ifrun takes 0 or 1, not \"2\""},
        {"lm3s6965", "--erase", "--options: --erase needs a value"},
        {"lm3s6965", "--erase=7", "--options: --erase: Erase mode must be 0 (none), 1 (sectors) or 2 (full chip): \"7\""},
        {"lm3s6965", "--driver=/nonexistent/x.FLM", "--options: --driver: Flash algorithm file not found: \"/nonexistent/x.FLM\""},
        {"lm3s6965", "--driver=" + not_algo, "--options: --driver takes a flash algorithm file (.FLM) it can read"},
        {"tm4c1294ncpdt", "--driver=" + lm3s_algo,
         "--options: --driver: Flash algorithm's sectors are smaller than the chip erases"},
        {"lm3s6965", "--cache-code=0", "--options: --cache-code=0 keeps flash cached"},
    };
    // The flash is filled with 0x00 and not with the erased value 0xFF, so that even an erase
    // without programming would change these bytes. The 0x400 bytes compared cover the 0x100 bytes
    // of the image at address 0 and some space behind them.
    const std::vector<uint8_t> before(0x400, 0x00);
    const std::string image = file("image.bin", std::vector<uint8_t>(0x100, 0x5A));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.options);
        // Filled anew for each row and sized for its board, so a change made under one row cannot
        // be taken for the next row's.
        chip(bench_board_named(row.board).flash_size, 0x00);
        const Result r = run(row.board, "--options \"" + row.options + "\" flash " + image + " 0");
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_TRUE(has(r, row.text)) << r.output;
        EXPECT_FALSE(has(r, "connected")) << r.output;
        const std::vector<uint8_t> now = chip();
        EXPECT_EQ(std::vector<uint8_t>(now.begin(), now.begin() + 0x400), before);
    }
    // What the driver takes goes through.
    chip(bench_board_named("lm3s6965").flash_size, 0x00);
    // The accepted string mixes the forms: a leading word, a short option with a separate value,
    // and a hexadecimal number. 0x1E8480 is 2000000, the clock the info output must show. The
    // triple backslashes leave \" for the shell, which hands probehost a plain quote inside the
    // quoted --options value.
    const Result r = run("lm3s6965", "--options \"tarvex_setcontext -r 1 --ifrun=0 --link-clk=0x1E8480 "
                                     "--debug-port=0 --link-name=\\\"Stellaris-ICDI-QX\\\"\" info");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, "swd clock:        2000000 Hz")) << r.output;
}

// The pattern may match in the middle of a name ("6965"), ignores case ("tm4c12") and takes * as a
// wildcard: "lm3s*5" finds LM3S6965 but not LM3S811. A pattern that matches nothing is an answer
// with status 0, not an error.
TEST(ProbehostUsage, DevicesByAnyPartOfTheirName) {
    check_rows({
        {"devices LM3S", 0, {"LM3S6965 ", "LM3S811 ", "LM3S9B92 "}, {"TM4C"}},
        {"devices 6965", 0, {"LM3S6965 "}, {"LM3S811"}},
        {"devices tm4c12", 0, {"TM4C123GH6PM", "TM4C1294NCPDT"}, {"LM3S"}},
        {"devices \"lm3s*5\"", 0, {"LM3S6965 "}, {"LM3S811"}},
        {"devices nrf", 0, {"devices: none match \"nrf\""}},
    }, "");
}

// --json: a failure of any status is one JSON object too.
TEST(ProbehostUsage, JsonForFailures) {
    // get gives None where an object has no "error", so successful commands can be printed by the
    // same expression; plain indexing would raise and turn the whole result into "python failed".
    const std::string fields = "o[\"command\"], o[\"ok\"], o[\"status\"], o.get(\"error\")";
    const struct {
        std::string args;
        std::string printed;
    } rows[] = {
        {"--json frobnicate", "frobnicate False 2 unknown command \"frobnicate\" (\"probehost "
                              "--help\" lists them)\n"},
        {"--json --bogus regs", "probehost False 2 unknown option or missing value: --bogus\n"},
        {"--json --sim lm3s6965 --options --reset=9 regs",
         "probehost False 2 --options: --reset takes 0 (hardware), 1 (vector), 2 (system) or 3 "
         "(none), not \"9\"\n"},
        {"--json --sim lm3s6965 --device NOSUCH regs",
         "connect False 3 no device \"NOSUCH\" in the toolkit (\"probehost devices\" lists those "
         "there are)\n"},
        {"--json --sim lm3s6965 read 0 4 -o", "read False 2 read: -o needs a file name; usage: read "
                                              "ADDR LEN [-o FILE]\n"},
        {"--json --sim lm3s6965 -c \"read32 0 1\" -c \"read32 2\"",
         "connect True 0 None\nread32 True 0 None\n"
         "read32 False 2 read32: address 0x00000002 is not a multiple of 4\n"},
    };
    // The whole printout is compared, so an extra or missing object fails as well. An error in
    // probehost's own options is reported under the name "probehost", a failed connection under
    // "connect". In the last row the connect and the first read32 each have their own successful
    // object before the failing one.
    for (const auto& row : rows)
        EXPECT_EQ(json_fields(row.args, fields), row.printed) << row.args;
}

#ifdef PROBESIM_HAVE_PROGRAMS

// --json: the fields of each command, as a script reads them.
TEST(ProbehostUsage, JsonFieldsOfEachCommand) {
    const TempDir dir("probehost_json_fields");
    std::vector<uint8_t> flash;
    std::string error;
    ASSERT_TRUE(probehost::read_file(probesim_programs::counter::BIN, flash, error)) << error;
    // Pads the program with 0xFF, the erased state, up to the full size of the board's flash, so
    // the file describes the entire chip.
    flash.resize(bench_board_named("lm3s6965").flash_size, 0xFF);
    ASSERT_TRUE(probehost::write_file(dir.file("chip.bin"), flash.data(), flash.size(), error));
    // Points the simulated flash at this test's own copy, which the erase commands below may wipe.
    // The space at the end is needed because json_fields puts the program path right behind it.
    const std::string env = "PROBESIM_FLASH_FILE=\"" + dir.file("chip.bin") + "\" ";
    // Every field but the temporary driver folder; of the registers two.
    const std::string fields =
        "o[\"command\"], *[(k, o[k]) for k in sorted(o) if k not in "
        "(\"command\", \"args\", \"ok\", \"status\", \"output\", \"registers\", \"driver_dir\")], "
        "[(k, o[\"registers\"][k]) for k in (\"pc\", \"basepri\") if \"registers\" in o]";
    // The order counts: the points are set before breaks lists them and run meets them, regs
    // follows the write to basepri so that it reads the new value back, and the erases come last
    // because they remove the program.
    const std::string printed =
        json_fields(std::string("--json --sim lm3s6965 --symbols ") +
                        probesim_programs::counter::ELF +
                        " -c info -c \"break break_here\" -c \"watch watched 4 w\" -c breaks"
                        " -c \"run --timeout 10\" -c \"reg basepri 0x20\" -c regs"
                        " -c \"erase --sectors 0x8000 0x400\" -c \"erase --chip\"",
                    fields, env);
    // JSON numbers come out in decimal: run stops at 204 (0xCC), the address break_here was given,
    // and basepri 0x20 reads back as 32. The sector erase at 0x8000 for 0x400 shows as start 32768
    // and 1024 bytes, the chip erase as 262144 bytes, which is 256 KB. The closing [] is the
    // registers list, empty for objects without that field; regs has no other field left, so it
    // prints that list alone.
    EXPECT_EQ(printed,
              "connect ('device', 'LM3S6965') ('pc', 64) []\n"
              "info ('clock_hz', 500000) ('core', 'Cortex-M3') ('cpuid', 1093648944) ('pc', 64) "
              "('running', False) []\n"
              "break ('address', 204) ('number', 1) []\n"
              "watch ('access', 'w') ('address', 536870936) ('length', 4) ('number', 2) []\n"
              "breaks ('points', [{'number': 1, 'kind': 'break', 'address': 204}, {'number': 2, "
              "'kind': 'watch', 'address': 536870936, 'length': 4, 'access': 'w'}]) []\n"
              "run ('pc', 204) ('point', 1) ('reason', 'breakpoint') []\n"
              "reg ('register', 'basepri') ('value', 32) []\n"
              "regs [('pc', 204), ('basepri', 32)]\n"
              "erase ('blank_bytes', 1024) ('bytes', 1024) ('chip', False) ('start', 32768) []\n"
              "erase ('bytes', 262144) ('chip', True) ('ranges', [{'start': 0, 'bytes': 262144}]) "
              "[]\n")
        << printed;
    // No board and no symbols are given: the list needs no connection, so a single object is
    // printed and no connect line comes before it.
    const std::string devices = json_fields("--json devices LM3S", "o[\"devices\"]");
    EXPECT_EQ(devices,
              "[{'name': 'LM3S6965', 'core': 'Cortex-M3', 'flash_bytes': 262144, 'ram_bytes': "
              "65536}, {'name': 'LM3S811', 'core': 'Cortex-M3', 'flash_bytes': 65536, "
              "'ram_bytes': 8192}, {'name': 'LM3S8962', 'core': 'Cortex-M3', 'flash_bytes': "
              "262144, 'ram_bytes': 65536}, {'name': 'LM3S9B92', 'core': 'Cortex-M3', "
              "'flash_bytes': 262144, 'ram_bytes': 98304}]\n");
}

#endif

#endif // HAVE_BENCH

} // namespace
