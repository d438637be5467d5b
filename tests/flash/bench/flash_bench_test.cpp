// Flash programming through the driver on the bench: the toolkit's LM3S,
// TM4C123 and TM4C129 algorithms erase and program the emulated chip's flash through the
// erase and download commands, checked against the bench's own view of the
// flash and against reads through the driver; a download over programmed
// flash; fixture algorithms that fail, lack "EraseChip" or never return;
// faults of the probe link mid-download.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "benchmarks/bench_session.h"
#include "platform/clock.h"
#include "platform/clock_testing.h"
#include "probedrv/engine/context.h"
#include "probedrv/base/errors.h"
#include "probedrv/flash/flash_loader.h"
#include "probedrv/flash/flm_flash.h"
#include "probedrv/flash/flm_flash_testing.h"
#include "probedrv/host/download_flow.h"
#include "tests/common/bench_boards.h"
#include "tests/common/random_bytes.h"

using namespace probedrv;

namespace {

constexpr const bench_board& LM3S6965 = bench_board_named("lm3s6965");
constexpr const bench_board& TM4C123 = bench_board_named("tm4c123gh6pm");
constexpr const bench_board& LM3S811 = bench_board_named("lm3s811");
constexpr const bench_board& TM4C1294 = bench_board_named("tm4c1294ncpdt");
// Most tests run on the LM3S6965.
constexpr uint32_t FLASH_SIZE = LM3S6965.flash_size;

std::string fixture_flm(const char* name) {
    return std::string(FIXTURE_FLM_DIR "/") + name;
}
std::string toolkit_flm(const char* name) {
    return std::string(TOOLKIT_FLASH_BUILD_DIR "/") + name;
}

void set_algorithms(std::initializer_list<std::string> paths) {
    download_settings& d = current_download();
    std::memset(d.algo_path, 0, sizeof d.algo_path);
    size_t i = 0;
    for (const std::string& p : paths)
        std::strcpy(d.algo_path[i++], p.c_str());
}

class FlashBench : public ::testing::Test {
  protected:
    void SetUp() override {
        session_ = std::make_unique<bench::Session>("flash_bench");
        ASSERT_EQ(session_->error(), "");
    }
    void TearDown() override {
        plat::set_tick_source(nullptr);
        session_.reset();
    }

    void start(const bench_board& b) {
        flash_size_ = b.flash_size;
        ASSERT_TRUE(session_->configure(b.board));
        ASSERT_TRUE(session_->connect(b.device)) << error_message();
        ASSERT_EQ(current_flash(), &FLM_FLASH_OPS);
    }
    void start_lm3s() { start(LM3S6965); }

    bench::Session& bench() { return *session_; }
    std::vector<uint8_t> flash(uint32_t address, uint32_t length) {
        return bench().peek(address, length);
    }
    std::vector<uint8_t> read_through_driver(uint32_t address, uint32_t length) {
        std::vector<uint8_t> out(length);
        EXPECT_EQ(current_core()->core_read_mem(address, out.data(), length), 1);
        return out;
    }
    void fill_flash(uint8_t value) {
        const std::vector<uint8_t> bytes(flash_size_, value);
        ASSERT_TRUE(bench().poke(0, bytes.data(), flash_size_));
    }

    std::unique_ptr<bench::Session> session_;
    uint32_t flash_size_ = FLASH_SIZE;
};

class FlashBenchBoards : public FlashBench, public ::testing::WithParamInterface<bench_board> {};

TEST_P(FlashBenchBoards, EraseAndDownloadWriteTheImage) {
    start(GetParam());
    fill_flash(0x00);
    // Read the old contents once, so the driver's read cache holds them.
    read_through_driver(0x1000, 0x400);
    const std::vector<uint8_t> first = random_bytes(0x3123, 1);
    const std::vector<uint8_t> second = random_bytes(0x400, 2);
    bench().set_image({{0x1000, first}, {0x8000, second}});
    current_download().erase_mode = 2;

    ASSERT_EQ(flash_erase_command(), 1) << error_message();
    ASSERT_EQ(flash_download_command(), 1) << error_message();
    EXPECT_EQ(last_error(), ERR_OK);

    EXPECT_EQ(flash(0x1000, 0x3123), first);
    EXPECT_EQ(flash(0x8000, 0x400), second);
    EXPECT_EQ(flash(0x0, 0x1000), std::vector<uint8_t>(0x1000, 0xFF));
    EXPECT_EQ(read_through_driver(0x1000, 0x3123), first);
    EXPECT_EQ(read_through_driver(0x8000, 0x400), second);

    // Page by page (4 KB): the last page of the first block is short.
    const std::vector<std::string>& p = bench().progress;
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.front(), "start 0 Erase Full Chip...");
    const auto program = std::find(p.begin(), p.end(), "start 12579 Program");
    ASSERT_NE(program, p.end());
    const std::vector<std::string> steps = {"step 4096", "step 8192", "step 12288",
                                            "step 12579", "end"};
    ASSERT_GE(p.end() - program, static_cast<std::ptrdiff_t>(steps.size() + 1));
    EXPECT_EQ(std::vector<std::string>(program + 1, program + 1 + steps.size()), steps);

