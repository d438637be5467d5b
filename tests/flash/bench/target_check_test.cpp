// The check routine run on the bench's target through a loaded flash
// algorithm, against the host's check_of over the same bytes as the bench
// holds them: many ranges in one job (every start and end alignment, no
// bytes, flash and RAM, 64 KB), its speed in instructions per byte, the look
// at a download's sectors, and its failures.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "benchmarks/bench_session.h"
#include "probedrv/base/core_ops.h"
#include "probedrv/base/range_check.h"
#include "probedrv/base/errors.h"
#include "probedrv/engine/context.h"
#include "probedrv/flash/flash_loader.h"
#include "probedrv/flash/flm_flash.h"
#include "probedrv/flash/target_check.h"
#include "tests/common/bench_boards.h"
#include "tests/common/random_bytes.h"

using namespace probedrv;

namespace {

struct range {
    uint32_t start, length;
};

class TargetCheck : public ::testing::TestWithParam<bench_board> {
  protected:
    void SetUp() override {
        session_ = std::make_unique<bench::Session>("target_check");
        ASSERT_EQ(session_->error(), "");
        ASSERT_TRUE(session_->configure(GetParam().board));
        ASSERT_TRUE(session_->connect(GetParam().device)) << error_message();
        const std::vector<uint8_t> flash = random_bytes(GetParam().flash_size, 1);
        ASSERT_TRUE(session_->poke(0, flash.data(), GetParam().flash_size));
    }
    void TearDown() override { session_.reset(); }

    // The device's own algorithm, loaded as a download loads it.
    void load_algorithm() {
        ASSERT_EQ(FLM_FLASH_OPS.flash_init(current_device(), &current_settings(),
                                           current_download().algo_path[0]),
                  1)
            << error_message();
        ASSERT_EQ(FLM_FLASH_OPS.flash_load(), 1) << error_message();
    }
    // Where the downloads run it: from the page buffer on.
    static uint32_t work_area() { return flash_module().page_buffer_address; }

    // The checks of `ranges` from the routine, in range_check's form.
    int run(const std::vector<range>& ranges, std::vector<range_check>& checks,
            uint32_t work = work_area()) {
        std::vector<uint32_t> starts, lengths;
        for (const range& r : ranges) {
            starts.push_back(r.start);
            lengths.push_back(r.length);
        }
        const uint32_t n = static_cast<uint32_t>(ranges.size());
        std::vector<uint32_t> words(target_check_results(target_check::hash_sums, n), 0xDEADBEEF);
        const int ok = target_check_ranges(work, target_check::hash_sums, 0, starts.data(),
                                           lengths.data(), n, words.data());
        checks.clear();
        for (uint32_t i = 0; i < n; ++i)
            checks.push_back({words[i], words[n + 2 * i], words[n + 2 * i + 1]});
        return ok;
    }
    range_check host_check(const range& r) const {
        const std::vector<uint8_t> bytes = session_->peek(r.start, r.length);
        return check_of(r.start, bytes.data(), bytes.size());
    }

    std::unique_ptr<bench::Session> session_;
};

TEST_P(TargetCheck, EveryRangeOfAJobMatchesTheHost) {
    load_algorithm();
    std::vector<range> ranges;
    // Starts at every offset from a word, lengths with 1..7 bytes at either
    // end or bytes only.
    for (uint32_t head = 0; head < 8; ++head)
        for (uint32_t length : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 11u, 15u, 17u, 22u, 1027u})
            ranges.push_back({0x3000 + 0x800 * head + head, length});
    ranges.push_back({0x1234, 0});
    ranges.push_back({0x10000 - 5, 5}); // the last bytes of the smallest flash
    ranges.push_back({0, 0x10000});
    // RAM past the routine's own, filled with other bytes.
    const uint32_t count = static_cast<uint32_t>(ranges.size()) + 2;
    const uint32_t ram = (work_area() + target_check_space(count) + 0xFF) & ~0xFFu;
    ASSERT_LE(ram + 0x200, flash_module().free_ram_end);
    const std::vector<uint8_t> ram_bytes = random_bytes(0x200, 2);
    ASSERT_TRUE(session_->poke(ram, ram_bytes.data(), 0x200));
    ranges.push_back({ram + 1, 0x1F6});
    ranges.push_back({ram, 0x200});

