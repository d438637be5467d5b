/* Checks of address ranges, run on the target by the driver (target_check.h):
 * a word hash with word sums, or a blank check. Built into a flat
 * position-independent blob by scripts/gen_check_routine.sh; not part of the
 * driver's own build. Entry at offset 0, no static data, no table.
 *
 * job[0]          count n
 * job[1]          what to compute: CHECK_HASH_SUMS, CHECK_BLANK or CHECK_PLAN
 * job[2]          the erased word (CHECK_BLANK, CHECK_PLAN)
 * job[3 + 2i]     start of range i
 * job[4 + 2i]     its length in bytes
 * job[3 + 2n]     the done word: CHECK_DONE once every result is written
 * results from job[4 + 2n]:
 *   CHECK_HASH_SUMS n words: the hash of range i, then two words per range:
 *                   the sums s1, s2 below
 *   CHECK_BLANK     n words: the first address of range i that does not
 *                   hold the erased value, or the range's end
 *
 * CHECK_PLAN looks at the n sectors of a download (whole words), given as
 * runs of sectors of one size: job[3] the number of runs r, then three
 * words a run (its first sector's start, the sector size, the number of
 * sectors), then the done word. Results from job[5 + 3r]: (n + 15) / 16
 * words of two bits a sector (sector i in bits 2(i % 16) of word i / 16):
 * PLAN_BLANK when it holds the erased word throughout, PLAN_CHECKED
 * otherwise. Then the hash and sums of the checks that follow (three words,
 * a digest of them all), then for each PLAN_CHECKED sector in order its hash
 * and sums (three words).
 *
 * Both go over the range in units: the bytes up to a word boundary, whole
 * little-endian words, then the bytes left. For each unit v the hash h
 * (from HASH_SEED) becomes (v ^ rotate(h, 16)) * HASH_MUL, and the sums
 * s1 += v, s2 += s1 (all mod 2^32). The multiply and the rotation spread
 * every bit over the hash and the sums see what the hash's bit mixing does
 * not (an arithmetic, position-weighted view): content made to keep one of
 * them changes the other. Two instructions a word for the hash and two for
 * the sums keep a range at about one instruction a byte. */
#include <stdint.h>

#define HASH_SEED 0x811C9DC5u
#define HASH_MUL 0x9E3779B1u
#define CHECK_DONE 0x600DC0DEu

enum { CHECK_HASH_SUMS = 0, CHECK_BLANK = 1, CHECK_PLAN = 2 };
enum { PLAN_BLANK = 1, PLAN_CHECKED = 2 };

static inline __attribute__((always_inline)) uint32_t mix(uint32_t h, uint32_t v) {
    return (v ^ (h >> 16 | h << 16)) * HASH_MUL;
}

/* The hash of [p, p + len) into out[0], its sums into out[1] and out[2]:
 * four words a turn while four whole words are left, one word or byte a
 * turn elsewhere. The turn of four words is written out in instructions
 * (one LDM, two instructions a word for the hash and two for the sums, the
 * loop's compare and branch): what a compiler makes of it costs half as much
 * again. */
static void check_range(uintptr_t p, uint32_t len, uint32_t* out) {
    uint32_t h = HASH_SEED;
    uint32_t s1 = 0, s2 = 0;
    const uintptr_t end = p + len;
    while (p != end) {
        if ((p & 3u) == 0) {
            const uintptr_t blocks_end = p + ((end - p) & ~(uintptr_t)15u);
            const uint32_t k = HASH_MUL;
            if (p != blocks_end)
                __asm__ volatile("1:\n\t"
                                 "ldmia %[p]!, {r4, r5, r6, r12}\n\t"
                                 "eor %[h], r4, %[h], ror #16\n\t"
                                 "mul %[h], %[h], %[k]\n\t"
                                 "add %[s1], %[s1], r4\n\t"
                                 "add %[s2], %[s2], %[s1]\n\t"
                                 "eor %[h], r5, %[h], ror #16\n\t"
                                 "mul %[h], %[h], %[k]\n\t"
                                 "add %[s1], %[s1], r5\n\t"
                                 "add %[s2], %[s2], %[s1]\n\t"
                                 "eor %[h], r6, %[h], ror #16\n\t"
                                 "mul %[h], %[h], %[k]\n\t"
                                 "add %[s1], %[s1], r6\n\t"
                                 "add %[s2], %[s2], %[s1]\n\t"
                                 "eor %[h], r12, %[h], ror #16\n\t"
                                 "mul %[h], %[h], %[k]\n\t"
                                 "add %[s1], %[s1], r12\n\t"
                                 "add %[s2], %[s2], %[s1]\n\t"
                                 "cmp %[p], %[end]\n\t"
                                 "bne 1b"
                                 : [p] "+r"(p), [h] "+r"(h), [s1] "+r"(s1), [s2] "+r"(s2)
                                 : [end] "r"(blocks_end), [k] "r"(k)
                                 : "r4", "r5", "r6", "r12", "cc", "memory");
            if (p == end) break;
        }
        uint32_t v;
        if ((p & 3u) == 0 && end - p >= 4) {
            v = *(const volatile uint32_t*)p;
            p += 4;
        } else {
            v = *(const volatile uint8_t*)p;
            ++p;
        }
        h = mix(h, v);
        s1 += v;
        s2 += s1;
    }
    out[0] = h;
    out[1] = s1;
    out[2] = s2;
}

