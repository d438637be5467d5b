#pragma once
// Values as the toolkit's XML files write them.
#include <cstdint>
#include <string>

namespace probedrv {

// Reads a 32-bit integer in the files' assembler-like notation: 0x10, 10h,
// 17q/17o (octal), 101b (binary), 1000d, a leading minus for the two's
// complement. Leading separators are skipped; the number ends at the next
// separator. 1 with the value in `out`, or 0 (`out` unchanged) when the text
// is empty, too long, not a number or out of range.
int parse_number(const char* text, uint32_t* out);

// Replaces every `placeholder` in `text` by `value`; a value that contains the
// placeholder is not expanded again.
std::string replace_all(std::string text, const char* placeholder, const char* value);

} // namespace probedrv
