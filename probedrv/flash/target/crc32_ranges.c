/* CRC-32 of address ranges, run on the target by the driver (target_crc.h).
 * Built into a flat position-independent blob by scripts/gen_crc_routine.sh;
 * not part of the driver's own build. Entry at offset 0, no static data.
 *
 * job[0]          a 1 KB scratch table (4-aligned), rebuilt on every call
 * job[1]          count
 * job[2 + 2i]     start of range i
 * job[3 + 2i]     its length in bytes
 * job[2 + 2n + i] out: the CRC of range i (zlib's crc32; 0 for no bytes) */
#include <stdint.h>

#define POLY 0xEDB88320u

/* Four table steps: the CRC after a word that has been XORed into it. */
static inline uint32_t word_step(const uint32_t* table, uint32_t crc) {
    crc = table[crc & 0xFFu] ^ (crc >> 8);
    crc = table[crc & 0xFFu] ^ (crc >> 8);
    crc = table[crc & 0xFFu] ^ (crc >> 8);
    return table[crc & 0xFFu] ^ (crc >> 8);
}

static uint32_t crc_range(const uint32_t* table, uintptr_t p, uint32_t len) {
    uint32_t crc = 0xFFFFFFFFu;
    /* Bytes up to a word boundary, whole words (four table steps each), then
     * the bytes left. */
    while (len != 0 && (p & 3u) != 0) {
        crc = table[(crc ^ *(const volatile uint8_t*)p) & 0xFFu] ^ (crc >> 8);
        ++p;
        --len;
    }
    /* Four words a turn of the loop, so that the loop's own instructions
     * cost little per byte. */
    const uintptr_t blocks_end = p + (len & ~15u);
    while (p != blocks_end) {
        crc = word_step(table, crc ^ *(const volatile uint32_t*)p);
        crc = word_step(table, crc ^ *(const volatile uint32_t*)(p + 4));
        crc = word_step(table, crc ^ *(const volatile uint32_t*)(p + 8));
        crc = word_step(table, crc ^ *(const volatile uint32_t*)(p + 12));
        p += 16;
    }
    const uintptr_t words_end = p + (len & 12u);
    while (p != words_end) {
        crc = word_step(table, crc ^ *(const volatile uint32_t*)p);
        p += 4;
    }
    for (len &= 3u; len != 0; --len, ++p)
        crc = table[(crc ^ *(const volatile uint8_t*)p) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

__attribute__((section(".text.entry"))) uint32_t crc32_ranges(uint32_t* job) {
    /* The table is linear, table[i ^ j] = table[i] ^ table[j]: eight
     * reductions give the entries of single bits, XORs the rest. */
    uint32_t* table = (uint32_t*)job[0];
    uint32_t c = POLY;
    for (uint32_t bit = 128; bit != 0; bit >>= 1) {
        table[bit] = c;
        c = (c >> 1) ^ (POLY & (0u - (c & 1u)));
    }
    table[0] = 0;
    for (uint32_t bit = 2; bit < 256; bit <<= 1) {
        for (uint32_t low = 1; low < bit; ++low)
            table[bit + low] = table[bit] ^ table[low];
    }
    const uint32_t count = job[1];
    uint32_t* crcs = job + 2 + 2 * count;
    for (uint32_t i = 0; i < count; ++i)
        crcs[i] = crc_range(table, job[2 + 2 * i], job[3 + 2 * i]);
    return 0;
}
