/*
 * Checks how an option text becomes target and download settings and how those settings become a
 * text again. The parse tests feed a text to parse_option_string and then read current_settings(),
 * current_download() and last_error(). The written-form tests fill the same settings and compare
 * what format_option_string produces, and the round trip joins both directions. These settings
 * outlive a single call, so init_settings() has to come before a test sets or parses anything. The
 * last two tests exercise the token splitter and the quote remover alone, on plain buffers.
 */
#include "config_fixture.h"
#include "probedrv/context/option_string.h"

#include <cstring>
#include <string>
#include <vector>

using namespace probedrv;

using namespace config_fixture;

namespace {

class OptionStringTest : public ToolkitTest {
  protected:
    // The files have to exist before a text names them: a --driver path with no file behind it is
    // expected to give error 53 and leave the algorithm list as it was.
    void SetUp() override {
        ToolkitTest::SetUp();
        for (const char* name : {"a.FLM", "b.FLM", "with space.FLM"})
            write_flm(flash / name);
    }

    // "{F}" stands for the flash folder with its separator.
    std::string expand(const std::string& text) {
        std::string out = text;
        const std::string folder = flash.string() + sep();
        // The search starts again from the front after each replacement, so it ends only as long
        // as the folder path does not itself contain "{F}".
        for (size_t at; (at = out.find("{F}")) != std::string::npos;)
            out.replace(at, 3, folder);
        return out;
    }

    void parse(const std::string& text) {
        // The parser gets a private, writable copy, so the caller's text is unchanged and can be
        // parsed again. Copying the range leaves out the terminator, which is why it is appended
        // by hand.
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        parse_option_string(buffer.data());
    }

    std::string written() {
        // The zero fill makes the result an empty string if the call refuses and writes nothing.
        // The check below is an EXPECT because a gtest ASSERT cannot be used in a function that
        // returns a value.
        std::vector<char> buffer(8192, '\0');
        EXPECT_EQ(format_option_string(buffer.data(), buffer.size()), 1);
        return buffer.data();
    }

