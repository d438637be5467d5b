// The register cache of the Cortex-M engine on the bench: one exchange per
// full read, single and block writes, selector rules.
#include <cstring>

#include "probedrv/engine/context.h"
#include "probedrv/engine/core_link.h"
#include "probedrv/engine/cortex_m.h"
#include "probedrv/engine/run_control.h"
#include "probedrv/base/errors.h"
#include "probesim_programs.h"
#include "tests/engine/bench/bench_fixture.h"

using namespace probedrv;

namespace {

using namespace probesim_programs;
using bench::EngineBench;

// A full register read: DHCSR by a single-word read, then per register a
// banked DCRSR write and DCRDR read.
constexpr uint64_t REG_READ_OUT = 6 + REG_SELECTOR_COUNT * (6 + 2);
// The answer is one word for DHCSR and one per selector: with 20 selectors, the last at block
// index 19, that is 4 + 80 = 84 bytes in for 6 + 160 = 166 bytes out.
constexpr uint64_t REG_READ_IN = 4 + REG_SELECTOR_COUNT * 4;
// A single-word write command.
constexpr uint64_t WRITE_U32_OUT = 10;

class Registers : public EngineBench {
  protected:
    void SetUp() override {
        EngineBench::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so its failure has
        // to be checked before the bench is used.
        if (HasFatalFailure()) return;
        load_program(counter::BIN);
        connect();
    }

    // The bench's registers in register block order.
    std::vector<uint32_t> bench_block() const {
        std::vector<uint32_t> out(CORE_REG_COUNT, 0);
        // Index and selector differ at the end: selector 20 sits at index 19. Entries past the
        // last selector stay 0.
        for (uint32_t i = 0; i < REG_SELECTOR_COUNT; ++i)
            out[i] = sim.reg(reg_selectors[i]);
        return out;
    }