    std::vector<range_check> checks;
    ASSERT_EQ(run(ranges, checks), 1) << error_message();
    for (size_t i = 0; i < ranges.size(); ++i) {
        SCOPED_TRACE(std::to_string(ranges[i].start) + " + " + std::to_string(ranges[i].length));
        EXPECT_EQ(checks[i], host_check(ranges[i]));
    }
    EXPECT_EQ(checks[ranges.size() - 5], range_check{}) << "no bytes";
    EXPECT_EQ(checks[ranges.size() - 1], check_of(ram, ram_bytes.data(), ram_bytes.size()));
    EXPECT_EQ(last_error(), ERR_OK);
    // The core stops on the stub's breakpoint, ready for the next call.
    EXPECT_EQ(session_->core_status().halted, 1u);
    ASSERT_EQ(run({{0x2000, 0x400}}, checks), 1) << error_message();
    EXPECT_EQ(checks[0], host_check({0x2000, 0x400}));
}

// The cores run 6-16 million instructions a second: the words of a long
// range take at most five instructions for four bytes.
TEST_P(TargetCheck, LongRangeTakesAboutOneInstructionAByte) {
    load_algorithm();
    std::vector<range_check> checks;
    session_->reset_counters();
    ASSERT_EQ(run({{0, 0}}, checks), 1) << error_message();
    const uint64_t fixed = session_->counters().instructions;
    session_->reset_counters();
    ASSERT_EQ(run({{0, 0x10000}}, checks), 1) << error_message();
    const uint64_t per_range = session_->counters().instructions - fixed;
    EXPECT_LE(per_range, 5u * 0x10000 / 4) << per_range;
    EXPECT_EQ(checks[0], host_check({0, 0x10000}));
}

// The blank check gives the first byte that is not erased: in the bytes up
// to a word, in any word of a turn of four, in the bytes after the last
// turn, or the range's end when there is none.
TEST_P(TargetCheck, BlankCheckFindsTheFirstByteNotErased) {
    load_algorithm();
    const uint32_t base = 0x2000;
    const std::vector<uint8_t> erased(0x400, 0xFF);
    const struct {
        uint32_t start, length;
        int64_t programmed; // offset from base of a byte that is not erased, or -1
    } rows[] = {
        {base, 0x400, -1},        {base, 0x400, 0},        {base, 0x400, 0x13},
        {base, 0x400, 0x3FF},     {base + 1, 0x3FE, 2},    {base + 1, 0x3FE, 0x3FE},
        {base + 3, 0x20, 0x10},   {base, 0x40, 0x3C},      {base + 2, 0x11, 0x12},
        {base, 0x400, 0x200},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.start) + " + " + std::to_string(r.length) + " at " +
                     std::to_string(r.programmed));
        ASSERT_TRUE(session_->poke(base, erased.data(), erased.size()));
        if (r.programmed >= 0) {
            const uint8_t b = 0x7F;
            ASSERT_TRUE(session_->poke(base + static_cast<uint32_t>(r.programmed), &b, 1));
        }
        uint32_t first = 0;
        ASSERT_EQ(target_check_ranges(work_area(), target_check::blank, 0xFFFFFFFF, &r.start,
                                      &r.length, 1, &first),
                  1)
            << error_message();
        const uint64_t at = base + static_cast<uint64_t>(r.programmed);
        const bool inside = r.programmed >= 0 && at >= r.start && at < uint64_t{r.start} + r.length;
        EXPECT_EQ(first, inside ? at : r.start + r.length);
    }
}

// Where the layout keeps the routine's code apart, a second check sends
// only its job; a write into that code through the driver has the next check
// send the code again, and its results are right.
TEST_P(TargetCheck, CodeStaysUntilSomethingWritesThere) {
    load_algorithm();
    const uint32_t code = flash_module().check_code_address;
    ASSERT_NE(code, 0u);
    const range r{0x1000, 0x800};
    auto sent = [&] {
        session_->reset_counters();
        std::vector<range_check> checks;
        EXPECT_EQ(run({r}, checks), 1) << error_message();
        EXPECT_EQ(checks[0], host_check(r));
        return session_->counters().bytes_out;
    };
    const uint64_t first = sent();
    const uint64_t again = sent();
    EXPECT_GE(first, again + target_check_code_bytes());
    const uint8_t other[4] = {0x00, 0xBF, 0x00, 0xBF};
    ASSERT_EQ(current_core()->core_write_mem(code + 8, other, 4), 1) << error_message();
    EXPECT_EQ(sent(), first);
}

