// The register view: its tables, formats, refresh flags and changes.
#include "host_fixture.h"

#include <cstring>

#include "probedrv/host/agdi_exports.h"
#include "probedrv/host/regview.h"

using namespace probedrv;

namespace {

// The view hands out its tables as untyped pointers, so this cast fixes the row layout the tests
// read. If agdi_reg_item and the table behind the pointer disagreed in size or packing, the rows
// after the first would be read at wrong offsets.
const agdi_reg_item* items() {
    return static_cast<const agdi_reg_item*>(cortex_m_regview.item_table());
}
const agdi_reg_group* groups() {
    return static_cast<const agdi_reg_group*>(cortex_m_regview.group_table());
}

// Puts the eight value bytes together with the least significant first, whatever the byte order of
// the machine running the test. The bytes 78 56 34 12 00 00 00 00 give 0x12345678.
uint64_t value_of(const uint8_t* v) {
    uint64_t x = 0;
    // Starts at the most significant byte, because each shift moves the bytes already taken up by
    // one place.
    for (int i = 7; i >= 0; --i)
        x = (x << 8) | v[i];
    return x;
}

class RegviewTest : public HostTest {};

TEST_F(RegviewTest, TablesHoldTheHostsRows) {
    EXPECT_EQ(cortex_m_regview.group_count(), 4u);
    EXPECT_EQ(cortex_m_regview.item_count(), 37u);
    struct GroupRow {
        uint8_t display;
        const char* name;
    } group_rows[] = {{3, "Core"}, {0, "Banked"}, {0, "System"}, {1, "Internal"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(groups()[i].zero, 0);
        EXPECT_EQ(groups()[i].display, group_rows[i].display);
        EXPECT_STREQ(groups()[i].name, group_rows[i].name);
    }
    // A sample of the 37 rows, picked by table index: the ends of the groups, the special names
    // and the items that cannot be changed. Item 25 has an empty name, and its id 0x0809 is
    // formatted as "?" in the Formats test.
    struct ItemRow {
        int index;
        const char* name;
        uint8_t group;
        uint16_t id;
        uint8_t changeable;
    } rows[] = {
        {0, "R0", 0, 0x0000, 1},        {12, "R12", 0, 0x000C, 1},
        {13, "R13 (SP)", 0, 0x000D, 1}, {14, "R14 (LR)", 0, 0x000E, 1},
        {15, "R15 (PC)", 0, 0x000F, 1}, {16, "XPSR", 0, 0x0800, 1},
        {17, "N", 0, 0x0801, 1},        {22, "T", 0, 0x0806, 1},
        {23, "IT", 0, 0x0807, 0},       {24, "ISR", 0, 0x0808, 1},
        {25, "", 0, 0x0809, 0},         {26, "MSP", 1, 0x0010, 1},
        {27, "PSP", 1, 0x0011, 1},      {28, "BASEPRI", 2, 0x0020, 1},
        {31, "CONTROL", 2, 0x0023, 1},  {32, "MODE", 3, 0x0030, 0},
        {35, "States", 3, 0x0033, 0},   {36, "Sec", 3, 0x0034, 0},
    };
    for (const ItemRow& r : rows) {
        const agdi_reg_item& it = items()[r.index];
        EXPECT_EQ(it.one, 1) << r.index;
        EXPECT_EQ(it.zero, 0) << r.index;
        EXPECT_STREQ(it.name, r.name) << r.index;
        EXPECT_EQ(it.group, r.group) << r.index;
        const uint16_t id = it.id; // packed: gtest binds references
        EXPECT_EQ(id, r.id) << r.index;
        EXPECT_EQ(it.changeable, r.changeable) << r.index;
        // Index 15 is the one row marked as program counter; the comparison also proves that the
        // other sampled rows are not.
        EXPECT_EQ(it.is_pc, r.index == 15 ? 1 : 0) << r.index;
    }
    // Ids are unique, and the 16-byte names leave room for the terminator.
    for (int i = 0; i < 37; ++i) {
        // The string comparisons above depend on this terminator: a name filling all 16 bytes
        // would run on into the next field.
        EXPECT_EQ(items()[i].name[15], '\0');
        // Starting at i + 1 compares each pair once and never a row with itself.
        for (int j = i + 1; j < 37; ++j) {
            const uint16_t a = items()[i].id, b = items()[j].id;
            EXPECT_NE(a, b);
        }
    }
}

// One id and what formatting it must produce. When stores is false the value buffer has to stay
// untouched, and value is not looked at.
struct FormatCase {
    const char* what;
    uint32_t id;
    const char* text;
    bool stores;
    uint64_t value;
};

// Formats each id from one prepared register block. Words 0 to 15 are R0 to R15, 16 is XPSR, 17
// MSP, 18 PSP, and 19 packs four byte-wide registers: PRIMASK in the lowest byte, then BASEPRI,
// FAULTMASK and CONTROL.
TEST_F(RegviewTest, Formats) {
    uint32_t* r = fake_core().regs;
    r[0] = 0x12345678;
    r[15] = 0x0000ABCD;
    r[16] = 0xA1000003; // N, C set; T set; exception number 3
    r[17] = 0x20001000;
    r[18] = 0x20000800;
    r[19] = 0x03010A01; // CONTROL 3, FAULTMASK 1, BASEPRI 0x0A, PRIMASK 1
    // The text width depends on the item: eight hex digits for whole words, two for BASEPRI and
    // CONTROL, a bare digit for flags. MODE is Handler because the exception number is not 0;
    // CONTROL 3 has bit 0 (unprivileged) and bit 1 (PSP) set. Ids in the gap from 0x0012 to 0x001F
    // and the unnamed item give "?" and store nothing.
    const FormatCase cases[] = {
        {"R0", 0x0000, "0x12345678", true, 0x12345678},
        {"PC", 0x000F, "0x0000ABCD", true, 0xABCD},
        {"MSP", 0x0010, "0x20001000", true, 0x20001000},
        {"PSP", 0x0011, "0x20000800", true, 0x20000800},
        {"BASEPRI", 0x0020, "0x0A", true, 0x0A},
        {"PRIMASK", 0x0021, "1", true, 1},
        {"FAULTMASK", 0x0022, "1", true, 1},
        {"CONTROL", 0x0023, "0x03", true, 3},
        {"MODE", 0x0030, "Handler", false, 0},
        {"Privilege", 0x0031, "Unprivileged", false, 0},
        {"Stack", 0x0032, "PSP", false, 0},
        {"States", 0x0033, "0", true, 0},
        {"Sec", 0x0034, "0.00000000", true, 0},
        {"XPSR", 0x0800, "0xA1000003", true, 0xA1000003},
        {"N", 0x0801, "1", true, 1},
        {"Z", 0x0802, "0", true, 0},
        {"C", 0x0803, "1", true, 1},
        {"V", 0x0804, "0", true, 0},
        {"Q", 0x0805, "0", true, 0},
        {"T", 0x0806, "1", true, 1},
        {"IT", 0x0807, "0x00000000", true, 0},
        {"ISR", 0x0808, "0x00000003", true, 3},
        {"between PSP and BASEPRI", 0x0012, "?", false, 0},
        {"last of that gap", 0x001F, "?", false, 0},
        {"unnamed item", 0x0809, "?", false, 0},
    };
    for (const FormatCase& c : cases) {
        uint8_t value[8];
        // The 0xEE pattern tells an untouched buffer from a stored zero. It also shows that all
        // eight bytes are written: PRIMASK must read back as 1, not as 1 below seven bytes of
        // 0xEE.
        std::memset(value, 0xEE, sizeof value);
        char text[32];
        // Filled with a visible character, so that text left without a terminator fails the
        // comparison.
        std::memset(text, 'x', sizeof text);
        cortex_m_regview.regview_format(c.id, value, text);
        EXPECT_STREQ(text, c.text) << c.what;
        if (c.stores)
            EXPECT_EQ(value_of(value), c.value) << c.what;
        else
            EXPECT_EQ(value_of(value), 0xEEEEEEEEEEEEEEEEull) << c.what;
    }
}

// The opposite answers to those in Formats: exception number 0 means Thread mode. Word 19 is not
// set here, so Privileged and MSP rest on the fixture starting with CONTROL 0.
TEST_F(RegviewTest, ThreadModeAndPrivilegedDefaults) {
    fake_core().regs[16] = 0x01000000; // only T
    char text[32];
    uint8_t value[8] = {};
    cortex_m_regview.regview_format(0x0030, value, text);
    EXPECT_STREQ(text, "Thread");
    cortex_m_regview.regview_format(0x0806, value, text);
    EXPECT_STREQ(text, "1");
    cortex_m_regview.regview_format(0x0031, value, text);
    EXPECT_STREQ(text, "Privileged");
    cortex_m_regview.regview_format(0x0032, value, text);
    EXPECT_STREQ(text, "MSP");
}

TEST_F(RegviewTest, WithoutAHaltedCoreTheViewShowsZeros) {
    // A value other than zero, so that the zeros expected below cannot come from the register
    // itself.
    fake_core().regs[0] = 0x55;
    fake_core().state = CORE_RUNNING;
    char text[32];
    uint8_t value[8];
    cortex_m_regview.regview_format(0x0000, value, text);
    EXPECT_STREQ(text, "0x00000000");
    set_current_core(nullptr);
    cortex_m_regview.regview_format(0x0800, value, text);
    EXPECT_STREQ(text, "0x00000000");
    // Without a core the setter answers 0; with one it answers 1, as
    // SetChangesOneFieldAndWritesTheBlockBack shows.
    EXPECT_EQ(cortex_m_regview.regview_set(0x0000, 1), 0);
}

TEST_F(RegviewTest, RefreshKeepsChangedAndRedrawFlags) {
    // A copy, because the refresh writes text and flags into the item and the table is reached
    // through a const pointer.
    agdi_reg_item item = items()[0];
    fake_core().regs[0] = 5;
    // The three refreshes walk through the flags: a new value sets changed and redraw, the next
    // equal one clears changed but still asks for a redraw so the highlight can go, and the third
    // clears both.
    regview_refresh(&item); // 0 -> 5
    EXPECT_EQ(item.changed, 1);
    EXPECT_EQ(item.redraw, 1);
    EXPECT_STREQ(item.text, "0x00000005");
    regview_refresh(&item); // same value: clear with a redraw
    EXPECT_EQ(item.changed, 0);
    EXPECT_EQ(item.redraw, 1);
    regview_refresh(&item); // same again: nothing to draw
    EXPECT_EQ(item.changed, 0);
    EXPECT_EQ(item.redraw, 0);
    // A null item must be tolerated; returning at all is the check.
    regview_refresh(nullptr);
}

// One write: word is the index in the register block, before its content ahead of the call, and
// after what the block written back must hold there.
struct SetCase {
    const char* what;
    uint32_t id;
    uint32_t value;
    size_t word;
    uint32_t before;
    uint32_t after;
};

TEST_F(RegviewTest, SetChangesOneFieldAndWritesTheBlockBack) {
    // Byte-wide values are cut to their byte: 0x1E0 for BASEPRI becomes 0xE0 in bits 8 to 15,
    // turning 0x11223344 into 0x1122E044. Flags take bit 0 only, so 3 for C sets bit 29 and does
    // not spill into Z at bit 30. For IT, all ones set bits 10 to 15, 25 and 26, and T stays as it
    // was.
    const SetCase cases[] = {
        {"R3", 0x0003, 0x77, 3, 0, 0x77},
        {"MSP", 0x0010, 0x20002000, 17, 0, 0x20002000},
        {"PSP", 0x0011, 0x20003000, 18, 0, 0x20003000},
        {"PC for writing", 0x0500, 0x400, 15, 0, 0x400},
        {"BASEPRI", 0x0020, 0x1E0, 19, 0x11223344, 0x1122E044},
        {"PRIMASK", 0x0021, 1, 19, 0x11223344, 0x11223301},
        {"FAULTMASK", 0x0022, 0, 19, 0x11223344, 0x11003344},
        {"CONTROL", 0x0023, 2, 19, 0x11223344, 0x02223344},
        {"XPSR", 0x0800, 0x61000000, 16, 0, 0x61000000},
        {"N set", 0x0801, 1, 16, 0x01000000, 0x81000000},
        {"Z cleared", 0x0802, 0, 16, 0x41000000, 0x01000000},
        {"C only its bit", 0x0803, 3, 16, 0x01000000, 0x21000000},
        {"Q cleared", 0x0805, 0, 16, 0xF9000000, 0xF1000000},
        {"T cleared", 0x0806, 0, 16, 0x01000000, 0x00000000},
        {"ISR replaced", 0x0808, 0x011, 16, 0x01000003, 0x01000011},
        {"IT replaced inside its mask", 0x0807, 0xFFFFFFFF, 16, 0x01000000, 0x0700FC00},
        {"unknown id changes nothing", 0x0700, 5, 16, 0x01000000, 0x01000000},
    };
    for (const SetCase& c : cases) {
        // A fresh core for each case empties the list of written blocks, which the count of one
        // below depends on.
        fake_core() = FakeCore{};
        fake_core().regs[c.word] = c.before;
        // The answer is 1 even for the unknown id, whose block is written back unchanged.
        EXPECT_EQ(cortex_m_regview.regview_set(c.id, c.value), 1) << c.what;
        // Fatal on failure, because the next line indexes the first written block.
        ASSERT_EQ(fake_core().written_blocks.size(), 1u) << c.what;
        EXPECT_EQ(fake_core().written_blocks[0][c.word], c.after) << c.what;
    }
}

TEST_F(RegviewTest, GetReadsTheWordsWithValues) {
    uint32_t* r = fake_core().regs;
    // Each word holds 0x100 plus its index, so a result names the word it came from: 0x111 for MSP
    // is word 17.
    for (uint32_t i = 0; i < 19; ++i)
        r[i] = 0x100 + i;
    struct Row {
        uint32_t id;
        uint32_t value;
    } rows[] = {{0x0000, 0x100}, {0x000F, 0x10F}, {0x0010, 0x111},  {0x0011, 0x112},
                {0x0500, 0x10F}, {0x0800, 0x110}, {0x0020, 0xCAFE}, {0x0801, 0xCAFE}};
    for (const Row& row : rows) {
        // Set again for every row: ids the getter does not serve, here BASEPRI and the N flag,
        // must leave 0xCAFE in place.
        uint32_t v = 0xCAFE;
        cortex_m_regview.regview_get(row.id, &v);
        EXPECT_EQ(v, row.value) << std::hex << row.id;
    }
}

TEST_F(RegviewTest, HostSetGoesThroughTheItemsIdAndAnswersOne) {
    // Item 27 carries id 0x0011, which lands in word 18 of the block.
    agdi_reg_item item = items()[27]; // PSP
    EXPECT_EQ(regview_host_set(&item, 0x20000400), 1u);
    EXPECT_EQ(fake_core().regs[18], 0x20000400u);
}

TEST_F(RegviewTest, RegAccReadsAndWritesThroughTheBoundView) {
    fake_core().regs[5] = 0x55;
    uint32_t v = 0;
    // Operation 1 reads into v and 2 writes from it, both answering 0; the unsupported 3 is
    // answered with 3.
    EXPECT_EQ(AG_RegAcc(1, 0x0005, &v), 0u);
    EXPECT_EQ(v, 0x55u);
    v = 0x66;
    EXPECT_EQ(AG_RegAcc(2, 0x0005, &v), 0u);
    EXPECT_EQ(fake_core().regs[5], 0x66u);
    EXPECT_EQ(AG_RegAcc(3, 0x0005, &v), 3u);
    // With no view bound, reads and writes still answer 0. This comes last because the checks
    // above need the view.
    set_current_regview(nullptr);
    EXPECT_EQ(AG_RegAcc(1, 0x0005, &v), 0u);
    EXPECT_EQ(AG_RegAcc(2, 0x0005, &v), 0u);
}

// Cortex-M0 has a register view without core operations; Cortex-M4 shares
// the Cortex-M3 one.
TEST(RegviewLookup, ByArchitectureIgnoringCase) {
    const regview_ops* view = find_regview("Cortex-M3");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(find_regview("Cortex-M4"), view);
    EXPECT_EQ(find_regview("Cortex-M0"), view);
    EXPECT_EQ(find_regview("cortex-m3"), view);
    EXPECT_EQ(find_regview("CORTEX-M0"), view);
    // The whole name has to match: "Cortex-M33" begins with a known name and "Cortex-M" is the
    // beginning of several, yet neither finds a view.
    EXPECT_EQ(find_regview("Cortex-M33"), nullptr);
    EXPECT_EQ(find_regview("Cortex-M"), nullptr);
    EXPECT_EQ(find_regview(nullptr), nullptr);
}

} // namespace
