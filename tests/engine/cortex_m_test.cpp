// The Cortex-M engine's command streams against the scripted adapter: the
// arming and disarming of breakpoints and watchpoints, the step-off before a
// run, register transfers and leaving the target; and the breakpoint list
// rules on a hand-made memory map.
#include <gtest/gtest.h>

#include <vector>

#include "probedrv/config/device_desc.h"
#include "probedrv/engine/breakpoints.h"
#include "probedrv/engine/breakpoints_testing.h"
#include "probedrv/engine/cmdset.h"
#include "probedrv/engine/context.h"
#include "probedrv/engine/core_link.h"
#include "probedrv/engine/cortex_m.h"
#include "probedrv/engine/run_control.h"
#include "probedrv/engine/mem_access.h"
#include "probedrv/engine/mem_cache.h"
#include "probedrv/engine/mem_raw.h"
#include "probedrv/engine/transport_testing.h"
#include "tests/engine/link_fixture.h"

using namespace probedrv;

namespace {

using bytes = std::vector<uint8_t>;

void put32(bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bytes wr32(uint32_t address, uint32_t value) {
    bytes out{0x8C, 0x00};
    put32(out, address);
    put32(out, value);
    return out;
}

bytes wr16(uint32_t address, uint16_t value) {
    bytes out{0x8A, 0x00};
    put32(out, address);
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
    return out;
}

bytes rd32(uint32_t address) {
    bytes out{0x8B, 0x00};
    put32(out, address);
    return out;
}

bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes ap_write(uint8_t reg, uint32_t value) {
    bytes out{0x86, reg};
    put32(out, value);
    return out;
}

bytes ap_read(uint8_t reg) {
    return {0x85, reg};
}

// A full register read: DHCSR, by a single-word read or after a DHCSR write
// through BD0, then per register a banked DCRSR write (BD1) and DCRDR read
// (BD2).
bytes register_read(bool banked = false) {
    bytes out = banked ? ap_read(0x10) : rd32(0xE000EDF0);
    for (uint8_t s : reg_selectors)
        out = out + ap_write(0x14, s) + ap_read(0x18);
    return out;
}

// Its answer: DHCSR, then register n reads `base` + n.
bytes register_answer(uint32_t dhcsr, uint32_t base) {
    bytes out;
    put32(out, dhcsr);
    for (uint32_t i = 0; i < REG_SELECTOR_COUNT; ++i)
        put32(out, base + i);
    return out;
}

constexpr uint32_t S_HALT = 0x00020000;

// Flash 0-0x3FFFF (execute, read), RAM at 0x20000000 (all three), data RAM
// without execute at 0x30000000, peripherals as an extra block.
const memory_block FLASH[] = {{"IROM1", 0x00000000, 0x40000, MEM_EXEC | MEM_READ}};
const memory_block RAM[] = {{"IRAM1", 0x20000000, 0x10000, MEM_EXEC | MEM_READ | MEM_WRITE},
                            {"DATA", 0x30000000, 0x1000, MEM_READ | MEM_WRITE}};
const memory_block EXTRA[] = {
    {"Peripherals", 0x40000000, 0x20000000, MEM_EXEC | MEM_READ | MEM_WRITE}};

device_desc make_device() {
    device_desc d{};
    d.name = "Test";
    d.flash_blocks = FLASH;
    d.flash_block_count = 1;
    d.ram_blocks = RAM;
    d.ram_block_count = 2;
    d.extra_blocks = EXTRA;
    d.extra_block_count = 1;
    return d;
}

// A core that counts as connected and halted on the hand-made map, with the
// scripted adapter behind the link.
class CortexM : public LinkTest {
  protected:
    device_desc device = make_device();

    void SetUp() override {
        LinkTest::SetUp();
        set_current_device(&device);
        core_state_record& core = core_state();
        core.settings = &current_settings();
        core.device = &device;
        core.cmdset = &STELLARIS_CMDSET;
        core.state = CORE_HALTED;
        open_link();
    }

    // Every byte written to the probe since the last reset, in order.
    bytes sent() const {
        bytes all;
        for (const bytes& w : probe.writes())
            all = all + w;
        return all;
    }

    void answer_halfword(uint16_t value) {
        probe.answer({static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
    }
};

TEST_F(CortexM, ArmingAndDisarmingQueueFpbBkptAndDwtInOrder) {
    ASSERT_EQ(core_bp_set(0x00000100), 1);
    ASSERT_EQ(core_bp_set(0x00000102), 1);
    answer_halfword(0x4770);
    ASSERT_EQ(core_bp_set(0x20000200), 1);
    const watchpoint wp{0x20000003, 4, 1};
    ASSERT_EQ(core_wp_set(&wp), 1);
    probe.reset();

    arm_breakpoints();
    ASSERT_EQ(link_flush(nullptr, nullptr), 1);
    EXPECT_EQ(sent(), wr32(0xE0002008, 0x40000101) + wr32(0xE000200C, 0x80000101) +
                          wr16(0x20000200, 0xBE00) + wr32(0xE0001020, 0x20000000) +
                          wr32(0xE0001024, 2) + wr32(0xE0001028, 6));

    probe.reset();
    disarm_breakpoints();
    ASSERT_EQ(link_flush(nullptr, nullptr), 1);
    bytes expected;
    for (uint32_t n = 0; n < 6; ++n)
        expected = expected + wr32(0xE0002008 + 4 * n, 0);
    expected = expected + wr16(0x20000200, 0x4770);
    for (uint32_t n = 0; n < 4; ++n)
        expected = expected + wr32(0xE0001028 + 16 * n, 0);
    EXPECT_EQ(sent(), expected);

    // Disarming again restores and clears nothing: nothing is armed.
    probe.reset();
    disarm_breakpoints();
    ASSERT_EQ(link_flush(nullptr, nullptr), 1);
    EXPECT_EQ(sent(), bytes{});

    // From now on a halt clears the comparators the arming enabled, and only
    // those.
    arm_breakpoints();
    ASSERT_EQ(link_flush(nullptr, nullptr), 1);
    probe.reset();
    disarm_breakpoints();
    ASSERT_EQ(link_flush(nullptr, nullptr), 1);
    EXPECT_EQ(sent(), wr32(0xE0002008, 0) + wr32(0xE000200C, 0) + wr16(0x20000200, 0x4770) +
                          wr32(0xE0001028, 0));
}

TEST_F(CortexM, RunStepsOffABreakpointAtThePcFirst) {
    ASSERT_EQ(core_bp_set(0x00000100), 1);
    core_state().regs[15] = 0x00000100;
    ASSERT_EQ(core_run(), 1);
    EXPECT_EQ(sent(), wr32(0xE000EDF0, 0xA05F0005) + wr32(0xE0002008, 0x40000101) +
                          wr32(0xE000EDF0, 0xA05F0001));
    EXPECT_EQ(core_state().state, CORE_RUNNING);
}

TEST_F(CortexM, RunWithoutBreakpointAtThePcOnlyArmsAndRuns) {
    ASSERT_EQ(core_bp_set(0x00000100), 1);
    core_state().regs[15] = 0x00000200;
    ASSERT_EQ(core_run(), 1);
    EXPECT_EQ(sent(), wr32(0xE0002008, 0x40000101) + wr32(0xE000EDF0, 0xA05F0001));
}

TEST_F(CortexM, WritingOneRegisterThenReadingAll) {
    probe.answer(register_answer(S_HALT, 0x100));
    ASSERT_EQ(core_write_reg(0x10F, 0xCAFEF00D), 1);
    EXPECT_EQ(sent(), wr32(0xE000EDF8, 0xCAFEF00D) + wr32(0xE000EDF4, 0x1000F) + register_read());
    EXPECT_EQ(probe.writes().size(), 1u);
    EXPECT_EQ(core_read_reg(18), 0x112u);
    EXPECT_EQ(core_read_reg(20), 0x113u);
    EXPECT_EQ(core_state().regs[20], 0u);
}

// A step is one exchange: the request, then DHCSR and the registers; with
// nothing armed there is nothing to disarm.
TEST_F(CortexM, StepSendsTheRequestWithTheRegisterRead) {
    reset_breakpoints();
    disarm_breakpoints();
    ASSERT_EQ(link_flush(nullptr, nullptr), 1);
    probe.reset();
    probe.answer(register_answer(S_HALT, 0x200));
    ASSERT_EQ(core_step(), 1);
    EXPECT_EQ(sent(), wr32(0xE000EDF0, 0xA05F0005) + register_read(true));
    EXPECT_EQ(probe.writes().size(), 1u);
    EXPECT_EQ(core_read_reg(15), 0x20Fu);
    EXPECT_EQ(core_get_halt_reason(), static_cast<uint32_t>(HALT_STEP));
    EXPECT_EQ(core_state().state, CORE_HALTED);
}

// A step whose instruction has not ended when DHCSR is read (a WFI, a bus
// stall) leaves registers that are not the core's: the core is halted where
// it is and read again.
TEST_F(CortexM, StepNotEndedIsHaltedAndReadAgain) {
    reset_breakpoints();
    disarm_breakpoints();
    ASSERT_EQ(link_flush(nullptr, nullptr), 1);
    probe.reset();
    probe.answer(register_answer(0x00010000, 0xDEAD0000));
    probe.answer(register_answer(S_HALT, 0x300));
    ASSERT_EQ(core_step(), 1);
    EXPECT_EQ(sent(), wr32(0xE000EDF0, 0xA05F0005) + register_read(true) +
                          wr32(0xE000EDF0, 0xA05F0003) + register_read());
    EXPECT_EQ(core_read_reg(15), 0x30Fu);
    EXPECT_EQ(core_get_halt_reason(), static_cast<uint32_t>(HALT_STEP));
}

// The vector catch is off before the reset, so it does not stop the core;
// halting debug is released after it, since a reset keeps the debug logic.
TEST_F(CortexM, LeavingWithHardwareResetClearsTheCatchFirstAndReleasesAfter) {
    current_settings().reset_type = RESET_HARDWARE;
    ASSERT_EQ(core_disconnect(1), 1);
    EXPECT_EQ(sent(), wr32(0xE000EDFC, 0) + bytes{0x44} + wr32(0xE000EDF0, 0xA05F0000));
    EXPECT_EQ(link_handle(), 0u);
    EXPECT_EQ(core_state().state, CORE_IDLE);
}

TEST_F(CortexM, LeavingWithSoftwareResets) {
    struct leave_case {
        uint32_t reset_type;
        bytes stream;
    };
    const bytes release = wr32(0xE000EDF0, 0xA05F0000);
    const leave_case cases[] = {
        {RESET_VECTOR, wr32(0xE000EDFC, 0) + wr32(0xE000ED0C, 0x05FA0003) + release},
        {RESET_SYSTEM, wr32(0xE000EDFC, 0) + wr32(0xE000ED0C, 0x05FA0006) + release},
        // No reset: the core stays halted, so halting debug stays on.
        {3, wr32(0xE000EDFC, 0)},
    };
    for (const leave_case& c : cases) {
        SCOPED_TRACE(c.reset_type);
        core_state().state = CORE_HALTED;
        open_link();
        current_settings().reset_type = c.reset_type;
        ASSERT_EQ(core_disconnect(1), 1);
        EXPECT_EQ(sent(), c.stream);
    }
}

// A raw read sends its 1 KB block reads in exchanges whose answers fit the
// probe's buffer (as adapter_getInfo reports it) and the answer ring, and
// that the SWD clock moves within a second, but never fewer than one block.
TEST_F(CortexM, RawReadExchangesFollowTheProbesBufferAndTheClock) {
    struct Row {
        const char* what;
        uint32_t capacity;
        uint32_t clock_hz;
        uint32_t length;
        uint32_t blocks_per_exchange;
    } rows[] = {
        {"probe buffer 4 KB", 4096, 0, 5000, 4},
        {"answer ring (10 KB) below the probe's 12 KB", 0x3000, 0, 20000, 9},
        {"100 kHz: 2173 words a second", 0x3000, 100000, 20000, 8},
        {"10 kHz: less than a block a second", 0x3000, 10000, 3000, 1},
        {"probe buffer below one block", 100, 0, 3000, 1},
    };
    auto block_read = [](uint32_t address, uint32_t length) {
        bytes b{0x8F, 0x00, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
        put32(b, address);
        return b;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        probe.set_info(row.capacity, row.capacity);
        open_link();
        current_settings().clock_hz = row.clock_hz;
        probe.answer(bytes(row.length, 0x5A));
        std::vector<uint8_t> out(row.length);
        ASSERT_EQ(core_read_mem_raw(0x20000000, out.data(), row.length), 1);
        EXPECT_EQ(out, bytes(row.length, 0x5A));

        std::vector<bytes> writes;
        std::vector<uint32_t> reads;
        for (uint32_t at = 0; at < row.length;) {
            bytes w;
            uint32_t answer = 0;
            for (uint32_t k = 0; k < row.blocks_per_exchange && at < row.length; ++k) {
                const uint32_t n = std::min(1024u, row.length - at);
                w = w + block_read(0x20000000 + at, n);
                answer += n;
                at += n;
            }
            writes.push_back(w);
            reads.push_back(answer);
        }
        EXPECT_EQ(probe.writes(), writes);
        // Each exchange's answers are read before the next one is sent.
        std::vector<uint32_t> asked;
        for (const scripted_call& c : probe.calls()) {
            if (c.kind == SC_WRITE) asked.push_back(0);
            if (c.kind == SC_READ && !asked.empty()) asked.back() += c.a;
        }
        EXPECT_EQ(asked, reads);
    }
}

// ---- lists and address classes --------------------------------------------

TEST_F(CortexM, AddressClassesFollowTheMemoryMap) {
    struct class_case {
        uint32_t address;
        int find;
    };
    const class_case cases[] = {
        {0x00000100, BP_NONE},       {0x0003FFFE, BP_NONE},       {0x00040000, BP_IMPOSSIBLE},
        {0x20000200, BP_NONE},       {0x30000000, BP_IMPOSSIBLE}, {0x40000000, BP_IMPOSSIBLE},
        {0x10000000, BP_IMPOSSIBLE}, {0xFFFFFFFE, BP_IMPOSSIBLE},
    };
    for (const class_case& c : cases) {
        EXPECT_EQ(core_bp_find(c.address), c.find) << std::hex << c.address;
        if (c.find == BP_IMPOSSIBLE) {
            EXPECT_EQ(core_bp_set(c.address), 0) << std::hex << c.address;
        }
    }
    EXPECT_TRUE(probe.calls().empty());
}

TEST_F(CortexM, SeventhFlashBreakpointIsRefused) {
    for (uint32_t i = 0; i < 6; ++i)
        ASSERT_EQ(core_bp_set(0x100 + 4 * i), 1);
    EXPECT_EQ(core_bp_set(0x200), 0);
    EXPECT_EQ(hw_breakpoint_list().size(), 6u);
    EXPECT_EQ(core_bp_find(0x114), BP_PRESENT);
    EXPECT_EQ(core_bp_find(0x200), BP_NONE);
    // Setting an existing one again is fine even with the list full.
    EXPECT_EQ(core_bp_set(0x100), 1);
    EXPECT_EQ(hw_breakpoint_list().size(), 6u);
    core_bp_clear(0x104);
    EXPECT_EQ(core_bp_set(0x200), 1);
    EXPECT_EQ(hw_breakpoint_list().back().address, 0x200u);
}

TEST_F(CortexM, SameRamAddressTwiceKeepsOneRecord) {
    answer_halfword(0x4770);
    answer_halfword(0x1234);
    EXPECT_EQ(core_bp_set(0x20000200), 1);
    EXPECT_EQ(core_bp_set(0x20000200), 1);
    ASSERT_EQ(sw_breakpoint_list().size(), 1u);
    EXPECT_EQ(sw_breakpoint_list()[0].saved_insn, 0x4770);
    core_bp_clear_all();
    EXPECT_TRUE(sw_breakpoint_list().empty());
}

TEST_F(CortexM, WatchpointSizesAndLimits) {
    struct size_case {
        uint32_t size;
        uint32_t mask_bits;
    };
    const size_case sizes[] = {{0, 0}, {1, 0},     {2, 1},      {3, 2},      {4, 2},
                               {5, 3}, {1024, 10}, {32768, 15}, {32769, 16}, {0xFFFFFFFF, 16}};
    for (const size_case& c : sizes)
        EXPECT_EQ(dwt_mask_bits(c.size), c.mask_bits) << c.size;
    const watchpoint too_big{0x20000000, 32769, 1};
    EXPECT_EQ(core_wp_set(&too_big), 0);

    for (uint32_t i = 0; i < 4; ++i) {
        const watchpoint wp{0x20000000 + 16 * i, 4, i % 3};
        ASSERT_EQ(core_wp_set(&wp), 1);
    }
    const watchpoint equal{0x20000010, 4, 1};
    EXPECT_EQ(core_wp_set(&equal), 1);
    const watchpoint fifth{0x20000010, 4, 2};
    EXPECT_EQ(core_wp_set(&fifth), 0);
    EXPECT_EQ(core_wp_find(&fifth), 0);
    EXPECT_EQ(watchpoint_list().size(), 4u);
    core_wp_clear(&equal);
    EXPECT_EQ(core_wp_find(&equal), 0);
    EXPECT_EQ(core_wp_set(&fifth), 1);
    core_wp_clear_all();
    EXPECT_TRUE(watchpoint_list().empty());

    EXPECT_EQ(dwt_function(0), 5u);
    EXPECT_EQ(dwt_function(1), 6u);
    EXPECT_EQ(dwt_function(2), 7u);
    EXPECT_EQ(dwt_function(3), 0u);
}

TEST_F(CortexM, FpbComparatorEncoding) {
    EXPECT_EQ(fpb_comparator(0x00000100), 0x40000101u);
    EXPECT_EQ(fpb_comparator(0x00000102), 0x80000101u);
    EXPECT_EQ(fpb_comparator(0x1FFFFFFE), 0x9FFFFFFDu);
    EXPECT_EQ(fpb_comparator(0xE0000004), 0x40000005u);
}

// Setting needs the target; clearing does not, so nothing the host removed
// while disconnected comes back in the next session.
TEST_F(CortexM, WhileNotConnectedListsRefuseAdditionsButClear) {
    ASSERT_EQ(core_bp_set(0x100), 1);
    ASSERT_EQ(core_bp_set(0x104), 1);
    const watchpoint wp{0x20000000, 4, 1};
    const watchpoint kept{0x20000020, 4, 1};
    ASSERT_EQ(core_wp_set(&wp), 1);
    ASSERT_EQ(core_wp_set(&kept), 1);
    core_state().state = CORE_IDLE;
    EXPECT_EQ(core_bp_set(0x108), 0);
    const watchpoint other{0x20000010, 4, 1};
    EXPECT_EQ(core_wp_set(&other), 0);
    core_bp_clear(0x100);
    core_wp_clear(&wp);
    EXPECT_EQ(core_bp_find(0x100), BP_NONE);
    EXPECT_EQ(core_bp_find(0x104), BP_PRESENT);
    EXPECT_EQ(core_wp_find(&wp), 0);
    EXPECT_EQ(core_wp_find(&kept), 1);
    core_bp_clear_all();
    core_wp_clear_all();
    EXPECT_EQ(core_bp_find(0x104), BP_NONE);
    EXPECT_TRUE(watchpoint_list().empty());
}

TEST_F(CortexM, FailedInstructionReadRefusesTheRamBreakpoint) {
    // No answer scripted: the read fails.
    EXPECT_EQ(core_bp_set(0x20000200), 0);
    EXPECT_TRUE(sw_breakpoint_list().empty());
    EXPECT_EQ(last_error(), ERR_USB_FAILED);
    EXPECT_EQ(core_state().state, CORE_IDLE);
    EXPECT_EQ(link_handle(), 0u);
}

} // namespace