/* The first address of [p, p + len) whose byte is not the erased one. Four
 * words a turn (written out in instructions as the hash's turn is): their
 * AND and their OR are the erased word exactly when every one of them is;
 * only a turn that finds one that is not looks closer. */
static uint32_t first_unerased(uintptr_t p, uint32_t len, uint32_t erased) {
    const uintptr_t end = p + len;
    const uint32_t erased_byte = erased & 0xFFu;
    while (p != end && (p & 3u) != 0) {
        if (*(const volatile uint8_t*)p != erased_byte) return p;
        ++p;
    }
    const uintptr_t blocks_end = p + ((end - p) & ~(uintptr_t)15u);
    uint32_t differs = 0;
    if (p != blocks_end)
        __asm__ volatile("1:\n\t"
                         "ldmia %[p]!, {r4, r5, r6, r12}\n\t"
                         "and %[d], r4, r5\n\t"
                         "and %[d], %[d], r6\n\t"
                         "and %[d], %[d], r12\n\t"
                         "orr r4, r4, r5\n\t"
                         "orr r4, r4, r6\n\t"
                         "orr r4, r4, r12\n\t"
                         "eor %[d], %[d], %[e]\n\t"
                         "eor r4, r4, %[e]\n\t"
                         "orrs %[d], %[d], r4\n\t"
                         "bne 2f\n\t"
                         "cmp %[p], %[end]\n\t"
                         "bne 1b\n\t"
                         "2:"
                         : [p] "+r"(p), [d] "+r"(differs)
                         : [e] "r"(erased), [end] "r"(blocks_end)
                         : "r4", "r5", "r6", "r12", "cc", "memory");
    /* The turn that found a word other than the erased one, byte by byte. */
    if (differs) p -= 16;
    for (; p != end; ++p)
        if (*(const volatile uint8_t*)p != erased_byte) return p;
    return end;
}

/* The last store of every job, once its results are all written: the host
 * reads it with them while the core runs. */
static void finish(uint32_t* done) {
    __asm__ volatile("dmb" ::: "memory");
    *(volatile uint32_t*)done = CHECK_DONE;
}

__attribute__((section(".text.entry"))) uint32_t check_ranges(uint32_t* job) {
    const uint32_t count = job[0];
    const uint32_t mode = job[1];
    const uint32_t erased = job[2];
    const uint32_t* ranges = job + 3;
    uint32_t* done = job + 3 + 2 * count;
    uint32_t* results = done + 1;
    if (mode == CHECK_BLANK) {
        for (uint32_t i = 0; i < count; ++i)
            results[i] = first_unerased(ranges[2 * i], ranges[2 * i + 1], erased);
        finish(done);
        return 0;
    }
    if (mode == CHECK_PLAN) {
        const uint32_t runs = job[3];
        const uint32_t* run = job + 4;
        done = (uint32_t*)run + 3 * runs;
        uint32_t* status = done + 1;
        uint32_t* digest = status + (count + 15) / 16;
        uint32_t* const checks = digest + 3;
        uint32_t* next = checks;
        for (uint32_t w = 0; w < (count + 15) / 16; ++w)
            status[w] = 0;
        for (uint32_t i = 0, r = 0; r < runs; ++r) {
            for (uint32_t k = 0; k < run[3 * r + 2]; ++k, ++i) {
                const uint32_t len = run[3 * r + 1];
                const uintptr_t p = run[3 * r] + k * len;
                uint32_t st = PLAN_CHECKED;
                if (*(const volatile uint32_t*)p == erased &&
                    first_unerased(p, len, erased) == p + len) {
                    st = PLAN_BLANK;
                } else {
                    check_range(p, len, next);
                    next += 3;
                }
                status[i / 16] |= st << (2 * (i % 16));
            }
        }
        check_range((uintptr_t)checks, (uint32_t)((next - checks) * 4), digest);
        finish(done);
        return 0;
    }
    /* Hashes first, then the sums, as the host reads them. */
    uint32_t* sums = results + count;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t out[3];
        check_range(ranges[2 * i], ranges[2 * i + 1], out);
        results[i] = out[0];
        sums[2 * i] = out[1];
        sums[2 * i + 1] = out[2];
    }
    finish(done);
    return 0;
}
