// The INI module over a file's text: reads of a few keys, a write (and a
// deletion) whose value then reads back, and a write of names taken from the
// input. The input's first line gives section, key and value, split at '|'.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/ini.h"
#include "tests/fuzz/fuzz_split.h"

namespace {

std::string field(const std::string& line, size_t index) {
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
        start = line.find('|', start);
        if (start == std::string::npos) return std::string();
        ++start;
    }
    return line.substr(start, line.find('|', start) - start);
}

std::string read(const std::string& text, const char* section, const char* key) {
    char value[512];
    plat::profile_read_text(text, section, key, "none", value, sizeof value);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const name_and_text in = split_first_line(data, size);
    std::string text = in.text;
    char small[8];
    plat::profile_read_text(text, "Tarvex", "Driver", "default", small, sizeof small);
    read(text, "ARM", "PATH");

    // A plain key written reads back as written; deleted, it reads as missing.
    if (!plat::profile_write_text(text, "Fuzz", "Key", "value 1")) __builtin_trap();
    if (read(text, "Fuzz", "Key") != "value 1") __builtin_trap();
    if (!plat::profile_write_text(text, "fuzz", "KEY", nullptr)) __builtin_trap();
    if (read(text, "Fuzz", "Key") != "none") __builtin_trap();

    const std::string section = field(in.name, 0), key = field(in.name, 1),
                      value = field(in.name, 2);
    plat::profile_write_text(text, section.c_str(), key.c_str(), value.c_str());
    read(text, section.c_str(), key.c_str());
    plat::profile_write_text(text, section.c_str(), key.c_str(), nullptr);
    return 0;
}
