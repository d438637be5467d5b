#pragma once
// Hex digits as the text formats write them (Intel HEX, S-records, GDB's
// packets): either case.
#include <cstdint>
#include <string_view>
#include <vector>

namespace probehost {

// The digit's value, or -1.
inline int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Pairs of hex digits to bytes; false (bytes cut short) for an odd count or
// a character that is no hex digit.
inline bool decode_hex_pairs(std::string_view text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

} // namespace probehost
