/* Checks of address ranges, run on the target by the driver (target_crc.h):
 * CRC-32, CRC-32 with word sums, or a blank check. Built into a flat
 * position-independent blob by scripts/gen_crc_routine.sh; not part of the
 * driver's own build. Entry at offset 0, no static data.
 *
 * job[0]          a 1 KB scratch table (4-aligned), rebuilt on every call
 *                 (not used by the blank check)
 * job[1]          count n
 * job[2]          what to compute: CHECK_CRC, CHECK_CRC_SUMS, CHECK_BLANK or
 *                 CHECK_PLAN
 * job[3]          the erased word (CHECK_BLANK, CHECK_PLAN)
 * job[4 + 2i]     start of range i
 * job[5 + 2i]     its length in bytes
 * results from job[4 + 2n]:
 *   CHECK_CRC       n words: the CRC of range i (zlib's crc32; 0 for no bytes),
 *                   then room for 2n words the routine writes too
 *   CHECK_CRC_SUMS  those, then two words per range: the sums s1, s2 below
 *   CHECK_BLANK     n words: the first address of range i that does not
 *                   hold the erased value, or the range's end
 *
 * CHECK_PLAN looks at the n sectors of a download (whole words), given as
 * runs of sectors of one size: job[4] the number of runs r, then three
 * words a run (its first sector's start, the sector size, the number of
 * sectors), then n words: the first word the image puts into each sector.
 * Results from job[5 + 3r + n]: (n + 15) / 16 words of two bits a sector
 * (sector i in bits 2(i % 16) of word i / 16): PLAN_BLANK when it holds the
 * erased word throughout; PLAN_CHANGED when its first word is neither erased
 * nor the image's, which no sector holding the image can be; PLAN_CHECKED
 * otherwise. Then the CRC and sums of the checks that follow (three words,
 * a digest of them all), then for each PLAN_CHECKED sector in order its CRC
 * and sums (three words).
 *
 * The sums go over the range in the units the CRC reads it in: the bytes up
 * to a word boundary, whole little-endian words, then the bytes left; for
 * each unit v, s1 += v and s2 += s1 (mod 2^32). Arithmetic sums see what
 * CRC-32's linear algebra does not: content made to keep its CRC changes them. */
#include <stdint.h>

#define POLY 0xEDB88320u

enum { CHECK_CRC = 0, CHECK_CRC_SUMS = 1, CHECK_BLANK = 2, CHECK_PLAN = 3 };
enum { PLAN_CHANGED = 0, PLAN_BLANK = 1, PLAN_CHECKED = 2 };

/* Four table steps: the CRC after a word that has been XORed into it. */
static inline __attribute__((always_inline)) uint32_t word_step(const uint32_t* table,
                                                                uint32_t crc) {
    crc = table[crc & 0xFFu] ^ (crc >> 8);
    crc = table[crc & 0xFFu] ^ (crc >> 8);
    crc = table[crc & 0xFFu] ^ (crc >> 8);
    return table[crc & 0xFFu] ^ (crc >> 8);
}

/* The CRC of [p, p + len) into out[0], its sums into sums[0] and sums[1]:
 * four words a turn while four whole words are left, so that the loop's own
 * instructions cost little per byte; one word or byte a turn elsewhere. */
static void crc_range(const uint32_t* table, uintptr_t p, uint32_t len, uint32_t* out,
                      uint32_t* sums) {
    uint32_t crc = 0xFFFFFFFFu;
    uint32_t s1 = 0, s2 = 0;
    const uintptr_t end = p + len;
    while (p != end) {
        if ((p & 3u) == 0) {
            const uintptr_t blocks_end = p + ((end - p) & ~(uintptr_t)15u);
            while (p != blocks_end) {
                const uint32_t w0 = *(const volatile uint32_t*)p;
                const uint32_t w1 = *(const volatile uint32_t*)(p + 4);
                const uint32_t w2 = *(const volatile uint32_t*)(p + 8);
                const uint32_t w3 = *(const volatile uint32_t*)(p + 12);
                crc = word_step(table, crc ^ w0);
                crc = word_step(table, crc ^ w1);
                crc = word_step(table, crc ^ w2);
                crc = word_step(table, crc ^ w3);
                s1 += w0;
                s2 += s1;
                s1 += w1;
                s2 += s1;
                s1 += w2;
                s2 += s1;
                s1 += w3;
                s2 += s1;
                p += 16;
            }
            if (p == end) break;
        }
        uint32_t v;
        if ((p & 3u) == 0 && end - p >= 4) {
            v = *(const volatile uint32_t*)p;
            crc = word_step(table, crc ^ v);
            p += 4;
        } else {
            v = *(const volatile uint8_t*)p;
            crc = table[(crc ^ v) & 0xFFu] ^ (crc >> 8);
            ++p;
        }
        s1 += v;
        s2 += s1;
    }
    out[0] = ~crc;
    sums[0] = s1;
    sums[1] = s2;
}

