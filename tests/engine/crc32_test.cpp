// The host's CRC-32 against zlib's published values, and in pieces.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "probedrv/base/crc32.h"
#include "tests/common/random_bytes.h"

using namespace probedrv;

namespace {

// Starting from 0 gives the CRC of the text alone. The length comes from size(), so texts made of
// zero bytes are covered in full.
uint32_t crc_of(const std::string& text) {
    return crc32_update(0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(Crc32, KnownValues) {
    const struct {
        std::string text;
        uint32_t crc;
    } rows[] = {
        {"", 0x00000000},
        {"a", 0xE8B7BE43},
        {"123456789", 0xCBF43926},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
        {std::string(32, '\0'), 0x190A55AD},
        {std::string(32, '\xFF'), 0xFF6CAB0B},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text.size());
        EXPECT_EQ(crc_of(r.text), r.crc);
    }
    // With no bytes to add, the running value comes back unchanged and the pointer may be null.
    EXPECT_EQ(crc32_update(0x12345678, nullptr, 0), 0x12345678u);
}

TEST(Crc32, PiecesGiveTheWholeCrc) {
    const std::vector<uint8_t> data = random_bytes(5000, 7);
    const uint32_t whole = crc32_update(0, data.data(), data.size());
    // Cuts 0 and 5000 leave one of the two pieces empty. The result of the first piece is the
    // start value for the second.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{3}, size_t{1024}, size_t{4999}, size_t{5000}}) {
        SCOPED_TRACE(cut);
        const uint32_t first = crc32_update(0, data.data(), cut);
        EXPECT_EQ(crc32_update(first, data.data() + cut, data.size() - cut), whole);
    }
}

} // namespace
