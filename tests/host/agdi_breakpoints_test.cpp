// AG_BpInfo and AG_BreakFunc against the host's list and the fake core.
#include "host_fixture.h"

#include "probedrv/host/agdi_exports.h"

namespace {

// Checks breakpoint queries, the set and clear codes, clear-all and the calls on single records
// against two sources: the host's linked list and the sets kept by the fake core. The tests build
// records with add_host_bp or access_record, pass an address to AG_BpInfo or a record to
// AG_BreakFunc, and compare the answer with what the core was asked to do. Watchpoints arrive at
// the core as address, byte size and access, which this helper compares field by field.
bool same(const watchpoint& a, const watchpoint& b) {
    return a.address == b.address && a.size == b.size && a.access == b.access;
}

class BreakpointTest : public HostTest {};

TEST_F(BreakpointTest, QueriesCombineTheHostsEnabledBitWithTheCore) {
    // The host's list links these local records themselves, so they have to stay alive until the
    // last call that walks it.
    agdi_bp enabled, disabled;
    add_host_bp(enabled, 0x100, BP_KIND_EXEC | BP_ENABLED);
    add_host_bp(disabled, 0x200, BP_KIND_EXEC);
    fake_core().breakpoints = {0x100, 0x200, 0x300};
    fake_core().impossible = {0x40000000};
    agdi_bp impossible;
    add_host_bp(impossible, 0x40000000, BP_KIND_EXEC | BP_ENABLED);

    struct Row {
        uint32_t address;
        uint32_t answer;
    } rows[] = {
        {0x100, 0x400},      // enabled and placed
        {0x200, 0x800},      // disabled: the core is not asked
        {0x300, 0},          // not in the host's list, though the core holds one
        {0x40000000, 0x400}, // no breakpoint possible there: reported like a placed one
    };
    for (uint32_t code : {1u, 7u}) {
        for (const Row& r : rows) {
            // The entry takes a pointer to a modifiable address, so each call gets its own copy
            // and the row stays intact.
            uint32_t a = r.address;
            EXPECT_EQ(AG_BpInfo(code, &a), r.answer) << code << " " << std::hex << a;
        }
    }
    // The record at 0x100 is still enabled in the host's list, but the core no longer holds it, so
    // the answer drops from 0x400 to 0.
    fake_core().breakpoints.clear();
    uint32_t a = 0x100;
    EXPECT_EQ(AG_BpInfo(1, &a), 0u);

    const int finds = fake_core().bp_find_calls;
    a = 0x200;
    AG_BpInfo(1, &a);
    EXPECT_EQ(fake_core().bp_find_calls, finds);
}

TEST_F(BreakpointTest, SetAndClearCodes) {
    uint32_t a = 0x100;
    EXPECT_EQ(AG_BpInfo(8, &a), 0x200u);
    EXPECT_EQ(AG_BpInfo(9, &a), 0x800u);
    EXPECT_EQ(AG_BpInfo(11, &a), 0x400u);
    EXPECT_EQ(AG_BpInfo(10, &a), 0u);
    // Codes 9 and 10 account for one clear each; code 11 places the breakpoint again in between.
    EXPECT_EQ(fake_core().bp_clears, (std::vector<uint32_t>{0x100, 0x100}));
    EXPECT_TRUE(fake_core().breakpoints.empty());
    EXPECT_EQ(AG_BpInfo(12, &a), 0u);
}

TEST_F(BreakpointTest, ASeventhHardwareBreakpointIsRefused) {
    // The addresses run from 0x100 to 0x114 and use up all six places, so 0x200 below is the
    // seventh, for code 8 and code 11 alike.
    for (uint32_t i = 0; i < 6; ++i) {
        uint32_t a = 0x100 + 4 * i;
        EXPECT_EQ(AG_BpInfo(8, &a), 0x200u);
    }
    uint32_t a = 0x200;
    EXPECT_EQ(AG_BpInfo(8, &a), 0u);
    EXPECT_EQ(AG_BpInfo(11, &a), 0u);
}

TEST_F(BreakpointTest, ClearAllDisablesOrEmptiesTheHostsList) {
    agdi_bp one, two;
    add_host_bp(one, 0x100, BP_KIND_EXEC | BP_ENABLED);
    add_host_bp(two, 0x200, BP_KIND_ACCESS | BP_ENABLED);
    EXPECT_EQ(AG_BpInfo(5, nullptr), 0u);
    EXPECT_EQ(one.kind_flags, BP_KIND_EXEC);
    EXPECT_EQ(two.kind_flags, BP_KIND_ACCESS);
    // Code 5 takes away only the enabled bits: the record added last still heads the list, so
    // nothing was unlinked.
    EXPECT_EQ(fake_host().info.bp_head, &two);
    EXPECT_EQ(fake_host().count(HOST_CB_REFRESH), 1);

    EXPECT_EQ(AG_BpInfo(6, nullptr), 0u);
    EXPECT_EQ(fake_host().info.bp_head, nullptr);
    EXPECT_EQ(fake_host().info.bp_tail, nullptr);
    EXPECT_EQ(fake_host().count(HOST_CB_REFRESH), 2);
    // Both codes also empty the core, one call each.
    EXPECT_EQ(fake_core().bp_clear_alls, 2);

    // The host may ask not to be told.
    fake_host().info.notify_flags = TI_NO_REFRESH;
    EXPECT_EQ(AG_BpInfo(6, nullptr), 0u);
    EXPECT_EQ(fake_host().count(HOST_CB_REFRESH), 2);
}

TEST_F(BreakpointTest, NoCoreAnswersZero) {
    agdi_bp bp;
    add_host_bp(bp, 0x100, BP_KIND_EXEC | BP_ENABLED);
    set_current_core(nullptr);
    uint32_t a = 0x100;
    // The record is enabled, so these zeros come from the missing core. Code 9 below still answers
    // 0x800 because its answer does not depend on one.
    for (uint32_t code : {1u, 7u, 8u, 10u, 11u})
        EXPECT_EQ(AG_BpInfo(code, &a), 0u) << code;
    EXPECT_EQ(AG_BpInfo(9, &a), 0x800u);
}

// Builds a record outside the host's list. The watched size in bytes is count times unit, so 2
// units of 2 bytes become a 4-byte watchpoint.
agdi_bp access_record(uint32_t address, uint32_t count, uint32_t unit, uint16_t access,
                      bool enabled) {
    agdi_bp bp{};
    bp.kind_flags = BP_KIND_ACCESS | (enabled ? BP_ENABLED : 0);
    bp.address = address;
    bp.count = count;
    bp.unit = unit;
    bp.access = access;
    return bp;
}

TEST_F(BreakpointTest, WatchpointRecords) {
    agdi_bp read4 = access_record(0x20000000, 2, 2, BP_ACCESS_READ, true);
    // Code 7 reports success by answering the record's own address. Read access arrives at the
    // core as 0, read-write below as 2.
    EXPECT_EQ(AG_BreakFunc(7, 0, 0, &read4), reinterpret_cast<uintptr_t>(&read4));
    ASSERT_EQ(fake_core().wp_sets.size(), 1u);
    EXPECT_TRUE(same(fake_core().wp_sets[0], watchpoint{0x20000000, 4, 0}));

    agdi_bp rw = access_record(0x20000100, 8, 1, BP_ACCESS_READ_WRITE, true);
    EXPECT_EQ(AG_BreakFunc(4, 0, 0, &rw), 0u);
    EXPECT_TRUE(same(fake_core().wp_sets.back(), watchpoint{0x20000100, 8, 2}));
    // Code 4 follows the enabled bit: the same record that was set above is now cleared. Code 2
    // then adds the second clear.
    rw.kind_flags &= ~BP_ENABLED;
    EXPECT_EQ(AG_BreakFunc(4, 0, 0, &rw), 0u);
    EXPECT_EQ(AG_BreakFunc(2, 0, 0, &rw), 0u);
    ASSERT_EQ(fake_core().wp_clears.size(), 2u);
    EXPECT_TRUE(same(fake_core().wp_clears[0], watchpoint{0x20000100, 8, 2}));

    // The core refuses: code 7 answers 0.
    fake_core().wp_set_result = 0;
    EXPECT_EQ(AG_BreakFunc(7, 0, 0, &read4), 0u);
    // A disabled record is not placed by code 7.
    fake_core().wp_set_result = 1;
    agdi_bp off = access_record(0x20000000, 4, 1, BP_ACCESS_WRITE, false);
    const size_t sets = fake_core().wp_sets.size();
    EXPECT_EQ(AG_BreakFunc(7, 0, 0, &off), 0u);
    EXPECT_EQ(fake_core().wp_sets.size(), sets);
}

TEST_F(BreakpointTest, AccessKindsOutsideOneToThreeYieldNoWatchpoint) {
    // 0 and 4 lie just outside the valid kinds, and 0xFFFF is the largest value the field can
    // hold.
    for (uint16_t access : {0, 4, 0xFFFF}) {
        agdi_bp bp = access_record(0x20000000, 4, 1, access, true);
        for (uint32_t code : {2u, 4u, 7u})
            EXPECT_EQ(AG_BreakFunc(code, 0, 0, &bp), 0u);
    }
    EXPECT_TRUE(fake_core().wp_sets.empty());
    EXPECT_TRUE(fake_core().wp_clears.empty());
}

TEST_F(BreakpointTest, ExecutionRecords) {
    agdi_bp bp{};
    bp.kind_flags = BP_KIND_EXEC | BP_ENABLED;
    bp.address = 0x140;
    EXPECT_EQ(AG_BreakFunc(7, 0, 0, &bp), 0u); // nothing placed
    EXPECT_TRUE(fake_core().breakpoints.empty());
    EXPECT_EQ(AG_BreakFunc(4, 0, 0, &bp), 0u);
    EXPECT_EQ(fake_core().breakpoints.count(0x140), 1u);
    bp.kind_flags = BP_KIND_EXEC;
    EXPECT_EQ(AG_BreakFunc(4, 0, 0, &bp), 0u);
    EXPECT_TRUE(fake_core().breakpoints.empty());
    EXPECT_EQ(AG_BreakFunc(2, 0, 0, &bp), 0u);
    // The second clear comes from code 2, which passes the request on although the breakpoint is
    // already gone.
    EXPECT_EQ(fake_core().bp_clears.size(), 2u);
    // Another kind is ignored.
    bp.kind_flags = 1 | BP_ENABLED;
    EXPECT_EQ(AG_BreakFunc(4, 0, 0, &bp), 0u);
    EXPECT_TRUE(fake_core().breakpoints.empty());
}

TEST_F(BreakpointTest, Code5AnswersTheRecordWhatever) {
    agdi_bp bp{};
    EXPECT_EQ(AG_BreakFunc(5, 0, 0, &bp), reinterpret_cast<uintptr_t>(&bp));
    // A null record is echoed as well, and its address as a number is 0.
    EXPECT_EQ(AG_BreakFunc(5, 0, 0, nullptr), 0u);
    set_current_core(nullptr);
    EXPECT_EQ(AG_BreakFunc(5, 0, 0, &bp), reinterpret_cast<uintptr_t>(&bp));
    EXPECT_EQ(AG_BreakFunc(4, 0, 0, &bp), 0u);
    EXPECT_EQ(AG_BreakFunc(4, 0, 0, nullptr), 0u);
}

} // namespace
