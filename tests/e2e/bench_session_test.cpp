// A debug run through the exports of the linked-in driver against the bench,
// which stands in for the adapter library in the driver directory.
#include <cstdio>
#include <filesystem>

#include "e2e_fixture.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "probedrv/engine/errors.h"
#include "probedrv/host/agdi_exports.h"
#include "probehost/image.h"
#include "probesim_programs.h"

namespace {

using namespace probesim_programs;
namespace fs = std::filesystem;

using configure_fn = int32_t (*)(const char*);
using poke_fn = int32_t (*)(uint32_t, const void*, uint32_t);

class BenchSession : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path bin(DRIVER_BIN_DIR);
        const fs::path dir(dir_.dir());
        fs::create_directories(dir / "Tarvex");
        fs::copy_file(PROBESIM_PATH, dir / plat::shared_library_name("usblink"));
        fs::copy_file(bin / "Tarvex" / "TarvexConfig.xml", dir / "Tarvex" / "TarvexConfig.xml");
        // The same file the driver loads: one bench for both.
        bench_ = plat::Library((dir / plat::shared_library_name("usblink")).string().c_str());
        ASSERT_TRUE(bench_);
        ASSERT_EQ(bench_.function<configure_fn>("probesim_configure")("lm3s6965"), 1);
        std::vector<uint8_t> program;
        std::string error;
        ASSERT_TRUE(probehost::read_file(counter::BIN, program, error)) << error;
        ASSERT_EQ(bench_.function<poke_fn>("probesim_poke")(0, program.data(),
                                                            static_cast<uint32_t>(program.size())),
                  1);
        host_ = std::make_unique<e2e::Host>();
    }
    void TearDown() override { host_.reset(); }

    e2e::Host& host() { return *host_; }
    // The core keeps its breakpoint lists across connections: start empty.
    void connect() {
        ASSERT_EQ(host().connect(dir_.driver_path(), "LM3S6965"), 0u);
        AG_BpInfo(6, nullptr);
    }
    agdi_reg_item* item(const char* name) {
        for (uint32_t i = 0; i < host().regview->item_count; ++i)
            if (std::string(host().regview->items[i].name) == name)
                return &host().regview->items[i];
        return nullptr;
    }
    agdi_bp* host_bp(uint32_t address, uint32_t kind_flags) {
        host().bp_storage.reserve(16);
        host().bp_storage.push_back(agdi_bp{});
        agdi_bp& bp = host().bp_storage.back();
        bp.address = address;
        bp.kind_flags = kind_flags;
        bp.next = host().info.bp_head;
        host().info.bp_head = &bp;
        return &bp;
    }

    e2e::DriverDir dir_{"e2e_bench"};
    plat::Library bench_;
    std::unique_ptr<e2e::Host> host_;
};

TEST_F(BenchSession, InitialisationAnswersFeaturesAndHandsOverTheView) {
    EXPECT_EQ(AG_Init(0x0201, nullptr), 0u);
    connect();
    EXPECT_TRUE(host().boxes.empty());
    EXPECT_EQ(AG_Init(0x0201, nullptr), 1u);
    EXPECT_EQ(AG_Init(0x0205, nullptr), 0u);
    EXPECT_EQ(AG_Init(0x020E, nullptr), 1u);
    EXPECT_EQ(host().pc, counter::reset_handler);
    ASSERT_NE(host().regview, nullptr);
    agdi_reg_item* pc = item("R15 (PC)");
    ASSERT_NE(pc, nullptr);
    host().regview->refresh(pc);
    char expected[16];
    std::snprintf(expected, sizeof expected, "0x%08X", host().pc);
    EXPECT_STREQ(pc->text, expected);
    agdi_reg_item* mode = item("MODE");
    host().regview->refresh(mode);
    EXPECT_STREQ(mode->text, "Thread");
}

TEST_F(BenchSession, StepsMoveThePcAndTheViewMarksTheChange) {
    connect();
    agdi_reg_item* pc = item("R15 (PC)");
    host().regview->refresh(pc);
    host().regview->refresh(pc);
    EXPECT_EQ(pc->changed, 0);
    agdi_addr a{};
    EXPECT_EQ(AG_GoStep(2, 5, &a), 0u);
    EXPECT_NE(host().pc, counter::reset_handler);
    host().regview->refresh(pc);
    EXPECT_EQ(pc->changed, 1);
    EXPECT_EQ(pc->redraw, 1);
}

TEST_F(BenchSession, RunToAndBreakpointQueries) {
    connect();
    agdi_addr target{counter::break_here, 0};
    EXPECT_EQ(AG_GoStep(3, 0, &target), 0u);
    EXPECT_EQ(host().pc, counter::break_here);

    agdi_bp* on = host_bp(counter::store_watched, BP_KIND_EXEC | BP_ENABLED);
    EXPECT_EQ(AG_BreakFunc(4, 0, 0, on), 0u);
    agdi_bp* off = host_bp(counter::main, BP_KIND_EXEC);
    uint32_t a = counter::store_watched;
    EXPECT_EQ(AG_BpInfo(1, &a), 0x400u);
    a = counter::main;
    EXPECT_EQ(AG_BpInfo(1, &a), 0x800u);
    a = counter::copy_words;
    EXPECT_EQ(AG_BpInfo(1, &a), 0u);
    (void)off;
    agdi_addr none{};
    EXPECT_EQ(AG_GoStep(4, 0, &none), 0u);
    EXPECT_EQ(host().pc, counter::store_watched);
}

TEST_F(BenchSession, RunToWithoutAFreeComparatorShowsTheBreakpointMessage) {
    connect();
    for (uint32_t i = 0; i < 6; ++i) {
        uint32_t a = 0x1000 + 4 * i;
        EXPECT_EQ(AG_BpInfo(8, &a), 0x200u);
    }
    uint32_t seventh = 0x1100;
    EXPECT_EQ(AG_BpInfo(8, &seventh), 0u);
    agdi_addr target{counter::break_here, 0};
    AG_GoStep(3, 0, &target);
    ASSERT_EQ(host().boxes.size(), 1u);
    EXPECT_EQ(host().boxes[0].caption, "Tarvex-Driver");
    EXPECT_NE(host().info.run_flags & 0x8u, 0u);
}

TEST_F(BenchSession, WriteWatchpointHaltsTheRun) {
    connect();
    // The start-up code clears the variable too: watch from main on.
    agdi_addr at_main{counter::main, 0};
    ASSERT_EQ(AG_GoStep(3, 0, &at_main), 0u);
    agdi_bp* wp = host_bp(counter::watched, BP_KIND_ACCESS | BP_ENABLED);
    wp->count = 4;
    wp->unit = 1;
    wp->access = BP_ACCESS_WRITE;
    EXPECT_EQ(AG_BreakFunc(7, 0, 0, wp), reinterpret_cast<uintptr_t>(wp));
    agdi_addr none{};
    EXPECT_EQ(AG_GoStep(4, 0, &none), 0u);
    EXPECT_GE(host().pc, counter::watch_store);
    EXPECT_LE(host().pc, counter::watch_after + 4);
    EXPECT_EQ(AG_BreakFunc(2, 0, 0, wp), 0u);
}

TEST_F(BenchSession, ARecordedErrorEndsEveryRunControlCallWithExit) {
    connect();
    record_error(ERR_USB_FAILED);
    agdi_addr none{};
    EXPECT_EQ(AG_GoStep(1, 0, &none), 1u);
    EXPECT_EQ(host().commands, std::vector<std::string>{"EXIT"});
}

} // namespace