    EXPECT_EQ(FLM_FLASH_OPS.flash_verify(0x1000, first.data(), 0x3123, nullptr), 1);
    std::vector<uint8_t> changed = first;
    changed[0x2345] ^= 0x10;
    EXPECT_EQ(FLM_FLASH_OPS.flash_verify(0x1000, changed.data(), 0x3123, nullptr), 0);
    EXPECT_EQ(last_error(), ERR_VERIFY_FAILED);
}

INSTANTIATE_TEST_SUITE_P(Boards, FlashBenchBoards, ::testing::Values(LM3S6965, TM4C123, LM3S811, TM4C1294),
                         [](const auto& info) { return std::string(info.param.device); });

// A program cannot raise a 0 bit. The TM4C123's controller flags the attempt;
// the LM3S parts program silently, leaving old AND new. Either way the
// algorithm reads the page back and fails it, naming the page.
TEST_F(FlashBench, DownloadOverProgrammedFlashFailsThePage) {
    const std::vector<uint8_t> image = random_bytes(0x800, 11);
    for (const bench_board& board : {LM3S6965, TM4C123}) {
        SCOPED_TRACE(board.board);
        start(board);
        fill_flash(0x00);
        bench().set_image({{0x3000, image}});
        current_download().erase_mode = 0;
        EXPECT_EQ(flash_download_command(), 0);
        EXPECT_EQ(last_error(), ERR_FLASH_FUNC_FAILED);
        EXPECT_NE(std::string(error_message()).find("ProgramPage at 0x00003000"),
                  std::string::npos)
            << error_message();
        // Flash erased behind the algorithm's back: the next download goes
        // through only if the algorithm clears the flags the failure left.
        fill_flash(0xFF);
        ASSERT_EQ(flash_download_command(), 1) << error_message();
        EXPECT_EQ(flash(0x3000, 0x800), image);
    }
}

// The TM4C129 erases 16 KB sectors; its flash is two 512 KB banks (each an
// interleaved pair) meeting at 0x80000. Blocks across a sector boundary, across
// the bank boundary and up to the end of flash are erased sector by sector and
// programmed; the sectors between keep their contents.
TEST_F(FlashBench, Tm4c129ImagesAcrossSectorAndBankBoundaries) {
    constexpr uint32_t SECTOR = 0x4000, BANK = 0x80000;
    start(TM4C1294);
    fill_flash(0x00);
    const std::vector<uint8_t> a = random_bytes(0x2345, 21), b = random_bytes(0x8800, 22),
                               c = random_bytes(0x1F0, 23);
    const uint32_t at_a = SECTOR - 0x1000, at_b = BANK - 0x5000;
    const uint32_t at_c = TM4C1294.flash_size - c.size();
    bench().set_image({{at_a, a}, {at_b, b}, {at_c, c}});
    current_download().erase_mode = 1;
    bench().reset_counters();
    ASSERT_EQ(flash_erase_command(), 1) << error_message();
    ASSERT_EQ(flash_download_command(), 1) << error_message();
    EXPECT_EQ(flash(at_a, a.size()), a);
    EXPECT_EQ(flash(at_b, b.size()), b);
    EXPECT_EQ(flash(at_c, c.size()), c);
    EXPECT_EQ(read_through_driver(at_b, b.size()), b);

    struct sector_state {
        uint32_t address;
        uint32_t erases;
        uint8_t content; // of the sector's first byte
    };
    const sector_state sectors[] = {
        {0x0, 1, 0xFF},                      // block a starts 0x3000 into it
        {SECTOR, 1, a[0x1000]},              // block a ends in it
        {2 * SECTOR, 0, 0x00},               // untouched
        {BANK - 2 * SECTOR, 1, 0xFF},        // block b starts 0x3000 into it
        {BANK - SECTOR, 1, b[0x1000]},       // last sector of the lower bank
        {BANK, 1, b[0x5000]},                // first of the upper bank
        {BANK + SECTOR, 0, 0x00},            // block b ended before it
        {TM4C1294.flash_size - SECTOR, 1, 0xFF},
    };
    for (const sector_state& s : sectors) {
        SCOPED_TRACE(::testing::Message() << std::hex << "sector 0x" << s.address);
        EXPECT_EQ(bench().flash_erases(s.address), s.erases);
        EXPECT_EQ(flash(s.address, 1)[0], s.content);
    }
    EXPECT_EQ(flash(SECTOR + a.size() - 0x1000, 0x10), std::vector<uint8_t>(0x10, 0xFF));
    EXPECT_EQ(flash(BANK + SECTOR - 0x10, 0x10), std::vector<uint8_t>(0x10, 0xFF));

    EXPECT_EQ(FLM_FLASH_OPS.flash_verify(at_b, b.data(), b.size(), nullptr), 1);
    std::vector<uint8_t> changed = b;
    changed[0x5000] ^= 0x01; // the first byte of the upper bank
    EXPECT_EQ(FLM_FLASH_OPS.flash_verify(at_b, changed.data(), b.size(), nullptr), 0);
}

