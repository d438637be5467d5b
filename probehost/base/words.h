#pragma once
// The words of a command line: splitting, numbers, and names for addresses.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace probehost {

// Splits a command text at spaces and tabs; double quotes group words.
// False for an unterminated quote.
bool split_words(const std::string& text, std::vector<std::string>& words);

// A number as C writes it: 0x.. hexadecimal, 0.. octal, else decimal; the
// whole text must be the number and fit 32 bits.
bool parse_number(const std::string& text, uint32_t& value);

// Target words are little-endian.
inline uint32_t get_le32(const uint8_t* b) {
    return b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
}
inline void put_le32(uint8_t* b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Names for addresses, from ELF images.
class Symbols {
  public:
    void add(const std::map<std::string, uint32_t>& symbols);
    // A number, a symbol, or a symbol followed by +offset.
    bool resolve(const std::string& text, uint32_t& address, std::string& error) const;
    // "0x000001A4 (main+0x4)" or just the number.
    std::string describe(uint32_t address) const;

  private:
    std::map<std::string, uint32_t> by_name_;
    std::multimap<uint32_t, std::string> by_address_;
};

} // namespace probehost
