// Erase, program and verify over the scripted adapter: which algorithm
// functions run with which arguments, the pages written to the page buffer,
// the progress reported, and what a failing function leaves behind. The page
// data goes through the core's raw memory write, played here by a fake core.
#include "probedrv/flash/flm_flash.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "probedrv/base/errors.h"
#include "probedrv/engine/cmdset.h"
#include "probedrv/engine/unbound_ops.h"
#include "probedrv/flash/flash_exec.h"
#include "probedrv/flash/flm_flash_testing.h"
#include "tests/flash/algo_fixture.h"

using namespace probedrv;

using namespace algo_fixture;

namespace {

// The algorithm's code follows the 32-byte stub. PAGE_BUFFER holds for the small code of the
// default algorithm; larger code would move the buffer up and break the expected arguments.
constexpr uint32_t CODE = R + 32;
constexpr uint32_t PAGE_BUFFER = R + 0x400;

// One algorithm call as the target would see it: the function found from r0, and its arguments in
// r1 to r3.
struct call {
    std::string name;
    uint32_t r1, r2, r3;
    bool operator==(const call&) const = default;
};

// Lets a failed comparison print readable calls in hex instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const call& c) {
    return os << c.name << "(" << std::hex << c.r1 << ", " << c.r2 << ", " << c.r3 << ")";
}

// The symbol values are offsets into the code, so CODE is taken off first. An address below CODE
// wraps to a huge value and ends up as "?".
std::string function_name(uint32_t address) {
    switch (address - CODE) {
    case SYM_INIT:
        return "Init";
    case SYM_UNINIT:
        return "UnInit";
    case SYM_ERASE_CHIP:
        return "EraseChip";
    case SYM_ERASE_SECTOR:
        return "EraseSector";
    case SYM_PROGRAM_PAGE:
        return "ProgramPage";
    default:
        return "?";
    }
}

// Progress and page writes as the fakes see them.
std::vector<std::string> g_progress;
// The bytes are copied, because the test looks at them after the flash call has returned.
struct page_write {
    uint32_t address;
    std::vector<uint8_t> bytes;
};
std::vector<page_write> g_pages;
std::vector<uint8_t> g_target; // what the fake core reads back from address 0
bool g_read_fails = false;
bool g_write_fails = false;

// The entries are matched by position: start, end, abort, step. They write to a global list, so a
// test that runs several operations has to clear it in between.
const flash_progress RECORDER = {
    [](uint32_t total, const char* label) {
        g_progress.push_back("start " + std::to_string(total) + " " + label);
    },
    [] { g_progress.push_back("end"); },
    [] { g_progress.push_back("abort"); },
    [](uint32_t done) { g_progress.push_back("step " + std::to_string(done)); },
};

int fake_write_raw(uint32_t address, const uint8_t* source, uint32_t length) {
    if (g_write_fails) return 0;
    g_pages.push_back({address, std::vector<uint8_t>(source, source + length)});
    return 1;
}

// Addresses index g_target directly, so tests that read the chip place their device at address 0.
// A read past its end fails like a broken link.
int fake_read_raw(uint32_t address, uint8_t* destination, uint32_t length) {
    if (g_read_fails || address + length > g_target.size()) return 0;
    std::copy_n(g_target.begin() + address, length, destination);
    return 1;
}

class FlashFlow : public AlgoTest {
  protected:
    // Starts from the unbound table and gets just the two raw memory functions below. The current
    // core is set by pointer, so this object has to outlive the calls made in the test.
    core_ops core = UNBOUND_CORE_OPS;

    void SetUp() override {
        AlgoTest::SetUp();
        g_progress.clear();
        g_pages.clear();
        g_target.clear();
        g_read_fails = false;
        g_write_fails = false;
        core.core_write_mem_raw = fake_write_raw;
        core.core_read_mem_raw = fake_read_raw;
        set_current_core(&core);
        // The scripts answer one call at a time, and the page data goes
        // through the fake core: the sequential flow. The chained flow is
        // compared with it on the bench.
        flash_set_sequential(true);
    }

