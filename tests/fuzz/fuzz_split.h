#pragma once
// Splits a fuzz input into a short name (its first line) and the text that
// follows, so one input carries both.
#include <cstddef>
#include <cstdint>
#include <string>

struct name_and_text {
    std::string name;
    std::string text;
};

inline name_and_text split_first_line(const uint8_t* data, size_t size) {
    const std::string all(reinterpret_cast<const char*>(data), size);
    const size_t nl = all.find('\n');
    if (nl == std::string::npos) return {all, std::string()};
    return {all.substr(0, nl), all.substr(nl + 1)};
}
