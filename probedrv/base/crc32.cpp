/*
 * Computes the CRC-32 one byte at a time through a 256-entry table built at compile time.
 */
#include "probedrv/base/crc32.h"

#include <array>

namespace probedrv {

namespace {

constexpr uint32_t POLY = 0xEDB88320;

constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (c & 1 ? POLY : 0);
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> TABLE = make_table();

} // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t length) {
    // Undoes the previous call's final inversion so the CRC can continue; a start of 0 becomes
    // 0xFFFFFFFF.
    crc = ~crc;
    for (size_t i = 0; i < length; ++i)
        crc = TABLE[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

} // namespace probedrv
