#pragma once
// Repeatable random bytes for images and memory contents.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

inline std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(gen());
    return v;
}