// The look at a download's sectors: blank ones by the exact check (one
// whose first word alone is erased is not blank), the rest with the hash and
// sums the host computes.
TEST_P(TargetCheck, PlanTellsBlankAndCheckedSectors) {
    load_algorithm();
    const std::vector<uint8_t> erased(0x400, 0xFF);
    std::vector<uint8_t> erased_head = random_bytes(0x400, 5);
    std::fill(erased_head.begin(), erased_head.begin() + 4, 0xFF);
    std::vector<uint8_t> erased_tail(0x400, 0xFF);
    erased_tail[0x3FF] = 0x7F;
    ASSERT_TRUE(session_->poke(0x1000, erased.data(), 0x400));
    ASSERT_TRUE(session_->poke(0x1400, erased_head.data(), 0x400));
    ASSERT_TRUE(session_->poke(0x1C00, erased_tail.data(), 0x400));
    const struct {
        uint32_t start;
        plan_status status;
    } rows[] = {
        {0x1000, plan_status::blank},
        {0x1400, plan_status::checked},
        {0x1800, plan_status::checked},
        {0x1C00, plan_status::checked},
    };
    const uint32_t n = std::size(rows);
    std::vector<uint32_t> starts, lengths;
    for (const auto& r : rows) {
        starts.push_back(r.start);
        lengths.push_back(0x400);
    }
    // What the chip holds, as the image would give it.
    std::vector<uint32_t> chip_checks(3 * n);
    for (uint32_t k = 0; k < n; ++k) {
        const std::vector<uint8_t> bytes = session_->peek(rows[k].start, 0x400);
        const range_check c = check_of(rows[k].start, bytes.data(), bytes.size());
        chip_checks[3 * k] = c.hash;
        chip_checks[3 * k + 1] = c.s1;
        chip_checks[3 * k + 2] = c.s2;
    }
    std::vector<uint32_t> other = chip_checks;
    other[3 * 2 + 1] ^= 1; // an image that differs in sector 2's sums only
    // Without expectations, the image's, and another image's: the checks are
    // the chip's each time, read only where the digest is not the image's.
    const struct {
        const char* what;
        const uint32_t* expected;
        bool read;
    } cases[] = {{"none", nullptr, true}, {"the chip's", chip_checks.data(), false},
                 {"another", other.data(), true}};
    uint64_t bytes_in_unread = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> results(target_check_results(target_check::plan, n), 0xDEADBEEF);
        session_->reset_counters();
        ASSERT_EQ(target_plan_ranges(work_area(), 0xFFFFFFFF, starts.data(), lengths.data(),
                                     c.expected, n, results.data()),
                  1)
            << error_message();
        const uint64_t bytes_in = session_->counters().bytes_in;
        if (!c.read) bytes_in_unread = bytes_in;
        for (uint32_t k = 0; k < n; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(results[k], static_cast<uint32_t>(rows[k].status));
            if (rows[k].status != plan_status::checked) continue;
            for (uint32_t w = 0; w < 3; ++w)
                EXPECT_EQ(results[n + 3 * k + w], chip_checks[3 * k + w]);
        }
    }
    // The three checked sectors' checks (36 bytes) came over only when read.
    EXPECT_GT(bytes_in_unread, 0u);
    session_->reset_counters();
    std::vector<uint32_t> results(target_check_results(target_check::plan, n));
    ASSERT_EQ(target_plan_ranges(work_area(), 0xFFFFFFFF, starts.data(), lengths.data(),
                                 other.data(), n, results.data()),
              1);
    EXPECT_EQ(session_->counters().bytes_in, bytes_in_unread + 36);
}

INSTANTIATE_TEST_SUITE_P(Boards, TargetCheck, ::testing::ValuesIn(BENCH_BOARDS),
                         [](const auto& info) { return std::string(info.param.device); });

class TargetCheckFailures : public TargetCheck {};

