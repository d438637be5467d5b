/*
 * Checks how number texts are turned into 32-bit values and how placeholders in a text are
 * replaced. Both parts run tables of inputs and expected results, and a further test probes the
 * length limit of parse_number. A refused number must return 0 and leave the caller's variable as
 * it was, so the tests load that variable with a known value first.
 */
#include "probedrv/config/xml_values.h"

#include <gtest/gtest.h>
#include <string>

using namespace probedrv;

namespace {

struct number_case {
    const char* text;
    bool ok;
    uint32_t value;
};

// A prefix or a suffix picks the base: "17Q" is 1 * 8 + 7 = 15 and "101B" is 5, but in "0x1B" the
// B is a digit, giving 27. A minus sign wraps modulo 2^32, while digits beyond 32 bits are
// refused.
const number_case NUMBER_CASES[] = {
    {"0x20000000", true, 0x20000000},
    {"20000000h", true, 0x20000000},
    {"0X20000000", true, 0x20000000},
    {"0x20000000H", false, 0}, // the H is no hex digit once 0x chose the base
    {"1000", true, 1000},
    {"1000D", true, 1000},
    {"17Q", true, 15},
    {"17o", true, 15},
    {"101B", true, 5},
    {"0x1B", true, 27},
    {"1BH", true, 27},
    {"-1", true, 0xFFFFFFFF},
    {"-+5", true, 0xFFFFFFFB},
    {"-0", true, 0},
    {"  (0x10)", true, 16},
    {"16;comment", true, 16},
    {"0xFFFFFFFF", true, 0xFFFFFFFF},
    {"4294967295", true, 0xFFFFFFFF},
    {"4294967296", false, 0},
    {"4294967299", false, 0},
    {"0x123456789", false, 0},
    {"11111111111111111111111111111111b", true, 0xFFFFFFFF},
    {"12G", false, 0},
    {"19q", false, 0},
    {"102b", false, 0},
    {"1.5", false, 0},
    {"0x", false, 0},
    {"H", false, 0},
    {"\t5", false, 0}, // a tab is not a separator
    {"", false, 0},
    {"  ", false, 0},
    {"\xC3\xA9", false, 0},
};

TEST(ParseNumber, Cases) {
    for (const number_case& c : NUMBER_CASES) {
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(parse_number(c.text, &value), c.ok ? 1 : 0) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 0xDEADBEEF) << c.text;
    }
}

TEST(ParseNumber, RefusesTextsLongerThanItsBuffer) {
    uint32_t value = 7;
    EXPECT_EQ(parse_number((std::string(95, ' ') + "1234").c_str(), &value), 1);
    EXPECT_EQ(value, 1234u);
    // Spaces count towards the limit: 95 + 4 = 99 characters pass, 100 are refused, and value
    // keeps the 1234 of the earlier call.
    EXPECT_EQ(parse_number((std::string(96, ' ') + "1234").c_str(), &value), 0);
    EXPECT_EQ(value, 1234u);
    EXPECT_EQ(parse_number(nullptr, &value), 0);
}

TEST(ReplaceAll, Cases) {
    struct replace_case {
        const char* text;
        const char* placeholder;
        const char* value;
        const char* expected;
    };
    const replace_case cases[] = {
        {"$D$\\debug\\cm3.xml", "$D$", "C:\\tk\\config", "C:\\tk\\config\\debug\\cm3.xml"},
        {"$D$/a/$D$", "$D$", "x", "x/a/x"},
        {"$D$", "$D$", "[$D$]", "[$D$]"}, // not expanded again
        {"none here", "$D$", "x", "none here"},
        {"", "$D$", "x", ""},
        {"$D$", "$D$", "", ""},
        {"abc", "", "x", "abc"},
    };
    for (const replace_case& c : cases)
        EXPECT_EQ(replace_all(c.text, c.placeholder, c.value), c.expected) << c.text;
}

} // namespace