// A chip whose BOOTCFG selects the other write key (0x71D5) is programmed all
// the same: the algorithm reads the key from BOOTCFG.
TEST_F(FlashBench, TivaAlgorithmsUseTheKeyBootcfgSelects) {
    constexpr uint32_t FMA = 0x400FD000, FMD = 0x400FD004, FMC = 0x400FD008;
    for (const bench_board& board : {TM4C123, TM4C1294}) {
        SCOPED_TRACE(board.board);
        ASSERT_TRUE(bench().configure(board.board));
        // Commit BOOTCFG with KEY clear (FMA 0x75100000, data in FMD); it takes
        // effect at the next reset.
        const uint32_t commit[] = {0x75100000, 0xFFFFFFEE, 0xA4420008};
        ASSERT_TRUE(bench().poke(FMA, &commit[0], 4));
        ASSERT_TRUE(bench().poke(FMD, &commit[1], 4));
        ASSERT_TRUE(bench().poke(FMC, &commit[2], 4));
        bench().target_reset();
        flash_size_ = board.flash_size;
        ASSERT_TRUE(session_->connect(board.device)) << error_message();
        uint32_t bootcfg = 0;
        ASSERT_TRUE(bench().peek(0x400FE1D0, &bootcfg, 4));
        ASSERT_EQ(bootcfg, 0xFFFFFFEEu);
        fill_flash(0x00);
        const std::vector<uint8_t> image = random_bytes(0x2100, 31);
        bench().set_image({{0x7F00, image}});
        current_download().erase_mode = 1;
        ASSERT_EQ(flash_erase_command(), 1) << error_message();
        ASSERT_EQ(flash_download_command(), 1) << error_message();
        EXPECT_EQ(flash(0x7F00, image.size()), image);
        EXPECT_EQ(flash(0x7EFF, 1)[0], 0xFF);
    }
}

struct erase_case {
    const char* what;
    uint32_t mode;
    bool image;
    uint32_t block_start, block_size;
    uint32_t erased_from, erased_to; // erased range; the rest keeps its zeros
};

