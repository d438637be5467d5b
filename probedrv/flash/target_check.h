#pragma once
// Checks of target memory computed on the target (a word hash with word sums,
// blank checks, the look at a download's sectors): a small routine
// (target/check_ranges.c, its bytes in target_check_code.h) is written into
// free RAM with a job of ranges and called through the loaded flash
// algorithm's call stub, so only the results cross the link. The hash and
// sums are check_of's (base/range_check.h) on the host.
//
// RAM from `work`: the job (count, what to compute, the erased word, the
// ranges, then the results), behind the routine's code unless the layout
// keeps that apart (flash_module().check_code_address), where it stays from
// one check to the next while nothing can have written there.
#include <cstdint>

namespace probedrv {

// What the routine computes over each range.
enum class target_check : uint32_t {
    // Three words a range: the hashes of all ranges, then for each range its
    // two word sums (range_check's hash, then s1 and s2).
    hash_sums = 0,
    // One word a range: the first address that does not hold the erased
    // value, or the range's end when it is blank.
    blank = 1,
    // For the sectors of a download (whole words): n words of plan_status,
    // then three words a range (hash, s1, s2) where the status is
    // plan_status::checked; a blank one is found by the exact check.
    plan = 2,
};

enum class plan_status : uint32_t { blank = 1, checked = 2 };

// Bytes the routine's code takes (4-aligned).
uint32_t target_check_code_bytes();

// Words of results a job of `count` ranges gives.
uint32_t target_check_results(target_check kind, uint32_t count);

// Bytes of target RAM from `work` a job of `count` ranges takes (4-aligned,
// for any kind; the routine's code too where it goes with the job);
// 0xFFFFFFFF when that would not fit an address space.
uint32_t target_check_space(uint32_t count);

// The check `kind` of each range [starts[i], starts[i] + lengths[i]) into
// `results` (target_check_results words), computed by the routine placed at
// `work` (4-aligned, target_check_space(count) bytes of free RAM); `erased` is
// the erased word for target_check::blank. Requires a loaded algorithm
// (flash_load done) and a halted core; the core is halted again afterwards
// and the engine's read cache is dropped (the RAM at `work` changed).
// Routine, job, the call and the first status read go out in one exchange;
// the results come with the status read that finds the routine done
// (run_routine, flash_exec.h).
// 1 on success (also for count 0, nothing sent). 0 with nothing sent and
// nothing recorded when an array is null, `work` is not 4-aligned or the space
// runs past 0xFFFFFFFF; otherwise 0 with the error recorded as
// run_routine records it (nothing loaded: "No flash driver function is
// found", nothing sent; a fault or a halt before the routine was done:
// "execute error"; a run past the time limit: "execute timeout"), or "USB
// communication failed" for a failed write or read.
int target_check_ranges(uint32_t work, target_check kind, uint32_t erased, const uint32_t* starts,
                        const uint32_t* lengths, uint32_t count, uint32_t* results);

// target_check::plan of each range (ranges that follow each other at one
// length go to the target as one run); the results as target_check_ranges
// gives them. The routine also gives a digest of the checks it made (their
// hash and sums): where `expected` (three words a range: the hash and sums
// of what the image puts there; may be null) gives the same digest over the
// checked ranges, the checks are those and are not read; otherwise they are
// read in a second exchange.
int target_plan_ranges(uint32_t work, uint32_t erased, const uint32_t* starts,
                       const uint32_t* lengths, const uint32_t* expected, uint32_t count,
                       uint32_t* results);

} // namespace probedrv
