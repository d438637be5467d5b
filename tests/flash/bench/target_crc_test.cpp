// The CRC routine run on the bench's target through a loaded flash algorithm,
// against the host's crc32_update over the same bytes as the bench holds them:
// many ranges in one job (every start and end alignment, no bytes, flash and
// RAM, 64 KB), its speed in instructions per byte, and its failures.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "benchmarks/bench_session.h"
#include "probedrv/base/crc32.h"
#include "probedrv/base/errors.h"
#include "probedrv/engine/context.h"
#include "probedrv/flash/flash_loader.h"
#include "probedrv/flash/flm_flash.h"
#include "probedrv/flash/target_crc.h"
#include "tests/common/bench_boards.h"
#include "tests/common/random_bytes.h"

using namespace probedrv;

namespace {

struct range {
    uint32_t start, length;
};

class TargetCrc : public ::testing::TestWithParam<bench_board> {
  protected:
    void SetUp() override {
        session_ = std::make_unique<bench::Session>("target_crc");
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

    int run(const std::vector<range>& ranges, std::vector<uint32_t>& crcs) {
        std::vector<uint32_t> starts, lengths;
        for (const range& r : ranges) {
            starts.push_back(r.start);
            lengths.push_back(r.length);
        }
        crcs.assign(ranges.size(), 0xDEADBEEF);
        return target_crc_ranges(work_area(), starts.data(), lengths.data(),
                                 static_cast<uint32_t>(ranges.size()), crcs.data());
    }
    uint32_t host_crc(const range& r) const {
        const std::vector<uint8_t> bytes = session_->peek(r.start, r.length);
        return crc32_update(0, bytes.data(), bytes.size());
    }

    std::unique_ptr<bench::Session> session_;
};

TEST_P(TargetCrc, EveryRangeOfAJobMatchesTheHost) {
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
    const uint32_t ram = (work_area() + target_crc_space(count) + 0xFF) & ~0xFFu;
    ASSERT_LE(ram + 0x200, flash_module().free_ram_end);
    const std::vector<uint8_t> ram_bytes = random_bytes(0x200, 2);
    ASSERT_TRUE(session_->poke(ram, ram_bytes.data(), 0x200));
    ranges.push_back({ram + 1, 0x1F6});
    ranges.push_back({ram, 0x200});

    std::vector<uint32_t> crcs;
    ASSERT_EQ(run(ranges, crcs), 1) << error_message();
    for (size_t i = 0; i < ranges.size(); ++i) {
        SCOPED_TRACE(std::to_string(ranges[i].start) + " + " + std::to_string(ranges[i].length));
        EXPECT_EQ(crcs[i], host_crc(ranges[i]));
    }
    EXPECT_EQ(crcs[ranges.size() - 5], 0u) << "no bytes";
    EXPECT_EQ(crcs[ranges.size() - 1], crc32_update(0, ram_bytes.data(), ram_bytes.size()));
    EXPECT_EQ(last_error(), ERR_OK);
    // The core stops on the stub's breakpoint, ready for the next call.
    EXPECT_EQ(session_->core_status().halted, 1u);
    ASSERT_EQ(run({{0x2000, 0x400}}, crcs), 1) << error_message();
    EXPECT_EQ(crcs[0], host_crc({0x2000, 0x400}));
}

// The cores run 6-16 million instructions a second: the words of a long
// range take at most five instructions a byte.
TEST_P(TargetCrc, LongRangeTakesAtMostFiveInstructionsAByte) {
    load_algorithm();
    std::vector<uint32_t> crcs;
    session_->reset_counters();
    ASSERT_EQ(run({{0, 0}}, crcs), 1) << error_message();
    const uint64_t fixed = session_->counters().instructions;
    session_->reset_counters();
    ASSERT_EQ(run({{0, 0x10000}}, crcs), 1) << error_message();
    const uint64_t per_range = session_->counters().instructions - fixed;
    EXPECT_LE(per_range, 5u * 0x10000) << per_range;
    EXPECT_EQ(crcs[0], host_crc({0, 0x10000}));
}

// The look at a download's sectors: blank ones by the exact check (also one
// whose first word alone is erased is not), ones whose first word is not the
// image's without a CRC, the rest with the CRC and sums the host computes.
TEST_P(TargetCrc, PlanTellsBlankChangedAndCheckedSectors) {
    load_algorithm();
    const std::vector<uint8_t> erased(0x400, 0xFF);
    std::vector<uint8_t> erased_head = random_bytes(0x400, 5);
    std::fill(erased_head.begin(), erased_head.begin() + 4, 0xFF);
    ASSERT_TRUE(session_->poke(0x1000, erased.data(), 0x400));
    ASSERT_TRUE(session_->poke(0x1400, erased_head.data(), 0x400));
    auto first_word = [&](uint32_t address) {
        const std::vector<uint8_t> b = session_->peek(address, 4);
        return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    };
    const struct {
        uint32_t start;
        uint32_t first; // the image's first word
        plan_status status;
    } rows[] = {
        {0x1000, 0x12345678, plan_status::blank},
        {0x1400, 0xFFFFFFFF, plan_status::checked},
        {0x1400, 0x12345678, plan_status::changed},
        {0x1800, first_word(0x1800), plan_status::checked},
        {0x1C00, first_word(0x1C00) ^ 1, plan_status::changed},
    };
    const uint32_t n = std::size(rows);
    std::vector<uint32_t> starts, lengths, firsts;
    for (const auto& r : rows) {
        starts.push_back(r.start);
        lengths.push_back(0x400);
        firsts.push_back(r.first);
    }
    // What the chip holds, as the image would give it.
    std::vector<uint32_t> chip_checks(3 * n);
    for (uint32_t k = 0; k < n; ++k) {
        const std::vector<uint8_t> bytes = session_->peek(rows[k].start, 0x400);
        const crc32_sums sums = word_sums(rows[k].start, bytes.data(), bytes.size());
        chip_checks[3 * k] = crc32_update(0, bytes.data(), bytes.size());
        chip_checks[3 * k + 1] = sums.s1;
        chip_checks[3 * k + 2] = sums.s2;
    }
    std::vector<uint32_t> other = chip_checks;
    other[3 * 3 + 1] ^= 1; // an image that differs in sector 3's sums only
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
                                     firsts.data(), c.expected, n, results.data()),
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
    // The two checked sectors' checks (24 bytes) came over only when read.
    EXPECT_GT(bytes_in_unread, 0u);
    session_->reset_counters();
    std::vector<uint32_t> results(target_check_results(target_check::plan, n));
    ASSERT_EQ(target_plan_ranges(work_area(), 0xFFFFFFFF, starts.data(), lengths.data(),
                                 firsts.data(), other.data(), n, results.data()),
              1);
    EXPECT_EQ(session_->counters().bytes_in, bytes_in_unread + 24);
}

INSTANTIATE_TEST_SUITE_P(Boards, TargetCrc, ::testing::ValuesIn(BENCH_BOARDS),
                         [](const auto& info) { return std::string(info.param.device); });

class TargetCrcFailures : public TargetCrc {};

TEST_P(TargetCrcFailures, FailWithTheirReason) {
    const uint32_t start = 0, length = 0x100;
    uint32_t crc = 0;
    // Nothing loaded: nothing sent.
    session_->reset_counters();
    EXPECT_EQ(target_crc_ranges(0x20001000, &start, &length, 1, &crc), 0);
    EXPECT_EQ(last_error(), ERR_FLASH_FUNC_MISSING);
    EXPECT_EQ(session_->counters().bytes_out, 0u);

    load_algorithm();
    reset_errors();
    const uint32_t work = work_area();
    session_->reset_counters();
    // Refused without a word: a misaligned area, one past the address space,
    // a missing array; no ranges at all is done at once.
    EXPECT_EQ(target_crc_ranges(work + 2, &start, &length, 1, &crc), 0);
    EXPECT_EQ(target_crc_ranges(0xFFFFFC00, &start, &length, 1, &crc), 0);
    EXPECT_EQ(target_crc_ranges(work, nullptr, &length, 1, &crc), 0);
    EXPECT_EQ(target_crc_ranges(work, nullptr, nullptr, 0, nullptr), 1);
    EXPECT_EQ(session_->counters().bytes_out, 0u);
    EXPECT_EQ(last_error(), ERR_OK);

    // The link fails under the job.
    ASSERT_TRUE(session_->set_faults("fail:write:1+"));
    EXPECT_EQ(target_crc_ranges(work, &start, &length, 1, &crc), 0);
    EXPECT_EQ(last_error(), ERR_USB_FAILED);
}

INSTANTIATE_TEST_SUITE_P(Lm3s, TargetCrcFailures,
                         ::testing::Values(bench_board_named("lm3s6965")),
                         [](const auto& info) { return std::string(info.param.device); });

} // namespace
