#include "probedrv/flash/target_check.h"

#include <vector>

#include "probedrv/base/range_check.h"
#include "probedrv/config/device_desc.h"
#include "probedrv/base/crc32.h"
#include "probedrv/base/errors.h"
#include "probedrv/engine/core_link.h"
#include "probedrv/engine/mem_cache.h"
#include "probedrv/engine/mem_raw.h"
#include "probedrv/flash/check_record.h"
#include "probedrv/flash/flash_exec.h"
#include "probedrv/flash/flash_loader.h"
#include "probedrv/flash/target_check_code.h"

namespace probedrv {

namespace {

constexpr uint32_t CODE_BYTES = (sizeof(CHECK_ROUTINE_CODE) + 3) & ~3u;

// Job words ahead of the ranges: count, kind, erased word.
constexpr uint32_t JOB_HEAD_WORDS = 3;
// A plan's digest: the hash and sums of the checks it made.
constexpr uint32_t PLAN_DIGEST_WORDS = 3;

// Words of the plan's status (two bits a range).
uint64_t plan_status_words(uint32_t count) {
    return (uint64_t{count} + 15) / 16;
}

// Job words between the head and the done word: two a range, or for a plan
// the run count and three words a run.
uint64_t range_words(target_check kind, uint32_t count, uint32_t runs) {
    return kind == target_check::plan ? 1 + 3 * uint64_t{runs} : 2 * uint64_t{count};
}
// What the routine's last store puts into the word in front of the results.
constexpr uint32_t CHECK_DONE = 0x600DC0DE;

// Result words on the target: at most the hash and two sums a range, and a
// plan's status words and digest.
uint64_t target_result_words(target_check kind, uint32_t count) {
    return 3 * uint64_t{count} +
           (kind == target_check::plan ? plan_status_words(count) + PLAN_DIGEST_WORDS : 0);
}

uint64_t job_bytes(target_check kind, uint32_t count, uint32_t runs) {
    return 4 *
           (JOB_HEAD_WORDS + range_words(kind, count, runs) + 1 + target_result_words(kind, count));
}

// The routine's run time at one instruction a clock of the core's reset
// clock: four words of a hash take 19 instructions, of a blank check 13 (a
// plan does one or the other to each sector: the hash is counted), a range
// some 60 more, and the start and the return to the stub's breakpoint some
// 100.
uint64_t expected_run_ns(target_check kind, const uint32_t* lengths, uint32_t count) {
    const device_desc* device = flash_module().device;
    const uint64_t clock = device && device->debug ? device->debug->reset_clock_hz : 0;
    if (clock == 0) return 0;
    const uint64_t per_block = kind == target_check::blank ? 13 : 19;
    uint64_t instructions = 100;
    for (uint32_t i = 0; i < count; ++i)
        instructions += lengths[i] / 16 * per_block + 60;
    return instructions * 1000000000 / clock;
}

// Where the routine's code goes: where it stays between checks, or in
// front of each job.
bool code_apart() {
    return flash_module().check_code_address != 0;
}

// The most any kind takes at `work`: a plan whose every range is a run of
// its own, with the code when it goes with the job.
uint64_t space(uint32_t count) {
    return (code_apart() ? 0 : CODE_BYTES) + job_bytes(target_check::plan, count, count);
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t word_at(const uint8_t* b) {
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// Runs of ranges of one length, each starting where the one before ended.
struct range_run {
    uint32_t start, length, count;
};

std::vector<range_run> runs_of(const uint32_t* starts, const uint32_t* lengths, uint32_t count) {
    std::vector<range_run> runs;
    for (uint32_t i = 0; i < count; ++i) {
        if (!runs.empty()) {
            range_run& r = runs.back();
            if (r.length == lengths[i] &&
                uint64_t{r.start} + uint64_t{r.length} * r.count == starts[i]) {
                ++r.count;
                continue;
            }
        }
        runs.push_back({starts[i], lengths[i], 1});
    }
    return runs;
}

int check_ranges(uint32_t work, target_check kind, uint32_t erased, const uint32_t* starts,
                 const uint32_t* lengths, const uint32_t* expected, uint32_t count,
                 uint32_t* results) {
    if (count == 0) return 1;
    if (!starts || !lengths || !results || (work & 3) ||
        uint64_t{work} + space(count) > 0x100000000)
        return 0;
    const flash_module_state& flash = flash_module();
    const uint32_t stub = algo_address(ALGO_EXEC);
    if (!flash.cmdset || flash.ram_size == 0 || stub == ALGO_ABSENT) {
        record_error(ERR_FLASH_FUNC_MISSING);
        return 0;
    }
    const bool plan = kind == target_check::plan;
    const std::vector<range_run> runs = plan ? runs_of(starts, lengths, count)
                                             : std::vector<range_run>{};
    const uint32_t run_count = static_cast<uint32_t>(runs.size());
    // The code is left where an earlier check placed it while nothing can
    // have written there since.
    const uint32_t code = code_apart() ? flash.check_code_address : work;
    const uint32_t code_crc = crc32_update(0, CHECK_ROUTINE_CODE, sizeof CHECK_ROUTINE_CODE);
    const bool code_there = code_apart() && resident(code, CODE_BYTES, code_crc);
    const uint32_t job = code_apart() ? work : work + CODE_BYTES;
    const uint32_t done_address =
        job + static_cast<uint32_t>(4 * (JOB_HEAD_WORDS + range_words(kind, count, run_count)));
    const uint32_t result_address = done_address + 4;

    std::vector<uint8_t> routine(CHECK_ROUTINE_CODE,
                                 CHECK_ROUTINE_CODE + sizeof CHECK_ROUTINE_CODE);
    routine.resize(CODE_BYTES, 0);
    std::vector<uint8_t> bytes = code_apart() ? std::vector<uint8_t>{} : routine;
    put_u32(bytes, count);
    put_u32(bytes, static_cast<uint32_t>(kind));
    put_u32(bytes, erased);
    if (plan) {
        put_u32(bytes, run_count);
        for (const range_run& r : runs) {
            put_u32(bytes, r.start);
            put_u32(bytes, r.length);
            put_u32(bytes, r.count);
        }
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            put_u32(bytes, starts[i]);
            put_u32(bytes, lengths[i]);
        }
    }
    put_u32(bytes, 0); // the done word
    // Routine, job and call go out in one exchange with the first status
    // read, which brings the results (a plan's status words and digest: its
    // checks follow in a second exchange, only where the digest differs from
    // what the image gives).
    const uint32_t first_words =
        plan ? static_cast<uint32_t>(plan_status_words(count) + PLAN_DIGEST_WORDS)
             : target_check_results(kind, count);
    std::vector<uint8_t> read(4 + 4 * size_t{first_words});
    const int ran = run_routine(
        code | 1, stub, job,
        [&] {
            return (!code_apart() || code_there ||
                    queue_block_writes(*flash.cmdset, code, routine.data(), CODE_BYTES)) &&
                   queue_block_writes(*flash.cmdset, job, bytes.data(),
                                      static_cast<uint32_t>(bytes.size()));
        },
        {done_address, static_cast<uint32_t>(read.size()), read.data()}, CHECK_DONE,
        expected_run_ns(kind, lengths, count));
    const uint8_t* const out = read.data() + 4;
    // The RAM at `work` changed behind the engine's read cache; flash did not.
    drop_cache_keeping_checks();
    if (code_apart()) {
        // Code that ran as it should is there still; after a failure it may
        // not be.
        if (ran)
            record_resident(code, CODE_BYTES, code_crc);
        else
            forget_resident(code, CODE_BYTES);
    }
    if (!ran) return 0;
    if (!plan) {
        for (uint32_t i = 0; i < first_words; ++i)
            results[i] = word_at(&out[4 * i]);
        return 1;
    }
    const uint32_t status_words = static_cast<uint32_t>(plan_status_words(count));
    std::vector<uint32_t> checked;
    for (uint32_t i = 0; i < count; ++i) {
        results[i] = (word_at(&out[4 * (i / 16)]) >> (2 * (i % 16))) & 3u;
        if (results[i] == static_cast<uint32_t>(plan_status::checked)) checked.push_back(i);
    }
    // The checks the image gives, packed as the routine packs its own: where
    // their digest is the routine's, they are the routine's.
    const uint32_t checks_address = result_address + 4 * (status_words + PLAN_DIGEST_WORDS);
    std::vector<uint8_t> checks(12 * checked.size());
    bool known = false;
    if (expected && !checked.empty()) {
        for (size_t j = 0; j < checked.size(); ++j)
            for (uint32_t w = 0; w < 3; ++w)
                for (uint32_t b = 0; b < 4; ++b)
                    checks[12 * j + 4 * w + b] =
                        static_cast<uint8_t>(expected[3 * checked[j] + w] >> (8 * b));
        known = check_of(checks_address, checks.data(), checks.size()) ==
                range_check{word_at(&out[4 * status_words]), word_at(&out[4 * status_words + 4]),
                            word_at(&out[4 * status_words + 8])};
    }
    if (!checked.empty() && !known &&
        !core_read_mem_raw(checks_address, checks.data(), static_cast<uint32_t>(checks.size()))) {
        record_error(ERR_USB_FAILED);
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i)
        results[count + 3 * i] = results[count + 3 * i + 1] = results[count + 3 * i + 2] = 0;
    for (size_t j = 0; j < checked.size(); ++j)
        for (uint32_t w = 0; w < 3; ++w)
            results[count + 3 * checked[j] + w] = word_at(&checks[12 * j + 4 * w]);
    return 1;
}

} // namespace

uint32_t target_check_code_bytes() {
    return CODE_BYTES;
}

uint32_t target_check_results(target_check kind, uint32_t count) {
    switch (kind) {
    case target_check::hash_sums:
        return 3 * count;
    case target_check::plan:
        return 4 * count;
    default:
        return count;
    }
}

uint32_t target_check_space(uint32_t count) {
    const uint64_t bytes = space(count);
    return bytes > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(bytes);
}

int target_check_ranges(uint32_t work, target_check kind, uint32_t erased, const uint32_t* starts,
                        const uint32_t* lengths, uint32_t count, uint32_t* results) {
    if (kind == target_check::plan) return 0;
    return check_ranges(work, kind, erased, starts, lengths, nullptr, count, results);
}

int target_plan_ranges(uint32_t work, uint32_t erased, const uint32_t* starts,
                       const uint32_t* lengths, const uint32_t* expected, uint32_t count,
                       uint32_t* results) {
    return check_ranges(work, target_check::plan, erased, starts, lengths, expected, count,
                        results);
}

} // namespace probedrv
