#pragma once
// What every image reader promises of the blocks it returns.
#include <cstdint>

#include "probehost/image/image.h"

// Traps unless the blocks are non-empty, sorted, apart and within the 32-bit
// address space.
inline void check_image_blocks(const probehost::Image& image) {
    uint64_t end = 0;
    for (const probehost::ImageBlock& b : image.blocks) {
        if (b.bytes.empty() || b.start < end) __builtin_trap();
        end = uint64_t{b.start} + b.bytes.size() + 1;
        if (end - 1 > 0x100000000ull) __builtin_trap();
    }
}
