/*
 * Computes checks over ranges of target memory by running a small routine on the target itself.
 * From `work` upwards lie the routine's code, a job of head words and start/length pairs, the
 * result words and a table area. Code and job are queued along with the call through the loaded
 * algorithm's stub, and the results are then unpacked into the caller's array.
 */
#include "probedrv/flash/target_crc.h"

#include <vector>

#include "probedrv/base/errors.h"
#include "probedrv/engine/core_link.h"
#include "probedrv/engine/mem_cache.h"
#include "probedrv/engine/mem_raw.h"
#include "probedrv/flash/check_record.h"
#include "probedrv/flash/flash_exec.h"
#include "probedrv/flash/flash_loader.h"
#include "probedrv/flash/target_crc_code.h"

namespace probedrv {

namespace {

constexpr uint32_t TABLE_BYTES = 1024;
// Rounded up to a multiple of 4 so that the job behind the code stays word-aligned: 150 bytes
// would take 152.
constexpr uint32_t CODE_BYTES = (sizeof(CRC32_ROUTINE_CODE) + 3) & ~3u;

// Job words ahead of the ranges: table address, count, kind, erased word.
constexpr uint32_t JOB_HEAD_WORDS = 4;
// Result words a range takes at most (the CRC and two sums).
constexpr uint32_t RESULT_WORDS_MAX = 3;

// Leaves room for three result words a range whatever the kind, so one range takes 4 * (4 + 5) =
// 36 bytes.
uint64_t job_bytes(uint32_t count) {
    return 4 * (JOB_HEAD_WORDS + (2 + RESULT_WORDS_MAX) * uint64_t{count});
}

uint64_t space(uint32_t count) {
    return CODE_BYTES + job_bytes(count) + TABLE_BYTES;
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

} // namespace

uint32_t target_check_results(target_check kind, uint32_t count) {
    return kind == target_check::crc_sums ? 3 * count : count;
}

uint32_t target_crc_space(uint32_t count) {
    const uint64_t bytes = space(count);
    // Saturates, so that a huge count cannot wrap round to a small size.
    return bytes > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(bytes);
}

int target_check_ranges(uint32_t work, target_check kind, uint32_t erased, const uint32_t* starts,
                        const uint32_t* lengths, uint32_t count, uint32_t* results) {
    if (count == 0) return 1;
    // The sum is 64-bit: the space may end exactly at 0x100000000, not beyond, which also keeps
    // the 32-bit addresses below from wrapping.
    if (!starts || !lengths || !results || (work & 3) ||
        uint64_t{work} + space(count) > 0x100000000)
        return 0;
    const flash_module_state& flash = flash_module();
    const uint32_t stub = algo_address(ALGO_EXEC);
    if (!flash.cmdset || flash.ram_size == 0 || stub == ALGO_ABSENT) {
        record_error(ERR_FLASH_FUNC_MISSING);
        return 0;
    }
    const uint32_t job = work + CODE_BYTES;
    const uint32_t result_address = job + 4 * (JOB_HEAD_WORDS + 2 * count);
    const uint32_t result_words = target_check_results(kind, count);
    // Only the table's address is sent; its area lies past the largest results and is not part of
    // the upload.
    const uint32_t table = static_cast<uint32_t>(job + job_bytes(count));

    std::vector<uint8_t> bytes(CRC32_ROUTINE_CODE, CRC32_ROUTINE_CODE + sizeof CRC32_ROUTINE_CODE);
    bytes.resize(CODE_BYTES, 0);
    put_u32(bytes, table);
    put_u32(bytes, count);
    put_u32(bytes, static_cast<uint32_t>(kind));
    put_u32(bytes, erased);
    for (uint32_t i = 0; i < count; ++i) {
        put_u32(bytes, starts[i]);
        put_u32(bytes, lengths[i]);
    }
    // Routine, job and call go out in one exchange; the results come with
    // the call's result when they fit one block read.
    std::vector<uint8_t> out(4 * size_t{result_words});
    const algo_readback back{result_address, 4 * result_words, out.data()};
    const bool with_result = back.length <= MEM_BLOCK_MAX;
    const int ran = run_algo_function(
        work | 1, stub, job, 0, 0,
        [&] {
            return queue_block_writes(*flash.cmdset, work, bytes.data(),
                                      static_cast<uint32_t>(bytes.size()));
        },
        with_result ? &back : nullptr);
    // The RAM at `work` changed behind the engine's read cache; flash did not.
    drop_cache_keeping_checks();
    // Tested only after the cache is dropped, since a failed run may have changed the RAM too.
    if (!ran) return 0;
    if (!with_result && !core_read_mem_raw(result_address, out.data(), 4 * result_words)) {
        record_error(ERR_USB_FAILED);
        return 0;
    }
    // Little-endian words; `results` stays untouched on every failure path above.
    for (uint32_t i = 0; i < result_words; ++i)
        results[i] = uint32_t{out[4 * i]} | uint32_t{out[4 * i + 1]} << 8 |
                     uint32_t{out[4 * i + 2]} << 16 | uint32_t{out[4 * i + 3]} << 24;
    return 1;
}

int target_crc_ranges(uint32_t work, const uint32_t* starts, const uint32_t* lengths,
                      uint32_t count, uint32_t* crcs) {
    // One word a range comes back, so `crcs` must hold `count` words.
    return target_check_ranges(work, target_check::crc, 0, starts, lengths, count, crcs);
}

} // namespace probedrv