    std::vector<std::string> algos() {
        std::vector<std::string> out;
        // Copies the paths in list order, so a comparison with the result checks order and count
        // as well as names.
        for (uint32_t i = 0; i < flash_algo_count(); ++i)
            out.push_back(current_download().algo_path[i]);
        return out;
    }
};

// One text with the state expected after it. The rows are filled by position, and the numbers here
// run reset, clock, port, erase, run, cache, which is not the order settings_row uses.
struct parse_case {
    const char* text;
    uint32_t reset, clock, port, erase, run, cache;
    const char* adapter;
    // Expected last_error(), 0 for none. An error does not undo the other options: "--link-clk=0
    // --link-clk 077" expects error 3 from the zero and still a clock of 63, since 077 is read as
    // octal, 7 * 8 + 7.
    int32_t error;
    std::vector<std::string> algos; // file names in the flash folder
};

// Parsed after the device LM3S811 was selected: its reset default is 2 and its
// default algorithm LM3S_64.FLM.
const parse_case PARSE_CASES[] = {
    {"", 2, 500000, 0, 1, 1, 0, "Stellaris-ICDI-QX", 0, {"LM3S_64.FLM"}},
    {"other_word --reset=1 --driver={F}a.FLM",
     2,
     500000,
     0,
     1,
     1,
     0,
     "Stellaris-ICDI-QX",
     0,
     {"LM3S_64.FLM"}},
    {"tarvex_setcontextual --reset=1",
     1,
     500000,
     0,
     1,
     1,
     0,
     "Stellaris-ICDI-QX",
     0,
     {"LM3S_64.FLM"}},
    {"tarvex_setcontext", 2, 500000, 0, 1, 1, 0, "Stellaris-ICDI-QX", 0, {"LM3S_64.FLM"}},
    {"tarvex_setcontext --reset=0 --link-clk=0x1E8480",
     0,
     2000000,
     0,
     1,
     1,
     0,
     "Stellaris-ICDI-QX",
     0,
     {"LM3S_64.FLM"}},
    {"tarvex_setcontext -r 1 -c1000000 -e 2 -C 1",
     1,
     1000000,
     0,
     2,
     1,
     1,
     "Stellaris-ICDI-QX",
     0,
     {"LM3S_64.FLM"}},
    {"tarvex_setcontext -p 1 -f x", 2, 500000, 0, 1, 1, 0, "Stellaris-ICDI-QX", 0, {"LM3S_64.FLM"}},
    {"tarvex_setcontext --link=x --i=0",
     2,
     500000,
     0,
     1,
     0,
     0,
     "Stellaris-ICDI-QX",
     0,
     {"LM3S_64.FLM"}},
    {"tarvex_setcontext --link-clk=300000 --link-name=\"Stellaris-ICDI-QX\"",
     2,
     300000,
     0,
     1,
     1,
     0,
     "Stellaris-ICDI-QX",
     0,
     {"LM3S_64.FLM"}},
    {"tarvex_setcontext --link-clk=0 --link-clk 077",
     2,
     63,
     0,
     1,
     1,
     0,
     "Stellaris-ICDI-QX",
     3,
     {"LM3S_64.FLM"}},
    {"tarvex_setcontext --link-clk=fast",
     2,
     500000,
     0,
     1,
     1,
     0,
     "Stellaris-ICDI-QX",
     3,
     {"LM3S_64.FLM"}},
    {"tarvex_setcontext --link-clk=4294967296",
     2,
     500000,
     0,
     1,
     1,
     0,
     "Stellaris-ICDI-QX",
     3,
     {"LM3S_64.FLM"}},
    {"tarvex_setcontext --reset=3", 3, 500000, 0, 1, 1, 0, "Stellaris-ICDI-QX", 0, {"LM3S_64.FLM"}},
    {"tarvex_setcontext --reset=4", 2, 500000, 0, 1, 1, 0, "Stellaris-ICDI-QX", 0, {"LM3S_64.FLM"}},
    {"tarvex_setcontext --reset=-1",
     2,
     500000,
     0,
     1,
     1,
     0,
     "Stellaris-ICDI-QX",
     0,
     {"LM3S_64.FLM"}},
    {"tarvex_setcontext --debug-port=1",
     2,
     500000,
     0,
     1,
     1,
     0,
     "Stellaris-ICDI-QX",
     2,
     {"LM3S_64.FLM"}},
    {"tarvex_setcontext --debug-port=2",
     2,
     500000,
     2,
     1,
     1,
     0,
     "Stellaris-ICDI-QX",
     0,
     {"LM3S_64.FLM"}},
    {"tarvex_setcontext --link-name=\"Other Probe\" -c 9",
     2,
     9,
     0,
     1,
     1,
     0,
     "Other Probe",
     1,
     {"LM3S_64.FLM"}},
    // An erase mode that is not 0, 1 or 2 as a whole number is refused: the
    // mode stays, the value is in the message.
    {"tarvex_setcontext --erase=-1 --ifrun=7 --cache-code=0x10",
     2,
     500000,
     0,
     1,
     7,
     16,
     "Stellaris-ICDI-QX",
     52,
     {"LM3S_64.FLM"}},
    {"tarvex_setcontext --erase=3", 2, 500000, 0, 1, 1, 0, "Stellaris-ICDI-QX", 52, {"LM3S_64.FLM"}},
    {"tarvex_setcontext --erase=1x", 2, 500000, 0, 1, 1, 0, "Stellaris-ICDI-QX", 52, {"LM3S_64.FLM"}},
    {"tarvex_setcontext --erase=", 2, 500000, 0, 1, 1, 0, "Stellaris-ICDI-QX", 52, {"LM3S_64.FLM"}},
    {"tarvex_setcontext --erase=4294967297",
     2,
     500000,
     0,
     1,
     1,
     0,
     "Stellaris-ICDI-QX",
     52,
     {"LM3S_64.FLM"}},
    {"tarvex_setcontext --erase=0x2", 2, 500000, 0, 2, 1, 0, "Stellaris-ICDI-QX", 0, {"LM3S_64.FLM"}},
    // A --driver file that is not there is refused, not passed over.
    {"tarvex_setcontext --driver=\"{F}missing.FLM\"",
     2,
     500000,
     0,
     1,
     1,
     0,
     "Stellaris-ICDI-QX",
     53,
     {"LM3S_64.FLM"}},
    {"tarvex_setcontext --driver=\"{F}b.FLM\" -d {F}a.FLM --driver={F}b.FLM",
     2,
     500000,
     0,
     1,
     1,
     0,
     "Stellaris-ICDI-QX",
     0,
     {"b.FLM", "a.FLM"}},
    {"tarvex_setcontext --driver \"{F}with space.FLM\"",
     2,
     500000,
     0,
     1,
     1,
     0,
     "Stellaris-ICDI-QX",
     0,
     {"with space.FLM"}},
    {"tarvex_setcontext --reset=1 --ifrun",
     1,
     500000,
     0,
     1,
     1,
     0,
     "Stellaris-ICDI-QX",
     0,
     {"LM3S_64.FLM"}},
    {"tarvex_setcontext stray --erase=0 words",
     2,
     500000,
     0,
     0,
     1,
     0,
     "Stellaris-ICDI-QX",
     0,
     {"LM3S_64.FLM"}},
};

// Every row starts from fresh settings with the device selected, so a value the text does not set
// must show the default, such as reset 2.
TEST_F(OptionStringTest, ParseCases) {
    for (const parse_case& c : PARSE_CASES) {
        const std::string text = expand(c.text);
        SCOPED_TRACE(text);
        init_settings();
        ASSERT_EQ(select_device("LM3S811"), 1);
        // Cleared after the device selection, so that the error checked below comes from parsing
        // the text.
        reset_errors();
        // The second pass starts from the settings the first one left. It would expose a parser
        // that appends to the algorithm list: the row naming b, a, b must still give just b and a.
        for (int pass = 0; pass < 2; ++pass) { // a second parse gives the same result
            parse(text);
            const target_settings& s = current_settings();
            EXPECT_EQ(s.reset_type, c.reset);
            EXPECT_EQ(s.clock_hz, c.clock);
            EXPECT_EQ(s.debug_port, c.port);
            EXPECT_EQ(current_download().erase_mode, c.erase);
            EXPECT_EQ(current_download().run_on_exit, c.run);
            EXPECT_EQ(s.cache_code, c.cache);
            EXPECT_STREQ(s.adapter_name, c.adapter);
            EXPECT_EQ(last_error(), c.error);
            std::vector<std::string> expected;
            for (const std::string& name : c.algos)
                expected.push_back((flash / name).string());
            // Full paths are compared in order, so a repeated, missing or swapped algorithm fails
            // the row.
            EXPECT_EQ(algos(), expected);
        }
    }
}

TEST_F(OptionStringTest, NullTextChangesNothing) {
    init_settings();
    // Called directly because the parse() helper takes a std::string, which cannot be built from a
    // null pointer.
    parse_option_string(nullptr);
    EXPECT_EQ(current_settings().clock_hz, 500000u);
}

TEST_F(OptionStringTest, TokensFromTheTwentiethOnAreIgnored) {
    std::string filler;
    // The command word and 17 fillers make 18 tokens, so --reset=1 is the 19th and still counts,
    // while --cache-code=1 is the 20th and must leave the cache setting at 0.
    for (int i = 0; i < 17; ++i)
        filler += " --erase=2";
    init_settings();
    parse("tarvex_setcontext" + filler + " --reset=1 --cache-code=1");
    EXPECT_EQ(current_settings().reset_type, 1u);
    EXPECT_EQ(current_settings().cache_code, 0u);
    EXPECT_EQ(current_download().erase_mode, 2u);
}

TEST_F(OptionStringTest, WrittenFormWithDefaults) {
    init_settings();
    ASSERT_EQ(add_flash_algo((flash / "a.FLM").string().c_str()), 1);
    // The whole text is compared, which fixes the order of the options and the quotes around the
    // adapter name and the path. No device is selected, so reset is 0 here and not the 2 of the
    // LM3S811.
    EXPECT_EQ(written(), "tarvex_setcontext --link-name=\"Stellaris-ICDI-QX\" --link-clk=500000 "
                         "--debug-port=0 --reset=0 --ifrun=1 --erase=1 --cache-code=0 --driver=\"" +
                             (flash / "a.FLM").string() + "\"");
}

TEST_F(OptionStringTest, WrittenFormIsRefusedWhenItDoesNotFit) {
    init_settings();
    const std::string full = written();
    std::vector<char> buffer(full.size() + 1, 'x');
    // The size has to cover the terminator too. With exactly full.size() bytes the call is one
    // short: it must return 0 and leave the first byte alone, and one byte more is enough.
    EXPECT_EQ(format_option_string(buffer.data(), full.size()), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(format_option_string(buffer.data(), full.size() + 1), 1);
    EXPECT_EQ(std::string(buffer.data()), full);
    EXPECT_EQ(format_option_string(nullptr, 100), 0);
}

// The longest adapter name with every number at its widest still has a
// written form; only the caller's buffer limits it.
TEST_F(OptionStringTest, WrittenFormOfTheWidestSettings) {
    init_settings();
    target_settings& s = current_settings();
    download_settings& d = current_download();
    const std::string name(NAME_TEXT_SIZE - 1, 'A');
    // Copies the terminator along with the name, which together take NAME_TEXT_SIZE bytes.
    std::memcpy(s.adapter_name, name.c_str(), name.size() + 1);
    // The unsigned fields are written as signed decimals, so 0x80000000 becomes -2147483648, at 11
    // characters the longest a 32-bit value can be.
    s.clock_hz = s.debug_port = s.reset_type = s.cache_code = 0x80000000;
    d.run_on_exit = d.erase_mode = 0x80000000;
    // There is no --driver part because no algorithm was added after init_settings().
    const std::string widest = "tarvex_setcontext --link-name=\"" + name +
                               "\" --link-clk=-2147483648 --debug-port=-2147483648"
                               " --reset=-2147483648 --ifrun=-2147483648 --erase=-2147483648"
                               " --cache-code=-2147483648";
    std::vector<char> buffer(1024, 'x');
    ASSERT_EQ(format_option_string(buffer.data(), buffer.size()), 1);
    EXPECT_EQ(std::string(buffer.data()), widest);
}

// Settings to write out and read back. The numbers run clock, port, reset, run, erase, cache, so a
// row cannot be copied from PARSE_CASES without reordering it.
struct settings_row {
    const char* adapter;
    uint32_t clock, port, reset, run, erase, cache;
    std::vector<std::string> algos;
};

// Debug port 1 is left out: the only adapter drives SWD alone, so a text
// naming JTAG cannot come back from a parse.
const settings_row ROUND_TRIP_ROWS[] = {
    {"Stellaris-ICDI-QX", 500000, 0, 0, 1, 1, 0, {}},
    {"Stellaris-ICDI-QX", 4000000, 0, 2, 0, 2, 1, {"a.FLM"}},
    {"Stellaris-ICDI-QX", 1, 2, 3, 7, 0, 0xFFFFFFFF, {"with space.FLM", "a.FLM"}},
    {"Stellaris-ICDI-QX", 0x80000000, 0, 1, 0xFFFFFFFF, 2, 0x80000000, {"b.FLM"}},
    {"Stellaris-ICDI-QX",
     3000000000u,
     0,
     1,
     1,
     1,
     0,
     {"f0.FLM", "f1.FLM", "f2.FLM", "f3.FLM", "f4.FLM", "f5.FLM", "f6.FLM", "f7.FLM", "f8.FLM",
      "f9.FLM"}},
    {"Unknown Adapter", 250000, 0, 0, 1, 1, 0, {"a.FLM"}},
};

// Compares texts instead of fields: the settings are written, wiped, parsed back and written
// again. A clock of 3000000000 passes through the text as -1294967296 and must come back as the
// same 32 bits.
TEST_F(OptionStringTest, WrittenFormRoundTrips) {
    for (int i = 0; i < 10; ++i)
        write_flm(flash / ("f" + std::to_string(i) + ".FLM"));
    for (const settings_row& row : ROUND_TRIP_ROWS) {
        // Without a device (as at connect) and, when the row names algorithms,
        // with one whose defaults the text replaces (as at set-up).
        for (bool with_device : {false, true}) {
            // A text without --driver keeps the device's default algorithm, so the second written
            // form would name a file that the first did not.
            if (with_device && row.algos.empty()) continue;
            init_settings();
            if (with_device) {
                ASSERT_EQ(select_device("LM3S811"), 1);
            }
            target_settings& s = current_settings();
            std::strcpy(s.adapter_name, row.adapter);
            s.clock_hz = row.clock;
            s.debug_port = row.port;
            s.reset_type = row.reset;
            s.cache_code = row.cache;
            current_download().run_on_exit = row.run;
            current_download().erase_mode = row.erase;
            // Drops the default algorithm that select_device() put in the list, so that only the
            // row's own files are written.
            std::memset(current_download().algo_path, 0, sizeof current_download().algo_path);
            for (const std::string& name : row.algos)
                ASSERT_EQ(add_flash_algo((flash / name).string().c_str()), 1) << name;
            const std::string text = written();
            SCOPED_TRACE(text);

            // Wipes the row's values, so whatever the next written form shows must have come from
            // the text.
            init_settings();
            if (with_device) {
                ASSERT_EQ(select_device("LM3S811"), 1);
            }
            parse(text);
            EXPECT_EQ(written(), text);
            // Parsing over settings that already match must change nothing, in particular not
            // lengthen the algorithm list.
            parse(text);
            EXPECT_EQ(written(), text);
        }
    }
}

// Only spaces separate tokens, and not inside quotes; the quotes stay in the token and an unclosed
// one runs to the end. The 21-word row keeps 19 tokens, 0 to 18.
TEST(SplitOptionTokens, Cases) {
    struct split_case {
        const char* text;
        std::vector<std::string> tokens;
    };
    const split_case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a b", {"a", "b"}},
        {"a   b ", {"a", "b"}},
        {"a \"b  c\" d", {"a", "\"b  c\"", "d"}},
        {"--x=\"p q\"r s", {"--x=\"p q\"r", "s"}},
        {"a\tb", {"a\tb"}},
        {"a \"open to the end", {"a", "\"open to the end"}},
        {"0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20",
         {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15",
          "16", "17", "18"}},
    };
    for (const split_case& c : cases) {
        std::vector<char> buffer(c.text, c.text + std::strlen(c.text) + 1);
        char* tokens[OPTION_TOKEN_SLOTS];
        const int n = split_option_tokens(buffer.data(), tokens);
        std::vector<std::string> got(tokens, tokens + n);
        EXPECT_EQ(got, c.tokens) << c.text;
        // The list ends with a null pointer even when it is full, so the array needs one slot more
        // than the 19 tokens.
        EXPECT_EQ(tokens[n], nullptr) << c.text;
    }
}

// Quotes are removed wherever they stand, not just at the ends, while spaces and backslashes stay.
// The text is shortened in its own buffer.
TEST(StripQuotes, Cases) {
    const std::pair<const char*, const char*> cases[] = {
        {"\"Stellaris-ICDI-QX\"", "Stellaris-ICDI-QX"},
        {"a\"b\"\"c\"", "abc"},
        {"\"\"", ""},
        {"", ""},
        {"C:\\tk\\with space.FLM", "C:\\tk\\with space.FLM"},
    };
    for (const auto& [in, out] : cases) {
        std::vector<char> buffer(in, in + std::strlen(in) + 1);
        strip_quotes(buffer.data());
        EXPECT_STREQ(buffer.data(), out) << in;
    }
    // Null must be accepted; returning without a crash is the whole check.
    strip_quotes(nullptr);
}

} // namespace