    // The reset drops the traffic of loading, so that calls() sees only what the test itself
    // starts.
    void load(const algorithm& a) {
        elf_fixture::temp_file f(algorithm_file(a), "flow");
        ASSERT_EQ(flash_init(&device.desc, &settings, f.path()), 1);
        ASSERT_EQ(flash_load(), 1);
        probe.reset();
    }

    // Every call returns 0 except the `failing`-th (1-based), which returns 1.
    void answer_calls(int failing = 0) {
        // Each call takes one answer: halted, the result in r0, and the return address R. 300 is
        // more than the flows here use up, and as i starts at 1, a `failing` of 0 matches none.
        for (int i = 1; i <= 300; ++i)
            probe.answer(word_bytes({S_HALT, i == failing ? 1u : 0u, R}));
    }

    // Replays everything sent since the last probe.reset(), so calls of earlier operations in the
    // same test are included.
    std::vector<call> calls() const {
        std::vector<call> out;
        for (const run_record& r : replay(probe.writes()).runs)
            out.push_back({function_name(r.regs[0]), r.regs[1], r.regs[2], r.regs[3]});
        return out;
    }
};

// A single run from offset 0 gives the whole device equal sectors.
algorithm device_at(uint32_t address, uint32_t size, uint32_t page, uint32_t sector) {
    algorithm a;
    a.dev.address = address;
    a.dev.size = size;
    a.dev.page = page;
    a.dev.runs = {{sector, 0}};
    return a;
}

constexpr uint32_t CLOCK = 12000000;
constexpr uint32_t DEV = 0x08000000;

// Where the chain runs, pages go in quarters (the chain starts programming
// sooner and ends sooner); progress moves page by page.
TEST_F(FlashFlow, ProgramsPageByPageWithProgress) {
    load(device_at(DEV, 0x10000, 0x1000, 0x1000));
    answer_calls();
    const std::vector<uint8_t> image = pattern(0x3000, 3);
    ASSERT_EQ(flash_program(DEV, image.data(), 0x3000, &RECORDER), 1);
    uint32_t jobs[12][2];
    for (uint32_t k = 0; k < std::size(jobs); ++k)
        jobs[k][0] = 0x400 * k, jobs[k][1] = 0x400;
    std::vector<call> expected{{"Init", DEV, CLOCK, 2}};
    for (const auto& j : jobs)
        expected.push_back({"ProgramPage", DEV + j[0], j[1], PAGE_BUFFER});
    expected.push_back({"UnInit", 2, 0, 0});
    EXPECT_EQ(calls(), expected);
    EXPECT_EQ(g_progress, (std::vector<std::string>{"start 12288 Program", "step 4096", "step 8192",
                                                    "step 12288", "end"}));
    ASSERT_EQ(g_pages.size(), std::size(jobs));
    for (size_t i = 0; i < std::size(jobs); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_pages[i].address, PAGE_BUFFER);
        ASSERT_GE(g_pages[i].bytes.size(), jobs[i][1]);
        EXPECT_TRUE(std::equal(g_pages[i].bytes.begin(), g_pages[i].bytes.begin() + jobs[i][1],
                               image.begin() + jobs[i][0]));
        // A quarter comes padded with the erased value.
        EXPECT_TRUE(std::all_of(g_pages[i].bytes.begin() + jobs[i][1], g_pages[i].bytes.end(),
                                [](uint8_t b) { return b == 0xFF; }));
    }
}

// Pages are counted from the start address and not aligned to the device's page size: 0xA00 bytes
// from 0x100 split into 0x400, 0x400 and 0x200.
TEST_F(FlashFlow, PagesStartAtTheBlockAndOnlyTheLastIsShort) {
    load(device_at(DEV, 0x10000, 0x400, 0x400));
    answer_calls();
    const std::vector<uint8_t> image = pattern(0xA00, 9);
    ASSERT_EQ(flash_program(DEV + 0x100, image.data(), 0xA00, nullptr), 1);
    EXPECT_EQ(calls(), (std::vector<call>{{"Init", DEV, CLOCK, 2},
                                          {"ProgramPage", DEV + 0x100, 0x400, PAGE_BUFFER},
                                          {"ProgramPage", DEV + 0x500, 0x400, PAGE_BUFFER},
                                          {"ProgramPage", DEV + 0x900, 0x200, PAGE_BUFFER},
                                          {"UnInit", 2, 0, 0}}));
}

