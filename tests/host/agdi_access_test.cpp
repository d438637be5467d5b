// AG_MemAcc, AG_AllReg, AG_MemAtt and the layout of the host's records.
#include "host_fixture.h"

#include <cstddef>

#include "probedrv/base/errors.h"
#include "probedrv/host/agdi_exports.h"
#include "probedrv/host/memory_attributes.h"

using namespace probedrv;

namespace {

// Calls the exported entries for memory, registers and the attribute table with the fake core
// bound, then compares each answer with what the fake recorded. Failure is provoked by recording
// an error beforehand: the entry then answers 1 and the host receives an EXIT command. The layout
// test at the end needs no fixture, because it only compares sizes and offsets of the records
// shared with the host.
class AccessTest : public HostTest {};

TEST_F(AccessTest, MemoryCodes) {
    uint8_t buf[4] = {1, 2, 3, 4};
    agdi_addr a{0x20000010, 0x99};
    EXPECT_EQ(AG_MemAcc(4, buf, &a, 4), 0u);
    EXPECT_EQ(a.extra, 0x99u); // only code 1 clears it
    // The buffer began with 1, so 0x10 shows that the read overwrote it.
    EXPECT_EQ(buf[0], 0x10);
    EXPECT_EQ(AG_MemAcc(1, buf, &a, 2), 0u);
    EXPECT_EQ(a.extra, 0u);
    EXPECT_EQ(AG_MemAcc(2, buf, &a, 4), 0u);
    EXPECT_EQ(AG_MemAcc(3, buf, &a, 1), 0u);
    EXPECT_EQ(AG_MemAcc(5, buf, &a, 1), 0u);
    using Read = std::pair<uint32_t, uint32_t>;
    // The lengths tell the calls apart: code 4 read 4 bytes and code 1 read 2. Of the other three
    // codes only two reach the core as writes, although all three answer 0.
    EXPECT_EQ(fake_core().reads, (std::vector<Read>{{0x20000010, 4}, {0x20000010, 2}}));
    ASSERT_EQ(fake_core().writes.size(), 2u);
    EXPECT_EQ(fake_core().writes[1].second.size(), 1u);
}

TEST_F(AccessTest, MemoryErrorAsksForExit) {
    uint8_t buf[4];
    agdi_addr a{0, 0};
    record_error(ERR_USB_FAILED);
    EXPECT_EQ(AG_MemAcc(4, buf, &a, 4), 1u);
    EXPECT_EQ(fake_host().commands, std::vector<std::string>{"EXIT"});
    set_current_core(nullptr);
    EXPECT_EQ(AG_MemAcc(4, buf, &a, 4), 1u);
}

TEST_F(AccessTest, AllRegistersHandOverTheCoresBlock) {
    for (uint32_t i = 0; i < CORE_REG_COUNT; ++i)
        fake_core().regs[i] = i * 3;
    uint32_t block[AGDI_REG_WORDS] = {};
    EXPECT_EQ(AG_AllReg(1, block), 0u);
    // Register i was loaded with i * 3, so word 19 must hold 57; a block shifted by one word would
    // show 54 or 60.
    EXPECT_EQ(block[19], 57u);
    EXPECT_EQ(AG_AllReg(2, block), 0u);
    EXPECT_EQ(AG_AllReg(3, block), 3u);
    record_error(ERR_USB_FAILED);
    EXPECT_EQ(AG_AllReg(1, block), 1u);
    EXPECT_EQ(fake_host().commands, std::vector<std::string>{"EXIT"});
}

TEST_F(AccessTest, AttributeTableFilledThenHandedOut) {
    uint32_t* table = nullptr;
    EXPECT_EQ(AG_MemAtt(1, 0, nullptr), 0u);
    // Code 2 writes the table's address through its argument, while code 1 accepts null.
    EXPECT_EQ(AG_MemAtt(2, 0, &table), 0u);
    ASSERT_NE(table, nullptr);
    for (size_t i = 0; i < MEM_ATTR_ENTRIES; ++i)
        ASSERT_EQ(table[i], 0x80000007u) << i;
    EXPECT_EQ(AG_MemAtt(9, 0, &table), 0u);
}

// The pointer-sized fields keep their order on every build; the exact offsets
// of the 32-bit Windows build are checked where the header is compiled for it.
TEST(AgdiLayout, RecordsKeepTheirFieldsInOrder) {
    // An odd size is possible only without tail padding, so the record has to be packed.
    EXPECT_EQ(sizeof(agdi_reg_item), 65u);
    EXPECT_EQ(sizeof(agdi_reg_group), 2 + sizeof(void*));
    EXPECT_EQ(offsetof(agdi_reg_group, name), 2u);
    EXPECT_EQ(offsetof(agdi_reg_item, value), 57u);
    EXPECT_EQ(offsetof(agdi_connect_rec, options), 0x514u);
    EXPECT_EQ(offsetof(agdi_connect_rec, device_name), 0x1410u);
    EXPECT_EQ(offsetof(agdi_target_info, notify_flags), 0x14u);
    EXPECT_EQ(offsetof(agdi_target_info, init_flags), 0x78u);
    EXPECT_EQ(offsetof(agdi_target_info, bp_head), 0xD0u);
    // bp_head is a pointer, so the offsets after it vary with the pointer size and only their
    // order can be compared.
    EXPECT_LT(offsetof(agdi_target_info, bp_head), offsetof(agdi_target_info, bp_tail));
    EXPECT_LT(offsetof(agdi_target_info, bp_tail), offsetof(agdi_target_info, run_flags));
    EXPECT_LT(offsetof(agdi_target_info, run_flags), offsetof(agdi_target_info, status_text));
    EXPECT_LT(offsetof(agdi_bp, next), offsetof(agdi_bp, kind_flags));
    EXPECT_LT(offsetof(agdi_bp, address), offsetof(agdi_bp, count));
    EXPECT_LT(offsetof(agdi_bp, unit), offsetof(agdi_bp, access));
    EXPECT_LT(offsetof(agdi_setup_rec, driver_path), offsetof(agdi_setup_rec, option_size));
    EXPECT_LT(offsetof(agdi_setup_rec, options), offsetof(agdi_setup_rec, project_path));
    EXPECT_LT(offsetof(agdi_regview_desc, groups), offsetof(agdi_regview_desc, items));
    EXPECT_LT(offsetof(agdi_regview_desc, refresh), offsetof(agdi_regview_desc, set));
}

} // namespace
