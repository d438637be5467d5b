#pragma once
// The check of a range of memory that the target's check routine
// (flash/target/check_ranges.c) computes beside the flash, here for the
// image's bytes: a word hash and two word sums over the bytes up to a word
// boundary, whole little-endian words, then the bytes left. For each such
// unit v: hash = (v ^ rotate(hash, 16)) * RANGE_HASH_MUL from
// RANGE_HASH_SEED, s1 += v, s2 += s1 (mod 2^32). The hash's multiply and
// rotation and the sums' arithmetic share no blind spot: content made to
// keep one of them (as content made to keep a CRC-32 is easy to make)
// changes the other.
#include <cstddef>
#include <cstdint>

namespace probedrv {

constexpr uint32_t RANGE_HASH_SEED = 0x811C9DC5u;
constexpr uint32_t RANGE_HASH_MUL = 0x9E3779B1u;

struct range_check {
    uint32_t hash = RANGE_HASH_SEED;
    uint32_t s1 = 0;
    uint32_t s2 = 0;
    bool operator==(const range_check&) const = default;
};

// The check of `length` bytes of `data` that sit at `address` (the address
// sets where the words begin). `data` may be null when `length` is 0.
range_check check_of(uint32_t address, const uint8_t* data, size_t length);

} // namespace probedrv