TEST_F(FlashFlow, FailedPageAbortsWithoutUnInit) {
    load(device_at(DEV, 0x10000, 0x400, 0x400));
    answer_calls(3); // Init, page 1, page 2 fails
    const std::vector<uint8_t> image = pattern(0xC00, 1);
    EXPECT_EQ(flash_program(DEV, image.data(), 0xC00, &RECORDER), 0);
    EXPECT_EQ(last_error(), ERR_FLASH_FUNC_FAILED);
    const std::vector<call> c = calls();
    // Three calls mean that neither the third page nor UnInit ran after the failure.
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c.back().name, "ProgramPage");
    EXPECT_EQ(g_progress.back(), "abort");
}

TEST_F(FlashFlow, FailedInitStartsNoProgress) {
    load(device_at(DEV, 0x10000, 0x400, 0x400));
    // The first call is Init, so the failure comes before progress is started, and no abort may be
    // reported for it.
    answer_calls(1);
    const uint8_t word[4] = {};
    EXPECT_EQ(flash_program(DEV, word, 4, &RECORDER), 0);
    EXPECT_TRUE(g_progress.empty());
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(FlashFlow, ProgramFailsWithoutDataOrWhenThePageCannotBeWritten) {
    load(device_at(DEV, 0x10000, 0x400, 0x400));
    answer_calls();
    // Missing data is refused before Init, so the target is left untouched.
    EXPECT_EQ(flash_program(DEV, nullptr, 0x10, &RECORDER), 0);
    EXPECT_TRUE(calls().empty());

    const uint8_t word[4] = {};
    g_write_fails = true;
    EXPECT_EQ(flash_program(DEV, word, 4, &RECORDER), 0);
    EXPECT_EQ(last_error(), ERR_USB_FAILED);
    EXPECT_EQ(g_progress.back(), "abort");
    // ProgramPage must not run when the page buffer could not be filled, or it would program
    // whatever the buffer held before.
    EXPECT_EQ(calls(), (std::vector<call>{{"Init", DEV, CLOCK, 2}}));

    // The write flag is cleared first, so that this failure can only come from the missing core.
    g_write_fails = false;
    set_current_core(nullptr);
    g_progress.clear();
    EXPECT_EQ(flash_program(DEV, word, 4, &RECORDER), 0);
    EXPECT_EQ(g_progress.back(), "abort");
}

// Flash takes whole words: a range that starts or ends inside one goes with
// the bytes the chip holds beside it, which programming leaves as they are.
TEST_F(FlashFlow, PartWordsGoWithTheBytesTheChipHolds) {
    load(device_at(0, 0x4000, 0x400, 0x1000));
    answer_calls();
    g_target = pattern(0x1000, 7);
    const std::vector<uint8_t> image = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    // The range 0x102 to 0x106 widens to the words from 0x100 up to 0x108, 8 bytes: two chip bytes
    // in front, the five of the image, and one behind.
    ASSERT_EQ(flash_program(0x102, image.data(), 5, nullptr), 1);
    EXPECT_EQ(calls(), (std::vector<call>{{"Init", 0, CLOCK, 2},
                                          {"ProgramPage", 0x100, 8, PAGE_BUFFER},
                                          {"UnInit", 2, 0, 0}}));
    ASSERT_EQ(g_pages.size(), 1u);
    const std::vector<uint8_t> want = {g_target[0x100], g_target[0x101], 0xA1, 0xA2, 0xA3,
                                       0xA4,            0xA5,            g_target[0x107]};
    // Only the first eight bytes are compared, so this check does not fix the length of the page
    // write.
    EXPECT_TRUE(std::equal(want.begin(), want.end(), g_pages[0].bytes.begin()));

    // Without the chip's bytes nothing is programmed.
    g_read_fails = true;
    // The record still holds the calls of the first run, so an unchanged count shows that not even
    // Init was started.
    const size_t before = calls().size();
    EXPECT_EQ(flash_program(0x102, image.data(), 5, nullptr), 0);
    EXPECT_EQ(last_error(), ERR_USB_FAILED);
    EXPECT_EQ(calls().size(), before);
}

// `sectors` lists the offsets from the device address in the order they must be erased; an empty
// list still expects Init and UnInit.
struct range_case {
    const char* what;
    uint32_t start, size;
    std::vector<uint32_t> sectors; // offsets erased
};

// A sector goes as soon as the range touches one byte of it. From 0x800, 0x1000 bytes end at
// 0x17FF and so take the sectors at 0 and 0x1000. Ranges outside the device are no error: they
// succeed with nothing erased, and a range over the end is cut there.
TEST_F(FlashFlow, EraseRangeErasesTheSectorsItTouches) {
    const range_case cases[] = {
        {"one whole sector", DEV + 0x1000, 0x1000, {0x1000}},
        {"across a boundary", DEV + 0x800, 0x1000, {0, 0x1000}},
        {"one byte", DEV + 0x3FFF, 1, {0x3000}},
        {"size 0", DEV + 0x1000, 0, {}},
        {"below the device", DEV - 0x1000, 0x1000, {}},
        {"above the device", DEV + 0x10000, 0x1000, {}},
        {"over the device end", DEV + 0xF000, 0x4000, {0xF000}},
    };
    load(device_at(DEV, 0x10000, 0x400, 0x1000));
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.what);
        probe.reset();
        g_progress.clear();
        answer_calls();
        ASSERT_EQ(flash_erase_range(c.start, c.size, &RECORDER), 1);
        std::vector<call> expected{{"Init", DEV, CLOCK, 1}};
        for (uint32_t offset : c.sectors)
            expected.push_back({"EraseSector", DEV + offset, 0, 0});
        expected.push_back({"UnInit", 1, 0, 0});
        EXPECT_EQ(calls(), expected);
        // The total counts whole sectors, not the bytes asked for: the one-byte range reports
        // 4096.
        EXPECT_EQ(g_progress.front(),
                  "start " + std::to_string(c.sectors.size() * 0x1000) + " Erase");
        EXPECT_EQ(g_progress.back(), "end");
    }
}

