/*
 * Folds a byte range into a hash and two running sums, whose results depend on the order of the
 * units.
 */
#include "probedrv/base/range_check.h"

namespace probedrv {

range_check check_of(uint32_t address, const uint8_t* data, size_t length) {
    range_check c;
    auto add = [&](uint32_t v) {
        c.hash = (v ^ (c.hash >> 16 | c.hash << 16)) * RANGE_HASH_MUL;
        c.s1 += v;
        c.s2 += c.s1;
    };
    size_t i = 0;
    // Six bytes at 0x1003 give one byte, one word, one byte.
    for (; i < length && ((address + i) & 3u) != 0; ++i)
        add(data[i]);
    for (; length - i >= 4; i += 4)
        add(uint32_t{data[i]} | uint32_t{data[i + 1]} << 8 | uint32_t{data[i + 2]} << 16 |
            uint32_t{data[i + 3]} << 24);
    for (; i < length; ++i)
        add(data[i]);
    return c;
}

} // namespace probedrv
