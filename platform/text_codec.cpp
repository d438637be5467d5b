/*
 * Turns little-endian UTF-16 bytes into 8-bit text, with one implementation of the same function
 * per platform. On Windows the units are gathered into a wide string and the system converts it in
 * two calls, one to measure and one to write. Elsewhere each unit passes on its own through
 * to_cp1252, which needs no locale or system table. Null input or less than one whole unit gives
 * an empty string.
 */
#include "platform/text_codec.h"

#include <cstdint>

#if defined(_WIN32)
#include <vector>

#include <windows.h>
#endif

namespace plat {

#if defined(_WIN32)

// Without best fit: a look-alike letter would give a different, wrong name.
std::string utf16le_to_ansi(const unsigned char* bytes, size_t size) {
    size_t units = size / 2;
    if (!bytes || units == 0) return {};
    std::vector<wchar_t> wide(units);
    for (size_t i = 0; i < units; ++i)
        wide[i] = static_cast<wchar_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    // The system call takes its length as an int, so a larger count would not survive the cast
    // below.
    if (units > 0x7FFFFFFF) return {};
    // With no output buffer the call only returns the size needed. As the length is given
    // explicitly, zero units are converted too and no terminator is added.
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(units),
                                nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(units),
                            out.data(), n, nullptr, nullptr);
    if (n <= 0) return {};
    out.resize(static_cast<size_t>(n));
    return out;
}

#else

namespace {

struct Cp1252Row {
    uint16_t unit;
    unsigned char byte;
};

// The characters Windows-1252 places in 0x80-0x9F; the five positions it
// leaves undefined carry the control characters of the same value.
constexpr Cp1252Row cp1252_high[] = {
    {0x20AC, 0x80}, {0x0081, 0x81}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85},
    {0x2020, 0x86}, {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B},
    {0x0152, 0x8C}, {0x008D, 0x8D}, {0x017D, 0x8E}, {0x008F, 0x8F}, {0x0090, 0x90}, {0x2018, 0x91},
    {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97},
    {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B}, {0x0153, 0x9C}, {0x009D, 0x9D},
    {0x017E, 0x9E}, {0x0178, 0x9F},
};

constexpr char REPLACEMENT = '?';

char to_cp1252(uint16_t unit) {
    // Unicode and Windows-1252 agree in these two ranges, so 0x00E9 becomes byte 0xE9. Others go
    // through the table: 0x20AC gives 0x80, while 0x0085 isn't listed and gives '?'.
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<char>(unit);
    for (const Cp1252Row& row : cp1252_high)
        if (row.unit == unit) return static_cast<char>(row.byte);
    return REPLACEMENT;
}

} // namespace

std::string utf16le_to_ansi(const unsigned char* bytes, size_t size) {
    size_t units = size / 2;
    if (!bytes || units == 0) return {};
    std::string out;
    out.reserve(units);
    // The low byte comes first: AC 20 makes the unit 0x20AC. Building units from single bytes also
    // spares the input any alignment rule.
    for (size_t i = 0; i < units; ++i)
        out.push_back(to_cp1252(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8))));
    return out;
}

#endif

} // namespace plat