    std::vector<uint32_t> engine_block() const {
        // The fill pattern exposes an entry the engine leaves unwritten, since the bench's block
        // holds 0 in the spare ones. The check below is an EXPECT because ASSERT cannot be used in
        // a function that returns a value.
        std::vector<uint32_t> out(CORE_REG_COUNT, 0xEEEEEEEE);
        EXPECT_EQ(core->core_read_all_regs(out.data()), 1);
        return out;
    }
};

TEST_P(Registers, ReadingAllIsOneExchange) {
    // Make the registers distinct from their reset values.
    for (uint32_t r = 0; r <= 12; ++r)
        sim.write_reg(r, 0x1000u * (r + 1) + r);
    start_counting();
    ASSERT_EQ(read_core_regs(), 1);
    const bench::traffic t = counted();
    EXPECT_EQ(t.writes, 1u);
    EXPECT_EQ(t.bytes_out, REG_READ_OUT);
    EXPECT_EQ(t.bytes_in, REG_READ_IN);
    EXPECT_EQ(engine_block(), bench_block());
}

// With nothing armed, a step or halt sends its request and the register read
// alone.
TEST_P(Registers, StepAndHaltAreOneExchangeEach) {
    start_counting();
    ASSERT_EQ(core->core_step(), 1);
    // The banked read takes 2 bytes where the single-word read takes 6, hence the 4 subtracted
    // below: 10 + 166 - 4 = 172.
    EXPECT_EQ(counted().writes, 1u);
    // After the step request DHCSR is read through its banked register.
    EXPECT_EQ(counted().bytes_out, WRITE_U32_OUT + REG_READ_OUT - 4);
    EXPECT_EQ(counted().bytes_in, REG_READ_IN);
    EXPECT_EQ(engine_block(), bench_block());

    ASSERT_EQ(core->core_run(), 1);
    // Counting restarts after the run, so the run's own request is not charged to the halt.
    start_counting();
    ASSERT_EQ(core->core_halt(), 1);
    EXPECT_EQ(counted().writes, 1u);
    EXPECT_EQ(counted().bytes_out, WRITE_U32_OUT + REG_READ_OUT);
    EXPECT_EQ(counted().bytes_in, REG_READ_IN);
    EXPECT_EQ(engine_block(), bench_block());
}

TEST_P(Registers, SelectorRules) {
    const std::vector<uint32_t> block = engine_block();
    struct selector_case {
        uint32_t selector;
        uint32_t expected;
    };
    // Only the low byte selects: 0x110 means 16, and 0xFFFFFF14 means 20, which reads index 19.
    // Selectors 19, 21 and 255 name no register and give 0.
    const selector_case cases[] = {
        {0, block[0]},
        {13, block[13]},
        {15, block[15]},
        {16, block[16]},
        {18, block[18]},
        {20, block[19]},
        {19, 0},
        {21, 0},
        {0x110, block[16]},
        {0x10F, block[15]},
        {0xFFFFFF14, block[19]},
        {255, 0},
    };
    start_counting();
    for (const selector_case& c : cases)
        EXPECT_EQ(core->core_read_reg(c.selector), c.expected) << "selector " << c.selector;
    // The lookups are answered from the cache, without an exchange.
    EXPECT_EQ(counted().writes, 0u);
    EXPECT_EQ(block[15], counter::reset_handler);
    EXPECT_EQ(block[20], 0u);
    EXPECT_EQ(block[21], 0u);
}

TEST_P(Registers, WritingOneRegisterRereadsAll) {
    start_counting();
    ASSERT_EQ(core->core_write_reg(0, 0x12345678), 1);
    EXPECT_EQ(counted().writes, 1u);
    // The value goes to DCRDR first, because the DCRSR write starts the transfer; the reread
    // follows in the same exchange: 20 + 166 = 186.
    EXPECT_EQ(counted().bytes_out, 2 * WRITE_U32_OUT + REG_READ_OUT);
    EXPECT_EQ(counted().bytes_in, REG_READ_IN);
    EXPECT_EQ(sim.reg(0), 0x12345678u);
    EXPECT_EQ(core->core_read_reg(0), 0x12345678u);

    ASSERT_EQ(core->core_write_reg(15, counter::main), 1);
    EXPECT_EQ(sim.status().pc, counter::main);
    EXPECT_EQ(core->core_read_reg(15), counter::main);
    EXPECT_EQ(last_error(), 0);
}

TEST_P(Registers, WritingAllRegisters) {
    // Starting from the current values keeps the entries not set below, such as the stack
    // pointers, valid when the whole block is written back.
    std::vector<uint32_t> block = engine_block();
    for (uint32_t r = 0; r <= 12; ++r)
        block[r] = 0xA0000000u | (r << 8) | r;
    block[14] = 0xFFFFFFF9;
    block[15] = counter::main;
    // Index 19 is selector 20, which packs four special registers; PRIMASK is its low byte, so the
    // other three become 0.
    block[19] = 0x00000001; // PRIMASK
    ASSERT_EQ(core->core_write_all_regs(block.data()), 1);
    EXPECT_EQ(bench_block(), block);
    EXPECT_EQ(engine_block(), block);
}

TEST_P(Registers, RegistersNeedAHaltedCore) {
    load_program(spin::BIN);
    ASSERT_EQ(core->core_reset(), 1);
    ASSERT_EQ(core->core_run(), 1);
    // The pattern must survive the refused read: on failure the caller's buffer is left untouched.
    std::vector<uint32_t> block(CORE_REG_COUNT, 0xAAAAAAAA);
    start_counting();
    // The 0 returned here is also a possible register value, so this call alone cannot tell a
    // caller that the read was refused.
    EXPECT_EQ(core->core_read_reg(15), 0u);
    EXPECT_EQ(core->core_read_all_regs(block.data()), 0);
    EXPECT_EQ(core->core_write_reg(0, 1), 0);
    EXPECT_EQ(core->core_write_all_regs(block.data()), 0);
    EXPECT_EQ(counted().writes, 0u);
    EXPECT_EQ(block, std::vector<uint32_t>(CORE_REG_COUNT, 0xAAAAAAAA));
}

INSTANTIATE_TEST_SUITE_P(Boards, Registers, testing::ValuesIn(bench::BOARDS), bench::board_name);

} // namespace