TEST_F(FlashFlow, EraseRangeReachesSectorsBeyondTheFlagLimit) {
    // 1024 sectors of 1 KB: the range's sectors lie past index 512.
    load(device_at(DEV, 0x100000, 0x400, 0x400));
    answer_calls();
    ASSERT_EQ(flash_erase_range(DEV + 0xFF000, 0x1000, nullptr), 1);
    const std::vector<call> c = calls();
    // 0x1000 / 0x400 = 4 sectors, with indexes 1020 to 1023, plus Init and UnInit.
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c[1], (call{"EraseSector", DEV + 0xFF000, 0, 0}));
    EXPECT_EQ(c[4], (call{"EraseSector", DEV + 0xFFC00, 0, 0}));
}

TEST_F(FlashFlow, EraseSectorsTakesTheFlaggedOnes) {
    load(device_at(DEV, 0x4000, 0x400, 0x1000));
    answer_calls();
    // A flag counts when it is not zero, as the 7 shows.
    const uint32_t flags[] = {1, 0, 7, 0, 1, 1}; // 4 and 5 lie beyond the device
    ASSERT_EQ(flash_erase_sectors(flags, 6, &RECORDER), 1);
    EXPECT_EQ(calls(), (std::vector<call>{{"Init", DEV, CLOCK, 1},
                                          {"EraseSector", DEV, 0, 0},
                                          {"EraseSector", DEV + 0x2000, 0, 0},
                                          {"UnInit", 1, 0, 0}}));
    EXPECT_EQ(g_progress,
              (std::vector<std::string>{"start 8192 Erase", "step 4096", "step 8192", "end"}));
    EXPECT_EQ(flash_erase_sectors(nullptr, 3, nullptr), 0);
}