TEST_P(TargetCheckFailures, FailWithTheirReason) {
    const uint32_t start = 0, length = 0x100;
    uint32_t words[3] = {};
    auto check = [&](uint32_t work, const uint32_t* starts, const uint32_t* lengths, uint32_t count,
                     uint32_t* results) {
        return target_check_ranges(work, target_check::hash_sums, 0, starts, lengths, count,
                                   results);
    };
    // Nothing loaded: nothing sent.
    session_->reset_counters();
    EXPECT_EQ(check(0x20001000, &start, &length, 1, words), 0);
    EXPECT_EQ(last_error(), ERR_FLASH_FUNC_MISSING);
    EXPECT_EQ(session_->counters().bytes_out, 0u);

    load_algorithm();
    reset_errors();
    const uint32_t work = work_area();
    session_->reset_counters();
    // Refused without a word: a misaligned area, one past the address space,
    // a missing array; no ranges at all is done at once.
    EXPECT_EQ(check(work + 2, &start, &length, 1, words), 0);
    EXPECT_EQ(check(0xFFFFFFFC, &start, &length, 1, words), 0);
    EXPECT_EQ(check(work, nullptr, &length, 1, words), 0);
    EXPECT_EQ(check(work, nullptr, nullptr, 0, nullptr), 1);
    EXPECT_EQ(session_->counters().bytes_out, 0u);
    EXPECT_EQ(last_error(), ERR_OK);

    // A range the bus refuses, with the vector catch on bus faults (as
    // probehost sets it): the core halts before the routine's done word.
    const uint8_t demcr[4] = {0x00, 0x07, 0x00, 0x01}; // TRCENA, VC_HARDERR, VC_INTERR, VC_BUSERR
    ASSERT_EQ(current_core()->core_write_mem(0xE000EDFC, demcr, 4), 1) << error_message();
    const uint32_t unmapped = 0x30000000;
    EXPECT_EQ(check(work, &unmapped, &length, 1, words), 0);
    EXPECT_EQ(last_error(), ERR_FLASH_FUNC_FAILED) << error_message();
    reset_errors();

    // The link fails under the job.
    ASSERT_TRUE(session_->set_faults("fail:write:1+"));
    EXPECT_EQ(check(work, &start, &length, 1, words), 0);
    EXPECT_EQ(last_error(), ERR_USB_FAILED);
}

INSTANTIATE_TEST_SUITE_P(Lm3s, TargetCheckFailures,
                         ::testing::Values(bench_board_named("lm3s6965")),
                         [](const auto& info) { return std::string(info.param.device); });

// Each half of the check sees what the other does not: changes made to keep
// the sums (a difference d, -2d, d in three words; the top bit of two words
// an even distance apart) change the hash, and a change made to keep the hash
// (a word set so that the hash after it is the old one again) changes the
// sums.
TEST(RangeCheck, ChangesThatKeepOneHalfChangeTheOther) {
    const std::vector<uint8_t> original = random_bytes(0x400, 9);
    auto word = [](const std::vector<uint8_t>& b, size_t i) {
        uint32_t w;
        std::memcpy(&w, &b[4 * i], 4);
        return w;
    };
    auto set_word = [](std::vector<uint8_t>& b, size_t i, uint32_t w) {
        std::memcpy(&b[4 * i], &w, 4);
    };
    auto keep_sums = [&](uint32_t d) {
        std::vector<uint8_t> b = original;
        set_word(b, 10, word(b, 10) + d);
        set_word(b, 11, word(b, 11) - 2 * d);
        set_word(b, 12, word(b, 12) + d);
        return b;
    };
    auto top_bits = [&] {
        std::vector<uint8_t> b = original;
        set_word(b, 20, word(b, 20) ^ 0x80000000u);
        set_word(b, 22, word(b, 22) ^ 0x80000000u);
        return b;
    };
    // Word 30 changed and word 31 chosen to bring the hash back: the hash
    // after a word is (v ^ rotate(h, 16)) * RANGE_HASH_MUL, which a word can
    // undo through the multiplier's inverse.
    auto keep_hash = [&] {
        uint32_t inverse = RANGE_HASH_MUL;
        for (int i = 0; i < 5; ++i)
            inverse *= 2 - RANGE_HASH_MUL * inverse;
        const uint32_t after_31 = check_of(0, original.data(), 32 * 4).hash;
        std::vector<uint8_t> b = original;
        set_word(b, 30, word(b, 30) ^ 0x00010000u);
        const uint32_t h = check_of(0, b.data(), 31 * 4).hash;
        set_word(b, 31, (after_31 * inverse) ^ (h >> 16 | h << 16));
        return b;
    };
    const range_check before = check_of(0, original.data(), original.size());
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool same_hash, same_sums;
    } cases[] = {
        {"d, -2d, d", keep_sums(0x01234567), false, true},
        {"top bits two words apart", top_bits(), false, true},
        {"a word that undoes the hash", keep_hash(), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.bytes, original);
        const range_check after = check_of(0, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(after.hash == before.hash, c.same_hash);
        EXPECT_EQ(after.s1 == before.s1 && after.s2 == before.s2, c.same_sums);
        EXPECT_NE(after, before);
    }
}

} // namespace
