// A debug run through the exports of the linked-in driver against the bench,
// which stands in for the adapter library in the driver directory.
#include <cstdio>

#include "e2e_fixture.h"
#include "probedrv/base/errors.h"
#include "probedrv/host/agdi_exports.h"
#include "probedrv/host/regview.h"
#include "probesim_programs.h"
#include "tests/common/bench_boards.h"
#include "tests/common/bench_control.h"
#include "tests/common/bench_driver_dir.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace probedrv;

namespace {

using namespace probesim_programs;

constexpr const bench_board& BOARD = bench_board_named("lm3s6965");

class BenchSession : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(dir_.error(), "");
        ASSERT_TRUE(bench_);
        ASSERT_EQ(bench_.configure(BOARD.board), 1);
        load(counter::BIN);
        host_ = std::make_unique<e2e::Host>();
    }
    void load(const char* binary) {
        const std::string program = read_file(binary);
        ASSERT_FALSE(program.empty()) << binary;
        ASSERT_EQ(bench_.poke(0, program.data(), static_cast<uint32_t>(program.size())), 1);
    }

    // The bench's own view, past the driver and its caches.
    void poke16(uint32_t address, uint16_t value) { bench_.poke(address, &value, 2); }
    bool halted() { return bench_.status().halted != 0; }
    uint32_t read_reg(uint32_t id) {
        uint32_t v = 0;
        AG_RegAcc(1, id, &v);
        return v;
    }
    uint32_t read16(uint32_t address) {
        uint8_t b[2] = {};
        agdi_addr a{address, 0};
        AG_MemAcc(1, b, &a, 2);
        return b[0] | (b[1] << 8);
    }
    void write16(uint32_t address, uint16_t value) {
        uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
        agdi_addr a{address, 0};
        EXPECT_EQ(AG_MemAcc(2, b, &a, 2), 0u);
    }
    void TearDown() override { host_.reset(); }

    e2e::Host& host() { return *host_; }
    // The core keeps its breakpoint lists across connections: start empty.
    void connect() {
        ASSERT_EQ(host().connect(dir_.driver_path(), BOARD.device), 0u);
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

    BenchDriverDir dir_{"e2e_bench"};
    BenchControl bench_{dir_.adapter_path()};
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

// RAM that the counter program never touches: code placed there by a test.
constexpr uint32_t FREE_RAM = 0x20008000;
constexpr uint16_t THUMB_NOP = 0xBF00;

// A problem met on the way that does not stop the connect is shown once and
// forgotten; an error of an earlier call is no longer the session's.
TEST_F(BenchSession, ConnectWarningsAreShownOnceAndTheSessionGoesOn) {
    const struct {
        const char* options;
        int32_t recorded_before; // by an earlier set-up call
        const char* box;         // null: none
    } rows[] = {
        {"tarvex_setcontext --link-clk=0", 0, "Warning:Invalid adapter clock!"},
        {"tarvex_setcontext --debug-port=1", 0, "Warning:Invalid port!"},
        {"tarvex_setcontext", ERR_DEVICE_FILE_NOT_FOUND, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.options);
        host_.reset(); // one host at a time: the old one unhooks itself
        host_ = std::make_unique<e2e::Host>();
        if (r.recorded_before) record_error(r.recorded_before);
        ASSERT_EQ(host().connect(dir_.driver_path(), BOARD.device, r.options), 0u);
        if (r.box) {
            ASSERT_EQ(host().boxes.size(), 1u);
            EXPECT_EQ(host().boxes[0].text, r.box);
        } else {
            EXPECT_TRUE(host().boxes.empty());
        }
        agdi_addr a{};
        EXPECT_EQ(AG_GoStep(2, 1, &a), 0u);
        EXPECT_TRUE(host().commands.empty()) << "no EXIT";
        host().end();
    }
}

// R13 is whichever of MSP and PSP is active (MSP here: Thread mode, SPSEL 0).
TEST_F(BenchSession, TheStackPointerIsOneRegisterUnderTwoNames) {
    connect();
    const uint32_t psp = read_reg(REG_ID_PSP);
    const struct {
        uint32_t id, value, r13, msp, psp;
    } rows[] = {
        {0x000D, 0x20001F00, 0x20001F00, 0x20001F00, psp},
        {REG_ID_MSP, 0x20001E00, 0x20001E00, 0x20001E00, psp},
        {REG_ID_PSP, 0x20001D00, 0x20001E00, 0x20001E00, 0x20001D00},
    };
    for (const auto& r : rows) {
        uint32_t v = r.value;
        EXPECT_EQ(AG_RegAcc(2, r.id, &v), 0u);
        EXPECT_EQ(read_reg(0x000D), r.r13) << std::hex << r.id;
        EXPECT_EQ(read_reg(REG_ID_MSP), r.msp) << std::hex << r.id;
        EXPECT_EQ(read_reg(REG_ID_PSP), r.psp) << std::hex << r.id;
        EXPECT_EQ(bench_.reg(13), r.r13) << std::hex << r.id;
    }
}

// A write over a RAM breakpoint is the program's new instruction: disarming
// puts that back, not the one read when the breakpoint was set.
TEST_F(BenchSession, AWriteUnderARamBreakpointIsWhatDisarmingRestores) {
    poke16(FREE_RAM, 0x1111);
    connect();
    uint32_t a = FREE_RAM;
    ASSERT_EQ(AG_BpInfo(8, &a), 0x200u);
    write16(FREE_RAM, THUMB_NOP);
    agdi_addr target{counter::break_here, 0};
    ASSERT_EQ(AG_GoStep(3, 0, &target), 0u); // arms and disarms the breakpoint
    EXPECT_EQ(bench_.peek16(FREE_RAM), THUMB_NOP);
    EXPECT_EQ(read16(FREE_RAM), THUMB_NOP);
}

// While the core runs: reads see the target, not a copy from earlier in the
// run; a write over an armed breakpoint keeps it armed and is what the halt
// restores.
TEST_F(BenchSession, WhileTheCoreRunsReadsAreLiveAndArmedBreakpointsStay) {
    poke16(FREE_RAM, 0x1111);
    connect();
    uint32_t a = FREE_RAM;
    ASSERT_EQ(AG_BpInfo(8, &a), 0x200u);
    std::atomic<uint32_t> run_result{99};
    std::thread runner([&] {
        agdi_addr none{};
        run_result = AG_GoStep(4, 0, &none);
    });
    // Until the run has started the core stands at the reset vector.
    for (int i = 0; i < 2000 && halted(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(halted());
    uint32_t seen[3] = {};
    for (uint32_t& value : seen) {
        bench_.advance_us(300000);
        uint8_t b[4] = {};
        agdi_addr at{counter::counter, 0};
        EXPECT_EQ(AG_MemAcc(1, b, &at, 4), 0u);
        value = b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24);
    }
    EXPECT_LT(seen[0], seen[1]);
    EXPECT_LT(seen[1], seen[2]);
    EXPECT_EQ(bench_.peek16(FREE_RAM), 0xBE00) << "armed";
    write16(FREE_RAM, THUMB_NOP);
    EXPECT_EQ(bench_.peek16(FREE_RAM), 0xBE00) << "still armed";
    agdi_addr none{};
    EXPECT_EQ(AG_GoStep(1, 0, &none), 0u);
    runner.join();
    EXPECT_EQ(run_result.load(), 0u);
    EXPECT_EQ(bench_.peek16(FREE_RAM), THUMB_NOP);
}

// A new session starts from the host's breakpoints as they are now, with the
// instructions of the program as it is now.
TEST_F(BenchSession, BreakpointsAcrossADisconnect) {
    for (bool host_keeps_it : {false, true}) {
        SCOPED_TRACE(host_keeps_it ? "the host keeps it" : "the host clears it meanwhile");
        host_.reset();
        host_ = std::make_unique<e2e::Host>();
        poke16(FREE_RAM, 0x1111);
        ASSERT_EQ(host().connect(dir_.driver_path(), BOARD.device), 0u);
        host_bp(FREE_RAM, BP_KIND_EXEC | BP_ENABLED);
        uint32_t a = FREE_RAM;
        ASSERT_EQ(AG_BpInfo(8, &a), 0x200u);
        host().end();
        if (!host_keeps_it) {
            EXPECT_EQ(AG_BpInfo(10, &a), 0u);
            host().info.bp_head = nullptr;
        }
        poke16(FREE_RAM, THUMB_NOP); // the next program
        ASSERT_EQ(host().connect(dir_.driver_path(), BOARD.device), 0u);
        EXPECT_EQ(AG_BpInfo(1, &a), host_keeps_it ? 0x400u : 0u);
        agdi_addr target{counter::main, 0};
        ASSERT_EQ(AG_GoStep(3, 0, &target), 0u);
        EXPECT_EQ(bench_.peek16(FREE_RAM), THUMB_NOP);
        host().end();
    }
}

TEST_F(BenchSession, WatchLengthsBeyondWhatFitsAreRefused) {
    connect();
    const struct {
        uint32_t count, unit;
        bool placed;
    } rows[] = {
        {0x10000, 0x10000, false}, // 2^32: 0 in 32 bits
        {0, 4, false},
        {4, 0, false},
        {8, 4, true},
        {0x8000, 1, true},
        {0x8001, 1, false},
    };
    for (const auto& r : rows) {
        agdi_bp* wp = host_bp(counter::watched, BP_KIND_ACCESS | BP_ENABLED);
        wp->count = r.count;
        wp->unit = r.unit;
        wp->access = BP_ACCESS_WRITE;
        const uintptr_t placed = AG_BreakFunc(7, 0, 0, wp);
        EXPECT_EQ(placed != 0, r.placed) << r.count << " x " << r.unit;
        AG_BreakFunc(2, 0, 0, wp);
    }
}

// The session ends with "Run after Download": the program runs on without a
// debugger, so its BKPT and a later reset must not stop it.
TEST_F(BenchSession, EndingTheSessionWithTheTargetRunningReleasesIt) {
    load(selfbkpt::BIN);
    connect();
    host().end();
    bench_.advance_us(20000);
    EXPECT_FALSE(halted()) << "stopped at the program's BKPT";
    EXPECT_EQ(bench_.peek32(0xE000EDF0) & 1u, 0u) << "C_DEBUGEN";
    EXPECT_EQ(bench_.peek32(0xE000EDFC), 0u) << "DEMCR";
    bench_.target_reset(1);
    bench_.advance_us(20000);
    EXPECT_FALSE(halted());
}

} // namespace