TEST_F(FlashBench, EraseModesEraseTheSectorsTheyName) {
    const erase_case cases[] = {
        {"mode 0 erases nothing", 0, true, 0x1000, 0x1000, 0, 0},
        {"mode 1, whole sectors", 1, true, 0x1000, 0x1000, 0x1000, 0x2000},
        {"mode 1, across sectors", 1, true, 0x900, 0x1000, 0x800, 0x1C00},
        {"mode 2, the whole device", 2, true, 0x1000, 0x10, 0, FLASH_SIZE},
        {"no image, whatever the mode", 0, false, 0, 0, 0, FLASH_SIZE},
    };
    start_lm3s();
    for (const erase_case& c : cases) {
        SCOPED_TRACE(c.what);
        fill_flash(0x00);
        bench().set_image(
            c.image ? std::vector<bench::ImageBlock>{{c.block_start,
                                                      std::vector<uint8_t>(c.block_size, 0x5A)}}
                    : std::vector<bench::ImageBlock>{});
        current_download().erase_mode = c.mode;
        bench().reset_counters();
        ASSERT_EQ(flash_erase_command(), 1) << error_message();
        if (c.erased_to == 0) {
            EXPECT_EQ(bench().counters().bytes_out, 0u) << "nothing sent to the probe";
        }
        const std::vector<uint8_t> now = flash(0, FLASH_SIZE);
        size_t wrong = 0;
        for (uint32_t a = 0; a < FLASH_SIZE; ++a) {
            const uint8_t expected = a >= c.erased_from && a < c.erased_to ? 0xFF : 0x00;
            if (now[a] != expected && wrong++ < 3) {
                ADD_FAILURE() << std::hex << "at 0x" << a;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(FlashBench, EraseAffectedErasesTheSectorsOfEveryBlock) {
    start_lm3s();
    fill_flash(0x00);
    const std::vector<uint8_t> a = random_bytes(0x100, 11), b = random_bytes(0x100, 12);
    bench().set_image({{0x0, a}, {0x1000, b}});
    current_download().erase_mode = 1;
    ASSERT_EQ(flash_erase_command(), 1) << error_message();
    ASSERT_EQ(flash_download_command(), 1) << error_message();
    EXPECT_EQ(flash(0x0, 0x100), a);
    EXPECT_EQ(flash(0x1000, 0x100), b);
    // The rest of each touched sector is erased; the sectors between keep theirs.
    EXPECT_EQ(flash(0x100, 0x300), std::vector<uint8_t>(0x300, 0xFF));
    EXPECT_EQ(flash(0x1100, 0x300), std::vector<uint8_t>(0x300, 0xFF));
    EXPECT_EQ(flash(0x400, 0xC00), std::vector<uint8_t>(0xC00, 0x00));
}

// Data that would be lost fails both commands before the flash is touched.
TEST_F(FlashBench, ImageDataOutsideFlashFailsBeforeAnythingIsErased) {
    const struct {
        const char* what;
        bench_board board;
        uint32_t start, size;
        const char* message;
    } rows[] = {
        {"image larger than flash", LM3S811, 0, 100 * 1024,
         "Image data outside flash: 0x00010000..0x00018FFF"},
        {"block across the end of flash", LM3S6965, 0x3FF00, 0x200,
         "Image data outside flash: 0x00040000..0x000400FF"},
        {"image wholly past the flash", LM3S811, 0x10000, 0x100,
         "Image data outside flash: 0x00010000..0x000100FF"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        start(r.board);
        fill_flash(0x00);
        bench().set_image({{r.start, random_bytes(r.size, 13)}});
        current_download().erase_mode = 1;
        bench().reset_counters();
        EXPECT_EQ(flash_erase_command(), 0);
        EXPECT_EQ(flash_download_command(), 0);
        EXPECT_EQ(bench().counters().bytes_out, 0u) << "nothing sent to the probe";
        EXPECT_STREQ(error_message(), r.message);
        EXPECT_EQ(flash(0, r.board.flash_size), std::vector<uint8_t>(r.board.flash_size, 0x00));
    }
}

TEST_F(FlashBench, EraseWithoutABlockRecordErasesNothing) {
    start_lm3s();
    fill_flash(0x00);
    bench().set_no_image_record();
    current_download().erase_mode = 1;
    bench().reset_counters();
    EXPECT_EQ(flash_erase_command(), 1) << error_message();
    EXPECT_EQ(bench().counters().bytes_out, 0u);
    EXPECT_EQ(flash(0, FLASH_SIZE), std::vector<uint8_t>(FLASH_SIZE, 0x00));
}

// An algorithm that programs the last, short page rounded up to a double
// word programs what lies behind the page's bytes in the buffer: there the
// previous (4 KB) page's bytes must not show.
TEST_F(FlashBench, ShortLastPageIsPaddedWithTheErasedValue) {
    start_lm3s();
    set_algorithms({fixture_flm("FIXTURE_ROUND_UP.FLM")});
    const std::vector<uint8_t> image = random_bytes(0x1003, 14);
    bench().set_image({{0, image}});
    current_download().erase_mode = 1;
    ASSERT_EQ(flash_erase_command(), 1) << error_message();
    ASSERT_EQ(flash_download_command(), 1) << error_message();
    EXPECT_EQ(flash(0, 0x1003), image);
    EXPECT_EQ(flash(0x1003, 0x3FD), std::vector<uint8_t>(0x3FD, 0xFF));
}

// Linked as vendors' packs are: initialised data, then zero-initialised data
// in a second "PrgData" that takes no room in the file. Its Init fails unless
// that data reads zero, and the write key lives in the initialised data.
TEST_F(FlashBench, AlgorithmInTheVendorLayoutProgramsTheImage) {
    start_lm3s();
    const std::vector<uint8_t> junk(0x2000, 0xA5);
    ASSERT_TRUE(bench().poke(0x20000000, junk.data(), 0x2000));
    set_algorithms({fixture_flm("FIXTURE_VENDOR_LAYOUT.FLM")});
    fill_flash(0x00);
    const std::vector<uint8_t> image = random_bytes(0x1800, 15);
    bench().set_image({{0x2000, image}});
    current_download().erase_mode = 1;
    ASSERT_EQ(flash_erase_command(), 1) << error_message();
    ASSERT_EQ(flash_download_command(), 1) << error_message();
    EXPECT_EQ(flash(0x2000, 0x1800), image);
}

// The flash algorithm leaves r9, the stack pointer and the PC behind; the
// register reads that follow show them, not what the cache held before.
TEST_F(FlashBench, RegistersAfterAnAlgorithmRunAreTheCoresOwn) {
    start_lm3s();
    const core_ops* core = current_core();
    const uint32_t pc_before = core->core_read_reg(15);
    bench().set_image({{0x400, random_bytes(0x400, 16)}});
    current_download().erase_mode = 1;
    for (int (*command)() : {flash_erase_command, flash_download_command}) {
        ASSERT_EQ(command(), 1) << error_message();
        for (uint32_t selector : {0u, 9u, 13u, 15u, 16u})
            EXPECT_EQ(core->core_read_reg(selector), bench().read_reg(selector)) << selector;
        uint32_t block[CORE_REG_COUNT];
        ASSERT_EQ(core->core_read_all_regs(block), 1);
        EXPECT_EQ(block[15], bench().read_reg(15));
    }
    EXPECT_NE(core->core_read_reg(15), pc_before);
}

TEST_F(FlashBench, BlockInRamIsLeftToTheHost) {
    start_lm3s();
    const uint32_t ram = 0x2000C000;
    const std::vector<uint8_t> ram_before = bench().peek(ram, 0x100);
    const std::vector<uint8_t> a = random_bytes(0x400, 3), b = random_bytes(0x400, 4);
    bench().set_image({{0, a}, {ram, random_bytes(0x100, 5)}, {0x400, b}});
    ASSERT_EQ(flash_download_command(), 1) << error_message();
    EXPECT_EQ(flash(0, 0x400), a);
    EXPECT_EQ(flash(0x400, 0x400), b);
    EXPECT_EQ(bench().peek(ram, 0x100), ram_before);
}

TEST_F(FlashBench, SecondAlgorithmProgramsWhatTheFirstFailed) {
    start_lm3s();
    set_algorithms({fixture_flm("FIXTURE_FAIL_PROGRAM.FLM"), toolkit_flm("LM3S_256KB.FLM")});
    const std::vector<uint8_t> image = random_bytes(0x1800, 6);
    bench().set_image({{0x2000, image}});
    ASSERT_EQ(flash_download_command(), 1) << error_message();
    EXPECT_EQ(flash(0x2000, 0x1800), image);
    // The failure the first algorithm met is not left behind as an error.
    EXPECT_EQ(last_error(), ERR_OK) << error_message();
}

TEST_F(FlashBench, OnlyFailingAlgorithmFailsTheDownload) {
    start_lm3s();
    set_algorithms({fixture_flm("FIXTURE_FAIL_PROGRAM.FLM")});
    bench().set_image({{0x2000, random_bytes(0x400, 7)}});
    EXPECT_EQ(flash_download_command(), 0);
    EXPECT_EQ(last_error(), ERR_FLASH_FUNC_FAILED);
}

TEST_F(FlashBench, FullChipEraseWithoutEraseChipErasesEverySector) {
    start_lm3s();
    set_algorithms({fixture_flm("LM3S_256KB_NO_ERASECHIP.FLM")});
    fill_flash(0x00);
    current_download().erase_mode = 2;
    bench().set_image({{0, random_bytes(0x10, 8)}});
    ASSERT_EQ(flash_erase_command(), 1) << error_message();
    EXPECT_EQ(flash(0, FLASH_SIZE), std::vector<uint8_t>(FLASH_SIZE, 0xFF));
    const std::vector<std::string>& p = bench().progress;
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.front(), "start 262144 Erase");
    EXPECT_EQ(std::count(p.begin(), p.end(), "start 0 Erase Full Chip..."), 0);
}

uint32_t g_tick;
uint32_t racing_tick() {
    return g_tick += 250;
}

TEST_F(FlashBench, FunctionThatNeverReturnsTimesOutAndLeavesTheCoreHalted) {
    start_lm3s();
    set_algorithms({fixture_flm("FIXTURE_HANG.FLM")});
    bench().set_image({{0, random_bytes(0x400, 9)}});
    g_tick = 0xFFFFF000; // the limit also holds across the wrap
    plat::set_tick_source(racing_tick);
    EXPECT_EQ(flash_download_command(), 0);
    plat::set_tick_source(nullptr);
    EXPECT_EQ(last_error(), ERR_FLASH_FUNC_TIMEOUT);
    EXPECT_EQ(bench().core_status().halted, 1u);
    // The link still serves the next operation.
    uint8_t word[4];
    EXPECT_EQ(current_core()->core_read_mem_raw(0x20000000, word, 4), 1);
}

TEST_F(FlashBench, LinkFaultsFailTheDownloadWithAnError) {
    const std::vector<uint8_t> image = random_bytes(0x8000, 10);
    // Faults spread over the transfers of a clean download.
    start_lm3s();
    bench().set_image({{0, image}});
    bench().reset_counters();
    ASSERT_EQ(flash_download_command(), 1) << error_message();
    const probesim_counters clean = bench().counters();
    const auto at = [](const char* kind, uint64_t n, const char* tail = "") {
        return std::string(kind) + std::to_string(std::max<uint64_t>(n, 1)) + tail;
    };
    const std::string faults[] = {
        at("fail:write:", clean.bulk_writes / 4),
        at("fail:write:", clean.bulk_writes * 3 / 4, "+"),
        at("fail:read:", clean.bulk_reads / 4),
        at("fail:read:", clean.bulk_reads * 3 / 4, "+"),
        at("short_answer:", clean.bulk_reads / 2),
    };
    for (const std::string& fault : faults) {
        SCOPED_TRACE(fault);
        start_lm3s();
        bench().set_image({{0, image}});
        ASSERT_TRUE(bench().set_faults(fault.c_str()));
        EXPECT_EQ(flash_download_command(), 0);
        EXPECT_NE(last_error(), ERR_OK);
        ASSERT_TRUE(bench().set_faults(""));
    }
}

} // namespace

// The chained flow (a loop on the target makes the calls the host hands it,
// one after the other, while the next pages go into free buffers) against
// the plain one: the same flash, error and progress.
struct flow_run {
    int erased = 0, downloaded = 0;
    int32_t error = 0;
    std::vector<uint8_t> flash;
    std::vector<std::string> progress;
    bool halted = false;
};

struct flow_case {
    const char* what;
    bench_board board;
    const char* fixture; // null: the device's own algorithm
    uint32_t mode;
    uint8_t fill;
    std::vector<bench::ImageBlock> image;
    bool hang;
};

class FlashFlows : public FlashBench {
  protected:
    flow_run run(const flow_case& c, bool sequential) {
        flow_run r;
        start(c.board);
        fill_flash(c.fill);
        if (c.fixture) set_algorithms({fixture_flm(c.fixture)});
        flash_set_sequential(sequential);
        bench().set_image(c.image);
        current_download().erase_mode = c.mode;
        bench().progress.clear();
        if (c.hang) {
            g_tick = 0;
            plat::set_tick_source(racing_tick);
        }
        r.erased = flash_erase_command();
        r.downloaded = r.erased ? flash_download_command() : 0;
        plat::set_tick_source(nullptr);
        r.error = last_error();
        r.flash = flash(0, c.board.flash_size);
        r.progress = bench().progress;
        r.halted = bench().core_status().halted != 0;
        flash_set_sequential(false);
        return r;
    }
};

TEST_F(FlashFlows, ChainedFlowEndsAsTheSequentialOne) {
    const std::vector<uint8_t> a = random_bytes(0x5123, 21), b = random_bytes(0x400, 22);
    const std::vector<uint8_t> pages = random_bytes(0x5000, 23);
    const flow_case cases[] = {
        {"two buffers, short last page", LM3S6965, nullptr, 1, 0x00, {{0x1000, a}, {0x9000, b}}, false},
        {"buffered writes", TM4C123, nullptr, 1, 0x00, {{0x1000, a}, {0x9000, b}}, false},
        {"one buffer in a small RAM", LM3S811, nullptr, 1, 0x00, {{0x0, a}}, false},
        {"failure in the second buffer", LM3S6965, "FIXTURE_FAIL_SECOND.FLM", 1, 0x00,
         {{0x2000, pages}}, false},
        {"failure in the first buffer again", LM3S6965, "FIXTURE_FAIL_THIRD.FLM", 1, 0x00,
         {{0x2000, pages}}, false},
        {"a page that never returns while the next is written", LM3S6965, "FIXTURE_HANG.FLM", 0,
         0xFF, {{0x0, pages}}, true},
        {"erase failing on programmed flash", TM4C123, nullptr, 0, 0x00, {{0x400, b}}, false},
    };
    for (const flow_case& c : cases) {
        SCOPED_TRACE(c.what);
        const flow_run plain = run(c, true);
        const flow_run chained = run(c, false);
        EXPECT_EQ(chained.erased, plain.erased);
        EXPECT_EQ(chained.downloaded, plain.downloaded);
        EXPECT_EQ(chained.error, plain.error);
        EXPECT_EQ(chained.progress, plain.progress);
        EXPECT_TRUE(chained.flash == plain.flash) << "flash differs";
        EXPECT_EQ(chained.halted, plain.halted);
    }
}

// What the flows expect of the failing fixtures: the failure is found at all.
TEST_F(FlashFlows, FailingPagesFailTheDownload) {
    const std::vector<uint8_t> pages = random_bytes(0x5000, 24);
    for (const char* fixture : {"FIXTURE_FAIL_SECOND.FLM", "FIXTURE_FAIL_THIRD.FLM"}) {
        SCOPED_TRACE(fixture);
        const flow_run r = run({"", LM3S6965, fixture, 1, 0x00, {{0x2000, pages}}, false}, false);
        EXPECT_EQ(r.downloaded, 0);
        EXPECT_EQ(r.error, ERR_FLASH_FUNC_FAILED);
        EXPECT_TRUE(r.halted);
        EXPECT_NE(std::vector<uint8_t>(r.flash.begin() + 0x2000, r.flash.begin() + 0x7000), pages);
    }
}

// Sectors that hold their part of the image already are neither erased nor
// programmed; the bench counts the erases of every sector.
class SmartFlash : public FlashBench {
  protected:
    void download(const std::vector<bench::ImageBlock>& image) {
        bench().set_image(image);
        current_download().erase_mode = 1;
        bench().progress.clear();
        bench().reset_counters();
        ASSERT_EQ(flash_erase_command(), 1) << error_message();
        ASSERT_EQ(flash_download_command(), 1) << error_message();
    }
    std::vector<uint32_t> erases(uint32_t from, uint32_t to) {
        std::vector<uint32_t> out;
        for (uint32_t a = from; a < to; a += 0x400)
            out.push_back(bench().flash_erases(a));
        return out;
    }
    bool programmed() const {
        const std::vector<std::string>& p = session_->progress;
        return std::any_of(p.begin(), p.end(), [](const std::string& s) {
            return s.rfind("start ", 0) == 0 && s.find("Program") != std::string::npos;
        });
    }
};

TEST_F(SmartFlash, UnchangedImageIsNeitherErasedNorProgrammed) {
    start_lm3s();
    fill_flash(0x00);
    const std::vector<uint8_t> image = random_bytes(0x4000, 31);
    download({{0x8000, image}});
    download({{0x8000, image}});
    EXPECT_EQ(erases(0x8000, 0xC000), std::vector<uint32_t>(16, 0));
    EXPECT_FALSE(programmed());
    EXPECT_EQ(flash(0x8000, 0x4000), image);
}

TEST_F(SmartFlash, OnlyChangedSectorsAreErasedAndProgrammed) {
    start_lm3s();
    fill_flash(0x00);
    std::vector<uint8_t> image = random_bytes(0x2000, 32);
    download({{0x4000, image}});
    image[0x900] ^= 0x01; // third sector
    download({{0x4000, image}});
    EXPECT_EQ(erases(0x4000, 0x6000), (std::vector<uint32_t>{0, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(flash(0x4000, 0x2000), image);
}

TEST_F(SmartFlash, SectorWhoseRestIsNotErasedIsErased) {
    start_lm3s();
    fill_flash(0x00);
    // The image's bytes are there, but what it leaves out of the sector would
    // be erased by the plain download.
    const std::vector<uint8_t> half(0x200, 0x00);
    download({{0x1000, half}});
    EXPECT_EQ(erases(0x1000, 0x1400), std::vector<uint32_t>{1});
    EXPECT_EQ(flash(0x1000, 0x200), half);
    EXPECT_EQ(flash(0x1200, 0x200), std::vector<uint8_t>(0x200, 0xFF));
}

// The image's sectors hold old data (0x00); the rest of the device is
// blank, holds data, or a block is write-protected.
TEST_F(SmartFlash, MassEraseWhereItLeavesTheSameFlash) {
    const std::vector<uint8_t> image = random_bytes(0x10000, 33);
    struct mass_case {
        const char* what;
        uint8_t rest;
        bool protect_last_block;
        bool chip;
    } cases[] = {
        {"rest blank", 0xFF, false, true},
        {"rest holds data", 0x00, false, false},
        // The controller's mass erase skips protected blocks without a word.
        {"a block protected", 0xFF, true, false},
    };
    for (const mass_case& c : cases) {
        SCOPED_TRACE(c.what);
        start_lm3s();
        fill_flash(c.rest);
        const std::vector<uint8_t> old(0x10000, 0x00);
        ASSERT_TRUE(bench().poke(0, old.data(), 0x10000));
        if (c.protect_last_block) {
            // FMPPE3 bit 31: the last 2 KB block of the LM3S6965's 256 KB.
            uint32_t fmppe3 = 0x7FFFFFFF;
            ASSERT_TRUE(bench().poke(0x400FE40C, reinterpret_cast<uint8_t*>(&fmppe3), 4));
        }
        download({{0, image}});
        const std::vector<std::string>& p = bench().progress;
        const bool chip = std::count(p.begin(), p.end(), "start 0 Erase Full Chip...") == 1;
        EXPECT_EQ(chip, c.chip);
        EXPECT_EQ(flash(0, 0x10000), image);
        EXPECT_EQ(flash(0x10000, FLASH_SIZE - 0x10000),
                  std::vector<uint8_t>(FLASH_SIZE - 0x10000, c.rest));
    }
}

// Sectors that are blank already are programmed without an erase.
TEST_F(SmartFlash, BlankSectorsAreNotErased) {
    start_lm3s();
    fill_flash(0xFF);
    const std::vector<uint8_t> image = random_bytes(0x10000, 34);
    download({{0, image}});
    EXPECT_EQ(erases(0, 0x10000), std::vector<uint32_t>(64, 0));
    const std::vector<std::string>& p = bench().progress;
    EXPECT_EQ(std::count_if(p.begin(), p.end(),
                            [](const std::string& s) { return s.rfind("start", 0) == 0 &&
                                                              s.find("Erase") != std::string::npos; }),
              0);
    EXPECT_EQ(flash(0, 0x10000), image);
}

TEST_F(SmartFlash, ErasedPageIsNotProgrammedAfterTheErase) {
    start_lm3s();
    // The fixture fails its second ProgramPage: the download (a quarter
    // page of data, then erased bytes to the end of the second page: one
    // call where the chain runs) passes only if the erased bytes are left
    // out.
    set_algorithms({fixture_flm("FIXTURE_FAIL_SECOND.FLM")});
    fill_flash(0x00);
    algo_footprint footprint;
    ASSERT_EQ(algo_read_footprint(fixture_flm("FIXTURE_FAIL_SECOND.FLM").c_str(), footprint),
              nullptr);
    const uint32_t page = footprint.description.page_size;
    std::vector<uint8_t> image = random_bytes(2 * page, 34);
    std::fill(image.begin() + page / 4, image.begin() + 2 * page, 0xFF);
    bench().set_image({{0x10000, std::vector<uint8_t>(image.begin(), image.begin() + 2 * page)}});
    current_download().erase_mode = 1;
    ASSERT_EQ(flash_erase_command(), 1) << error_message();
    ASSERT_EQ(flash_download_command(), 1) << error_message();
    EXPECT_EQ(flash(0x10000, 2 * page),
              std::vector<uint8_t>(image.begin(), image.begin() + 2 * page));
}

TEST_F(SmartFlash, VerifyCommandComparesTheFlashPart) {
    start_lm3s();
    const std::vector<uint8_t> image = random_bytes(0x2400, 35);
    download({{0x3000, image}, {0x2000C000, random_bytes(0x40, 36)}});
    bench().set_image({{0x3000, image}, {0x2000C000, random_bytes(0x40, 37)}});
    EXPECT_EQ(flash_verify_command(), 1) << error_message();
    std::vector<uint8_t> changed = image;
    changed[0x2345] ^= 0x80;
    bench().set_image({{0x3000, changed}});
    EXPECT_EQ(flash_verify_command(), 0);
    EXPECT_EQ(last_error(), ERR_VERIFY_FAILED);
}

// The verify takes what the download's checks found of unchanged sectors for
// what the chip holds only while nothing can have changed them: a word
// programmed through the flash controller by the host's memory writes is
// seen.
TEST_F(SmartFlash, VerifyTakesTheChecksOfTheDownloadOnlyWhileTheyHold) {
    start_lm3s();
    fill_flash(0x00);
    const std::vector<uint8_t> image = random_bytes(0x4000, 38);
    download({{0x8000, image}});
    download({{0x8000, image}});
    ASSERT_FALSE(programmed());
    EXPECT_EQ(flash_verify_command(), 1) << error_message();

    download({{0x8000, image}});
    const uint32_t writes[][2] = {
        {0x400FD000, 0x9000}, {0x400FD004, 0x00000000}, {0x400FD008, 0xA4420001}};
    for (const auto& w : writes) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(w[1]), static_cast<uint8_t>(w[1] >> 8),
                                  static_cast<uint8_t>(w[1] >> 16),
                                  static_cast<uint8_t>(w[1] >> 24)};
        ASSERT_EQ(current_core()->core_write_mem(w[0], bytes, 4), 1) << error_message();
    }
    ASSERT_EQ(flash(0x9000, 4), std::vector<uint8_t>(4, 0x00));
    EXPECT_EQ(flash_verify_command(), 0);
    EXPECT_EQ(last_error(), ERR_VERIFY_FAILED);
}
