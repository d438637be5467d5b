#pragma once
// CRC-32 as zlib's crc32 (reflected polynomial 0xEDB88320, initial value and
// final xor 0xFFFFFFFF): the host's side of comparing flash with an image by
// CRC on the target.
#include <cstddef>
#include <cstdint>

namespace probedrv {

// The CRC of the bytes `crc` stands for followed by `length` bytes of `data`;
// 0 stands for no bytes. So crc32_update(crc32_update(0, a, m), b, n) is the
// CRC of a and b back to back. `data` may be null when `length` is 0.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t length);

// The word sums the target's check routine computes beside the CRC of the
// bytes at `address`: the bytes up to a word boundary, whole little-endian
// words, then the bytes left, each such unit v adding s1 += v, s2 += s1
// (mod 2^32). Unlike the CRC they are not linear over bits, so content made
// to keep a CRC changes them.
struct crc32_sums {
    uint32_t s1 = 0;
    uint32_t s2 = 0;
    bool operator==(const crc32_sums& o) const { return s1 == o.s1 && s2 == o.s2; }
};
crc32_sums word_sums(uint32_t address, const uint8_t* data, size_t length);

} // namespace probedrv
