/*
 * Checks UTF-16LE to ANSI conversion over a table of inputs, expecting one byte per whole unit and
 * a question mark for a character outside the code page.
 */
#include "platform/text_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Stores each unit low byte first, so 0x20AC becomes AC 20; a value above 0xFFFF loses its top
// bits.
std::string units(std::initializer_list<unsigned> list) {
    std::string out;
    for (unsigned u : list) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

std::string convert(const std::string& bytes) {
    return plat::utf16le_to_ansi(reinterpret_cast<const unsigned char*>(bytes.data()),
                                 bytes.size());
}

TEST(TextCodec, Utf16ToAnsi) {
    struct Case {
        const char* what;
        std::string utf16;
        std::string ansi;
    };
    // The zero-unit case passes the length 3, since a bare literal would end at the zero.
    const Case cases[] = {
        {"ascii", units({'L', 'M', '3', 'S'}), "LM3S"},
        {"latin-1 letter", units({'a', 0xE9}), "a\xE9"},
        {"euro sign", units({0x20AC}), "\x80"},
        {"not in the code page", units({'A', 0x03A9, 'B'}), "A?B"},
        {"zero unit kept", units({'A', 0, 'B'}), std::string("A\0B", 3)},
        {"odd trailing byte", units({'A'}) + "B", "A"},
        {"empty", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(convert(c.utf16), c.ansi) << c.what;
}

} // namespace
