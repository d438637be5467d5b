/*
 * Reads numbers and fills in placeholders for text taken from XML files, with no state kept
 * between calls. parse_number works on an upper-case copy: it isolates one token between
 * separators, strips the sign, then the base mark, and accumulates the remaining digits under an
 * overflow check.
 */
#include "probedrv/config/xml_values.h"

#include <cstring>

namespace probedrv {

namespace {

// The notation's text buffer; longer texts are refused.
constexpr size_t NUMBER_TEXT_MAX = 99;

// The terminator counts as a separator, which is what stops the token scan at the end of the
// buffer. A tab does not count, so a number with a tab beside it is refused.
bool is_separator(char c) {
    switch (c) {
    case ' ':
    case ';':
    case ',':
    case '(':
    case ')':
    case '=':
    case '#':
    case '!':
    case '$':
    case '~':
    case '`':
    case '&':
    case '|':
    case '[':
    case ']':
    case '%':
    case '\n':
    case '\r':
    case 0x7F:
    case '{':
    case '}':
    case '\0':
    case 0x1A:
        return true;
    default:
        return false;
    }
}

// The value must be below this limit before another digit is added: for base 16, 0x10000000 * 16
// would already be 2^32.
uint64_t base_limit(uint32_t base) {
    switch (base) {
    case 16:
        return 0x10000000;
    case 8:
        return 0x20000000;
    case 2:
        return 0x80000000;
    default:
        return 429496730;
    }
}

} // namespace

int parse_number(const char* text, uint32_t* out) {
    if (!text || !out) return 0;
    const size_t length = std::strlen(text);
    if (length > NUMBER_TEXT_MAX) return 0;
    char buffer[NUMBER_TEXT_MAX + 1];
    for (size_t i = 0; i <= length; ++i) {
        char c = text[i];
        buffer[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }

    const char* p = buffer;
    while (*p != '\0' && is_separator(*p))
        ++p;
    if (*p == '\0') return 0;
    const char* begin = p;
    while (!is_separator(*p))
        ++p;
    const char* end = p;

    bool negative = false;
    if (begin < end && *begin == '-') {
        negative = true;
        ++begin;
    }
    // A plus may follow the minus, so "-+5" is read as -5, while "+-5" fails at the digit check.
    if (begin < end && *begin == '+') ++begin;

    uint32_t base = 10;
    if (begin < end && (end[-1] == 'Q' || end[-1] == 'O')) {
        base = 8;
        --end;
    }
    if (base == 10) {
        // The prefix is tested before the suffixes because B and D are also hex digits: "0x1B" is
        // 27, whereas "1B" is binary 1. H comes before B for the same reason, so "1BH" is 27 too.
        if (end - begin >= 2 && begin[1] == 'X') {
            base = 16;
            begin += 2;
        } else if (begin < end && end[-1] == 'H') {
            base = 16;
            --end;
        } else if (begin < end && end[-1] == 'B') {
            base = 2;
            --end;
        } else if (begin < end && end[-1] == 'D') {
            --end;
        }
    }
    // A bare prefix or suffix ("0x", "H") is not a number.
    if (begin >= end) return 0;

    uint64_t value = 0;
    for (const char* q = begin; q < end; ++q) {
        const int c = static_cast<unsigned char>(*q);
        const int digit = c < 'A' ? c - '0' : c - 'A' + 10;
        if (digit < 0 || digit >= static_cast<int>(base)) return 0;
        if (value >= base_limit(base)) return 0;
        value = value * base + static_cast<uint64_t>(digit);
        // The decimal limit alone lets 4294967296..4294967299 through.
        if (value > 0xFFFFFFFFu) return 0;
    }
    uint32_t result = static_cast<uint32_t>(value);
    // Unsigned subtraction wraps, so "-1" gives 0xFFFFFFFF and "-0x10" gives 0xFFFFFFF0.
    if (negative) result = 0u - result;
    *out = result;
    return 1;
}

std::string replace_all(std::string text, const char* placeholder, const char* value) {
    // An empty placeholder would match at every position and the loop below would not end.
    if (text.empty() || !placeholder || placeholder[0] == '\0') return text;
    const std::string with = value ? value : "";
    const size_t length = std::strlen(placeholder);
    size_t at = 0;
    while ((at = text.find(placeholder, at)) != std::string::npos) {
        text.replace(at, length, with);
        // Stepping over the inserted value keeps it from being searched again; a null value simply
        // deletes the placeholder.
        at += with.size();
    }
    return text;
}

} // namespace probedrv
