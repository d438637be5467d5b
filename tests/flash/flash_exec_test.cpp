// Calls into a loaded algorithm over the scripted adapter: the registers the
// runner sets, how it polls, results, time limit (also across the wrap of the
// tick counter) and link failures.
#include "probedrv/flash/flash_exec.h"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/clock_testing.h"
#include "probedrv/base/errors.h"
#include "probedrv/engine/transport_testing.h"
#include "probedrv/flash/flash_loader_testing.h"
#include "tests/flash/algo_fixture.h"

using namespace probedrv;

using namespace algo_fixture;

namespace {

constexpr uint32_t CODE = R + 32;

class AlgoCall : public AlgoTest {
  protected:
    void SetUp() override {
        AlgoTest::SetUp();
        elf_fixture::temp_file f(algorithm_file(algorithm{}), "exec");
        ASSERT_EQ(flash_init(&device.desc, &settings, f.path()), 1);
        ASSERT_EQ(flash_load(), 1);
        probe.reset();
    }

    // One poll that finds the core halted, then r0 and the return address.
    void answer_return(uint32_t r0, uint32_t pc = R) { probe.answer(word_bytes({S_HALT, r0, pc})); }
    void answer_running(int polls) {
        for (int i = 0; i < polls; ++i)
            probe.answer(word_bytes({0}));
    }
};

TEST_F(AlgoCall, SetsRegistersThenRunsFromTheStub) {
    answer_return(0);
    ASSERT_EQ(algo_program_page(0x400, 0x200), 1);
    const target_model t = replay(probe.writes());
    ASSERT_EQ(t.runs.size(), 1u);
    const run_record& run = t.runs[0];
    EXPECT_EQ(run.regs[0], CODE + SYM_PROGRAM_PAGE);
    EXPECT_EQ(run.regs[1], 0x400u);
    EXPECT_EQ(run.regs[2], 0x200u);
    EXPECT_EQ(run.regs[3], R + 0x400) << "the page buffer";
    EXPECT_EQ(run.regs[15], R + 4) << "the stub's entry";
    EXPECT_EQ(run.regs[13], R + RAM_SIZE - 4);
    EXPECT_EQ(t.register_order, (std::vector<uint32_t>{0, 1, 2, 3, 15, 13}));
    // The start is one send of 13 register writes (130 bytes).
    ASSERT_FALSE(probe.writes().empty());
    EXPECT_EQ(probe.writes()[0].size(), 130u);
    EXPECT_EQ(t.reads, (std::vector<uint32_t>{DHCSR, DCRDR, DCRDR}));
    EXPECT_EQ(last_error(), ERR_OK);
}

struct typed_case {
    const char* what;
    std::function<int()> call;
    uint32_t symbol;
    uint32_t r1, r2, r3;
};

TEST_F(AlgoCall, TypedCallsPassTheirArguments) {
    const typed_case cases[] = {
        {"Init", [] { return algo_init(0x08000000, 16000000, ALGO_FNC_PROGRAM); }, SYM_INIT,
         0x08000000, 16000000, 2},
        {"UnInit", [] { return algo_uninit(ALGO_FNC_ERASE); }, SYM_UNINIT, 1, 0, 0},
        {"EraseChip", [] { return algo_erase_chip(); }, SYM_ERASE_CHIP, 0, 0, 0},
        {"EraseSector", [] { return algo_erase_sector(0x3000); }, SYM_ERASE_SECTOR, 0x3000, 0, 0},
    };
    for (const typed_case& c : cases) {
        SCOPED_TRACE(c.what);
        probe.reset();
        answer_return(0);
        ASSERT_EQ(c.call(), 1);
        const target_model t = replay(probe.writes());
        ASSERT_EQ(t.runs.size(), 1u);
        EXPECT_EQ(t.runs[0].regs[0], CODE + c.symbol);
        EXPECT_EQ(t.runs[0].regs[1], c.r1);
        EXPECT_EQ(t.runs[0].regs[2], c.r2);
        EXPECT_EQ(t.runs[0].regs[3], c.r3);
    }
}

TEST_F(AlgoCall, PollsUntilTheCoreHalts) {
    answer_running(3);
    answer_return(0);
    EXPECT_EQ(algo_erase_sector(0), 1);
    const target_model t = replay(probe.writes());
    EXPECT_EQ(std::count(t.reads.begin(), t.reads.end(), DHCSR), 4);
}

TEST_F(AlgoCall, FailuresRecordTheirMessage) {
    struct row {
        const char* what;
        std::function<void()> script;
        int32_t error;
    };
    const row rows[] = {
        {"result 1", [this] { answer_return(1); }, ERR_FLASH_FUNC_FAILED},
        {"halted away from the stub (a caught fault)", [this] { answer_return(0, 0x00000F00); },
         ERR_FLASH_FUNC_FAILED},
        {"start not sent", [this] { probe.fail(SC_WRITE, 1, 0); }, ERR_USB_FAILED},
        {"poll not answered", [this] { probe.fail(SC_READ, 1, 0); }, ERR_USB_FAILED},
        {"result not answered",
         [this] {
             probe.answer(word_bytes({S_HALT}));
             probe.fail(SC_READ, 2, 0);
         },
         ERR_USB_FAILED},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        reset_errors();
        reset_transport();
        open_link();
        r.script();
        EXPECT_EQ(algo_erase_sector(0x1000), 0);
        EXPECT_EQ(last_error(), r.error);
    }
}

TEST_F(AlgoCall, MissingFunctionSendsNothing) {
    // Table entries of a file without a symbol are absent.
    flash_module().functions[3].address = ALGO_ABSENT; // EraseChip
    EXPECT_EQ(algo_erase_chip(), 0);
    EXPECT_EQ(last_error(), ERR_FLASH_FUNC_MISSING);
    EXPECT_TRUE(probe.calls_of(SC_WRITE).empty());

    reset_errors();
    EXPECT_EQ(run_algo_function(CODE + 1, ALGO_ABSENT, 0, 0, 0), 0);
    EXPECT_EQ(last_error(), ERR_FLASH_FUNC_MISSING);
    EXPECT_TRUE(probe.calls_of(SC_WRITE).empty());
}

TEST_F(AlgoCall, NothingLoadedIsAMissingFunction) {
    reset_flash_module();
    EXPECT_EQ(algo_init(0, 0, 1), 0);
    EXPECT_EQ(last_error(), ERR_FLASH_FUNC_MISSING);
    EXPECT_TRUE(probe.calls_of(SC_WRITE).empty());
}

// A tick counter that moves 1000 ms with every send after the first (the
// start of the call): each poll is one send.
uint32_t g_tick_base;
uint32_t tick_by_polls() {
    const size_t sends = ScriptedAdapter::instance().calls_of(SC_WRITE).size();
    return g_tick_base + 1000 * static_cast<uint32_t>(sends ? sends - 1 : 0);
}

TEST_F(AlgoCall, TimesOutAfterTheLimitAcrossTheTickWrapAndHaltsTheCore) {
    // The start is noted at T; polls see T+1000 ... T+5000 (still in time),
    // then T+6000: six polls, then the halt request.
    for (uint32_t start : {0u, 0xFFFFF000u, 0xFFFFFFFFu - 2500u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(start);
        reset_errors();
        probe.reset();
        g_tick_base = start;
        plat::set_tick_source(tick_by_polls);
        answer_running(6); // a seventh poll would find no answer and fail otherwise
        EXPECT_EQ(algo_erase_sector(0), 0);
        plat::set_tick_source(nullptr);
        EXPECT_EQ(last_error(), ERR_FLASH_FUNC_TIMEOUT);
        const target_model t = replay(probe.writes());
        EXPECT_EQ(std::count(t.reads.begin(), t.reads.end(), DHCSR), 6);
        EXPECT_EQ(t.halt_requests, 1u);
        EXPECT_EQ(probe.answer_left(), 0u);
    }
}

} // namespace