TEST_F(FlashFlow, FailedSectorEraseAbortsWithoutUnInit) {
    load(device_at(DEV, 0x4000, 0x400, 0x1000));
    // Call 1 is Init, so call 2 is the erase of the first sector; the other three are never tried.
    answer_calls(2);
    EXPECT_EQ(flash_erase_range(DEV, 0x4000, &RECORDER), 0);
    EXPECT_EQ(calls().size(), 2u);
    EXPECT_EQ(g_progress.back(), "abort");
}

TEST_F(FlashFlow, ChipEraseUsesEraseChip) {
    load(device_at(DEV, 0x4000, 0x400, 0x1000));
    answer_calls();
    ASSERT_EQ(flash_erase_chip(&RECORDER), 1);
    EXPECT_EQ(calls(), (std::vector<call>{
                           {"Init", DEV, CLOCK, 1}, {"EraseChip", 0, 0, 0}, {"UnInit", 1, 0, 0}}));
    // A chip erase has no size to count, so it starts with a total of 0 and reports a single step
    // of 100.
    EXPECT_EQ(g_progress,
              (std::vector<std::string>{"start 0 Erase Full Chip...", "step 100", "end"}));
}

TEST_F(FlashFlow, ChipEraseWithoutEraseChipErasesEverySector) {
    algorithm a = device_at(DEV, 0x3000, 0x400, 0x1000);
    a.erase_chip = false;
    load(a);
    answer_calls();
    ASSERT_EQ(flash_erase_chip(&RECORDER), 1);
    // The chip erase runs its own Init, finds no EraseChip and falls back to the sector erase,
    // which brings its own Init and UnInit. Hence the pairs are nested, and the progress begins
    // with the sector erase's total of 3 * 0x1000 = 12288.
    EXPECT_EQ(calls(), (std::vector<call>{{"Init", DEV, CLOCK, 1},
                                          {"Init", DEV, CLOCK, 1},
                                          {"EraseSector", DEV, 0, 0},
                                          {"EraseSector", DEV + 0x1000, 0, 0},
                                          {"EraseSector", DEV + 0x2000, 0, 0},
                                          {"UnInit", 1, 0, 0},
                                          {"UnInit", 1, 0, 0}}));
    EXPECT_EQ(g_progress.front(), "start 12288 Erase");
}

TEST_F(FlashFlow, FailedChipEraseEndsAtOnce) {
    load(device_at(DEV, 0x4000, 0x400, 0x1000));
    answer_calls(2);
    EXPECT_EQ(flash_erase_chip(&RECORDER), 0);
    EXPECT_EQ(calls().size(), 2u);
    // Unlike the sector erase, a failed chip erase reports no abort, so the start stays the only
    // entry.
    EXPECT_EQ(g_progress, (std::vector<std::string>{"start 0 Erase Full Chip..."}));
}

TEST_F(FlashFlow, VerifyComparesPageByPage) {
    load(device_at(0, 0x4000, 0x400, 0x1000));
    g_target = pattern(0x1000, 5);
    // The image is a copy of the chip's bytes from 0x100 on, 0xA00 long, and is compared as pages
    // of 1024, 1024 and 512 bytes.
    std::vector<uint8_t> image(g_target.begin() + 0x100, g_target.begin() + 0xB00);
    ASSERT_EQ(flash_verify(0x100, image.data(), 0xA00, &RECORDER), 1);
    EXPECT_EQ(g_progress, (std::vector<std::string>{"start 2560 Verify", "step 1024", "step 2048",
                                                    "step 2560", "end"}));
    EXPECT_TRUE(calls().empty()) << "verifying runs no algorithm function";

    // Index 0x900 lies in the third, short page, so the mismatch is found only if the last page is
    // compared too.
    image[0x900] ^= 1;
    g_progress.clear();
    EXPECT_EQ(flash_verify(0x100, image.data(), 0xA00, &RECORDER), 0);
    EXPECT_EQ(last_error(), ERR_VERIFY_FAILED);
    EXPECT_EQ(g_progress.back(), "abort");

    // The first error is kept, so without the reset ERR_VERIFY_FAILED would hide the read failure.
    reset_errors();
    g_read_fails = true;
    EXPECT_EQ(flash_verify(0x100, image.data(), 0xA00, nullptr), 0);
    EXPECT_EQ(last_error(), ERR_USB_FAILED);
}

} // namespace
