// Numbers: the driver's reader of the XML files' notation and probehost's
// reader of C numbers (command words, addresses with symbol offsets). Values
// written in each notation read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "probedrv/config/xml_values.h"
#include "probehost/commands/commands.h"

// Runs the raw text through both number readers, the word splitter and the symbol resolver,
// ignoring their results. Then it takes a 32-bit value from the first four bytes and traps unless
// each reader returns it unchanged from its notations.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    uint32_t value = 0;
    probedrv::parse_number(text.c_str(), &value);
    probehost::parse_number(text, value);
    std::vector<std::string> words;
    probehost::split_words(text, words);
    probehost::Symbols symbols;
    symbols.add({{"main", 0x100}, {"Reset_Handler", 0x1C0}});
    std::string error;
    symbols.resolve(text, value, error);

    if (size < 4) return 0;
    // Little-endian whatever the host: bytes 78 56 34 12 give 0x12345678.
    const uint32_t v = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
                       (static_cast<uint32_t>(data[2]) << 16) |
                       (static_cast<uint32_t>(data[3]) << 24);
    char written[40];
    for (const char* format : {"0x%X", "%Xh", "%u", "%ud", "%oq", "%oO"}) {
        std::snprintf(written, sizeof written, format, static_cast<unsigned>(v));
        // ~v differs from v in every bit, so a reader that reports success without storing a value
        // still traps.
        uint32_t back = ~v;
        if (!probedrv::parse_number(written, &back) || back != v) __builtin_trap();
    }
    for (const char* format : {"0x%x", "%u", "0%o"}) {
        std::snprintf(written, sizeof written, format, static_cast<unsigned>(v));
        uint32_t back = ~v;
        if (!probehost::parse_number(written, back) || back != v) __builtin_trap();
    }
    return 0;
}