/* The first address of [p, p + len) whose byte is not the erased one. Four
 * words are ANDed a turn; only a turn that finds one looks closer. */
static uint32_t first_unerased(uintptr_t p, uint32_t len, uint32_t erased) {
    const uintptr_t end = p + len;
    const uint32_t erased_byte = erased & 0xFFu;
    while (p != end && (p & 3u) != 0) {
        if (*(const volatile uint8_t*)p != erased_byte) return p;
        ++p;
    }
    const uintptr_t blocks_end = p + ((end - p) & ~(uintptr_t)15u);
    while (p != blocks_end) {
        const uint32_t w0 = *(const volatile uint32_t*)p;
        const uint32_t w1 = *(const volatile uint32_t*)(p + 4);
        const uint32_t w2 = *(const volatile uint32_t*)(p + 8);
        const uint32_t w3 = *(const volatile uint32_t*)(p + 12);
        /* Every word is the erased one exactly when both hold. */
        if ((w0 & w1 & w2 & w3) != erased || (w0 | w1 | w2 | w3) != erased) break;
        p += 16;
    }
    for (; p != end; ++p)
        if (*(const volatile uint8_t*)p != erased_byte) return p;
    return end;
}

__attribute__((section(".text.entry"))) uint32_t crc32_ranges(uint32_t* job) {
    const uint32_t count = job[1];
    const uint32_t mode = job[2];
    const uint32_t* ranges = job + 4;
    uint32_t* results = job + 4 + 2 * count;
    if (mode == CHECK_BLANK) {
        for (uint32_t i = 0; i < count; ++i)
            results[i] = first_unerased(ranges[2 * i], ranges[2 * i + 1], job[3]);
        return 0;
    }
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
    if (mode == CHECK_PLAN) {
        const uint32_t erased = job[3];
        const uint32_t runs = job[4];
        const uint32_t* run = job + 5;
        const uint32_t* firsts = run + 3 * runs;
        uint32_t* status = (uint32_t*)firsts + count;
        uint32_t* digest = status + (count + 15) / 16;
        uint32_t* const checks = digest + 3;
        uint32_t* next = checks;
        for (uint32_t w = 0; w < (count + 15) / 16; ++w)
            status[w] = 0;
        for (uint32_t i = 0, r = 0; r < runs; ++r) {
            for (uint32_t k = 0; k < run[3 * r + 2]; ++k, ++i) {
                const uint32_t len = run[3 * r + 1];
                const uintptr_t p = run[3 * r] + k * len;
                const uint32_t first = *(const volatile uint32_t*)p;
                uint32_t st = PLAN_CHANGED;
                if (first == erased && first_unerased(p, len, erased) == p + len) {
                    st = PLAN_BLANK;
                } else if (first == firsts[i]) {
                    crc_range(table, p, len, next, next + 1);
                    next += 3;
                    st = PLAN_CHECKED;
                }
                status[i / 16] |= st << (2 * (i % 16));
            }
        }
        crc_range(table, (uintptr_t)checks, (uint32_t)((next - checks) * 4), digest, digest + 1);
        return 0;
    }
    /* The CRC modes compute the sums alike; CHECK_CRC leaves them unread. */
    uint32_t* sums = results + count;
    for (uint32_t i = 0; i < count; ++i)
        crc_range(table, ranges[2 * i], ranges[2 * i + 1], results + i, sums + 2 * i);
    return 0;
}
