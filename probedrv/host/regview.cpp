/*
 * Shows the core's registers to the host as groups and items, and translates between an item id
 * and the register block that the core layer reads and writes as a whole. Formatting fetches a new
 * block and derives a value and a text from it; setting fetches the block, changes one part and
 * writes the whole block back. The callbacks given to the host use the bound view, or the Cortex-M
 * table here when none is bound. The item records are shared with the host, and each refresh
 * compares the new value with the one the record held before.
 */
#include "probedrv/host/regview.h"
#include "probedrv/host/regview_testing.h"

#include "platform/text_compare.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "probedrv/base/core_ops.h"
#include "probedrv/engine/context.h"

namespace probedrv {

namespace {

// The values are positions in `groups`, so both must keep the same order.
enum Group : uint8_t { CORE = 0, BANKED = 1, SYSTEM = 2, INTERNAL = 3 };

constexpr agdi_reg_group groups[REGVIEW_GROUP_COUNT] = {
    {0, 3, "Core"},
    {0, 0, "Banked"},
    {0, 0, "System"},
    {0, 1, "Internal"},
};

// Compact source row for one host item. The id, not the row's position, is what refresh and set
// later pass to the view, so it must agree with the REG_ID constants.
struct ItemRow {
    const char* name;
    uint8_t group;
    uint16_t id;
    uint8_t changeable;
    uint8_t is_pc;
};

// The size comes from REGVIEW_ITEM_COUNT. A row too few would leave a null name, which make_items
// would read through.
constexpr ItemRow item_rows[REGVIEW_ITEM_COUNT] = {
    {"R0", CORE, 0x0000, 1, 0},          {"R1", CORE, 0x0001, 1, 0},
    {"R2", CORE, 0x0002, 1, 0},          {"R3", CORE, 0x0003, 1, 0},
    {"R4", CORE, 0x0004, 1, 0},          {"R5", CORE, 0x0005, 1, 0},
    {"R6", CORE, 0x0006, 1, 0},          {"R7", CORE, 0x0007, 1, 0},
    {"R8", CORE, 0x0008, 1, 0},          {"R9", CORE, 0x0009, 1, 0},
    {"R10", CORE, 0x000A, 1, 0},         {"R11", CORE, 0x000B, 1, 0},
    {"R12", CORE, 0x000C, 1, 0},         {"R13 (SP)", CORE, 0x000D, 1, 0},
    {"R14 (LR)", CORE, 0x000E, 1, 0},    {"R15 (PC)", CORE, 0x000F, 1, 1},
    {"XPSR", CORE, 0x0800, 1, 0},        {"N", CORE, 0x0801, 1, 0},
    {"Z", CORE, 0x0802, 1, 0},           {"C", CORE, 0x0803, 1, 0},
    {"V", CORE, 0x0804, 1, 0},           {"Q", CORE, 0x0805, 1, 0},
    {"T", CORE, 0x0806, 1, 0},           {"IT", CORE, 0x0807, 0, 0},
    {"ISR", CORE, 0x0808, 1, 0},         {"", CORE, 0x0809, 0, 0},
    {"MSP", BANKED, 0x0010, 1, 0},       {"PSP", BANKED, 0x0011, 1, 0},
    {"BASEPRI", SYSTEM, 0x0020, 1, 0},   {"PRIMASK", SYSTEM, 0x0021, 1, 0},
    {"FAULTMASK", SYSTEM, 0x0022, 1, 0}, {"CONTROL", SYSTEM, 0x0023, 1, 0},
    {"MODE", INTERNAL, 0x0030, 0, 0},    {"Privilege", INTERNAL, 0x0031, 0, 0},
    {"Stack", INTERNAL, 0x0032, 0, 0},   {"States", INTERNAL, 0x0033, 0, 0},
    {"Sec", INTERNAL, 0x0034, 0, 0},
};

constexpr std::array<agdi_reg_item, REGVIEW_ITEM_COUNT> make_items() {
    std::array<agdi_reg_item, REGVIEW_ITEM_COUNT> table{};
    for (size_t i = 0; i < REGVIEW_ITEM_COUNT; ++i) {
        const ItemRow& row = item_rows[i];
        agdi_reg_item& item = table[i];
        item.one = 1;
        item.group = row.group;
        item.id = row.id;
        // Copying stops one character short of the field, and the zeroed table supplies the
        // terminator, so a long name is cut rather than left open.
        for (size_t c = 0; row.name[c] != '\0' && c + 1 < sizeof item.name; ++c)
            item.name[c] = row.name[c];
        item.is_pc = row.is_pc;
        item.changeable = row.changeable;
    }
    return table;
}

// The host keeps its changed and redraw flags in these records.
std::array<agdi_reg_item, REGVIEW_ITEM_COUNT> items = make_items();

// Byte positions of the special registers inside the combined word.
constexpr unsigned PRIMASK_SHIFT = 0;
constexpr unsigned BASEPRI_SHIFT = 8;
constexpr unsigned FAULTMASK_SHIFT = 16;
constexpr unsigned CONTROL_SHIFT = 24;

constexpr uint32_t XPSR_EXCEPTION_MASK = 0x1FF;
// The IT state is split in xPSR, over bits 26 to 25 and 15 to 10. The mask picks the bits where
// they are; they are not packed together.
constexpr uint32_t XPSR_IT_MASK = 0x0600FC00;

// Bit of each single-bit xPSR item: N, Z, C, V, Q, T.
constexpr unsigned flag_bits[6] = {31, 30, 29, 28, 27, 24};

// Nothing counts cycles on this core: the cycle items show 0.
constexpr uint64_t CYCLE_COUNT = 0;

struct RegBlock {
    uint32_t w[CORE_REG_COUNT] = {};
};

// The record every view operation starts from: zeros, then the core's cache
// (which the core copies only while halted).
RegBlock fetch_regs() {
    RegBlock regs;
    const core_ops* core = current_core();
    // With no core bound the block stays zero, so the view shows zeros instead of failing.
    if (core) core->core_read_all_regs(regs.w);
    return regs;
}

uint8_t special_byte(const RegBlock& r, unsigned shift) {
    return static_cast<uint8_t>(r.w[CORE_REG_SPECIAL] >> shift);
}

void set_special_byte(RegBlock& r, unsigned shift, uint32_t value) {
    // Replaces one byte and keeps the other three. Writing 0x140 as BASEPRI into 0x01000000 keeps
    // only 0x40 of the value and gives 0x01004000, with the CONTROL byte untouched.
    r.w[CORE_REG_SPECIAL] = (r.w[CORE_REG_SPECIAL] & ~(0xFFu << shift)) | ((value & 0xFFu) << shift);
}

void store_value(void* out, uint64_t value) {
    // Writes the lowest byte first whatever the byte order of the machine: 0x12345678 becomes 78
    // 56 34 12 followed by zeros. Copying bytes also means `out` needs no alignment.
    uint8_t bytes[REGVIEW_VALUE_SIZE];
    for (size_t i = 0; i < REGVIEW_VALUE_SIZE; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    std::memcpy(out, bytes, REGVIEW_VALUE_SIZE);
}

void hex32(char* text, uint32_t v) {
    std::snprintf(text, REGVIEW_TEXT_SIZE, "0x%08X", v);
}
void hex8(char* text, uint32_t v) {
    std::snprintf(text, REGVIEW_TEXT_SIZE, "0x%02X", v);
}
void decimal(char* text, int v) {
    std::snprintf(text, REGVIEW_TEXT_SIZE, "%d", v);
}

bool is_flag(uint32_t id) {
    return id >= REG_ID_N && id <= REG_ID_T;
}
// Call only after is_flag, since the id is turned into an index without a check. With N at 0x0801
// as in the item table, Q at 0x0805 gives index 4 and so bit 27.
unsigned flag_bit(uint32_t id) {
    return flag_bits[id - REG_ID_N];
}

// The register block word that a whole-word id names; false for the others.
bool word_of(uint32_t id, uint32_t& word) {
    // These ids serve directly as word numbers, so the register block must begin with R0 to R15 in
    // that order.
    if (id <= 0x000F)
        word = id;
    else if (id == REG_ID_MSP)
        word = CORE_REG_MSP;
    else if (id == REG_ID_PSP)
        word = CORE_REG_PSP;
    else if (id == REG_ID_PC_WRITE)
        word = CORE_REG_PC;
    else if (id == REG_ID_XPSR)
        word = CORE_REG_XPSR;
    else
        return false;
    return true;
}

// Writes the word (or part of it) that `id` names into `r`; false for ids
// that change nothing.
bool apply_set(RegBlock& r, uint32_t id, uint32_t value) {
    uint32_t word = 0;
    if (word_of(id, word)) {
        r.w[word] = value;
    } else if (id == REG_ID_BASEPRI) {
        set_special_byte(r, BASEPRI_SHIFT, value);
    } else if (id == REG_ID_PRIMASK) {
        set_special_byte(r, PRIMASK_SHIFT, value);
    } else if (id == REG_ID_FAULTMASK) {
        set_special_byte(r, FAULTMASK_SHIFT, value);
    } else if (id == REG_ID_CONTROL) {
        set_special_byte(r, CONTROL_SHIFT, value);
    } else if (is_flag(id)) {
        // A flag write replaces the flag: 0 clears it.
        uint32_t bit = 1u << flag_bit(id);
        r.w[CORE_REG_XPSR] = (r.w[CORE_REG_XPSR] & ~bit) | ((value & 1u) ? bit : 0u);
    } else if (id == REG_ID_IT) {
        // The value is expected with the IT bits already at their xPSR positions, the same form
        // regview_format gives out.
        r.w[CORE_REG_XPSR] = (r.w[CORE_REG_XPSR] & ~XPSR_IT_MASK) | (value & XPSR_IT_MASK);
    } else if (id == REG_ID_ISR) {
        // Bits outside the field are dropped from the value and kept in the register: writing
        // 0x20F to an xPSR of 0x01000003 gives 0x0100000F.
        r.w[CORE_REG_XPSR] = (r.w[CORE_REG_XPSR] & ~XPSR_EXCEPTION_MASK) | (value & XPSR_EXCEPTION_MASK);
    } else {
        return false;
    }
    return true;
}

uint32_t view_group_count() {
    return REGVIEW_GROUP_COUNT;
}
uint32_t view_item_count() {
    return REGVIEW_ITEM_COUNT;
}
const void* view_group_table() {
    return groups;
}
const void* view_item_table() {
    return items.data();
}

} // namespace

// The entries are matched to the members of regview_ops by position, so their order must follow
// that struct.
const regview_ops cortex_m_regview = {
    regview_format,  regview_set,      regview_get,     view_group_count,
    view_item_count, view_group_table, view_item_table,
};

void reset_regview_items() {
    // Rebuilding the records also drops the values, texts and flags that earlier refreshes left in
    // them.
    items = make_items();
}

// Either output may be null. The mode, privilege and stack items and unknown ids have only a text
// and leave value_out as it was. An unknown id shows "?" and still returns 1.
int regview_format(uint32_t id, void* value_out, char* text_out) {
    const RegBlock r = fetch_regs();
    const uint32_t xpsr = r.w[CORE_REG_XPSR];
    const uint8_t control = special_byte(r, CONTROL_SHIFT);
    auto store = [&](uint64_t v) {
        if (value_out) store_value(value_out, v);
    };
    char text[REGVIEW_TEXT_SIZE] = {};

    uint32_t word = 0;
    // The PC's write id has no text of its own.
    if (id != REG_ID_PC_WRITE && word_of(id, word)) {
        store(r.w[word]);
        hex32(text, r.w[word]);
    } else if (id == REG_ID_BASEPRI || id == REG_ID_CONTROL) {
        uint8_t v = special_byte(r, id == REG_ID_BASEPRI ? BASEPRI_SHIFT : CONTROL_SHIFT);
        store(v);
        hex8(text, v);
    } else if (id == REG_ID_PRIMASK || id == REG_ID_FAULTMASK) {
        uint8_t v = special_byte(r, id == REG_ID_PRIMASK ? PRIMASK_SHIFT : FAULTMASK_SHIFT);
        store(v);
        decimal(text, v);
    } else if (id == REG_ID_MODE) {
        // The low nine bits of xPSR hold the number of the active exception; zero means thread
        // mode.
        std::snprintf(text, sizeof text, "%s", (xpsr & XPSR_EXCEPTION_MASK) ? "Handler" : "Thread");
    } else if (id == REG_ID_PRIVILEGE) {
        std::snprintf(text, sizeof text, "%s", (control & 1u) ? "Unprivileged" : "Privileged");
    } else if (id == REG_ID_STACK) {
        std::snprintf(text, sizeof text, "%s", (control & 2u) ? "PSP" : "MSP");
    } else if (id == REG_ID_STATES) {
        store(CYCLE_COUNT);
        decimal(text, static_cast<int>(static_cast<uint32_t>(CYCLE_COUNT)));
    } else if (id == REG_ID_SEC) {
        double seconds = static_cast<double>(CYCLE_COUNT) * 1e-7;
        uint64_t bits;
        // The value field carries the bit pattern of the double, not a rounded integer, so a
        // reader must take these eight bytes as a double.
        std::memcpy(&bits, &seconds, sizeof bits);
        store(bits);
        std::snprintf(text, sizeof text, "%.8lf", seconds);
    } else if (is_flag(id)) {
        uint32_t v = (xpsr >> flag_bit(id)) & 1u;
        store(v);
        decimal(text, static_cast<int>(v));
    } else if (id == REG_ID_IT || id == REG_ID_ISR) {
        uint32_t v = xpsr & (id == REG_ID_IT ? XPSR_IT_MASK : XPSR_EXCEPTION_MASK);
        store(v);
        hex32(text, v);
    } else {
        text[0] = '?';
    }
    // The full buffer is copied, not just the string, so text_out must have room for
    // REGVIEW_TEXT_SIZE bytes; the zeros behind the text overwrite any older, longer one.
    if (text_out) std::memcpy(text_out, text, REGVIEW_TEXT_SIZE);
    return 1;
}

// A read, change and write of the whole block: the other registers go back as they were fetched,
// which relies on the core being halted. An id that apply_set does not accept leaves the block
// unchanged, yet it is still written, and the result is that of the write.
int regview_set(uint32_t id, uint32_t value_in) {
    RegBlock r = fetch_regs();
    apply_set(r, id, value_in);
    const core_ops* core = current_core();
    if (!core) return 0;
    return core->core_write_all_regs(r.w);
}

int regview_get(uint32_t id, uint32_t* value_out) {
    const RegBlock r = fetch_regs();
    uint32_t word = 0;
    // Only whole-word ids deliver a value. For flags, special registers and derived items
    // *value_out is left alone, though the result is still 1.
    if (word_of(id, word) && value_out) *value_out = r.w[word];
    return 1;
}

void regview_refresh(agdi_reg_item* item) {
    if (!item) return;
    uint8_t old_value[REGVIEW_VALUE_SIZE];
    // The old value must be saved first because the format call overwrites it in the record.
    std::memcpy(old_value, item->value, sizeof old_value);
    const regview_ops* view = current_regview();
    if (!view) view = &cortex_m_regview;
    view->regview_format(item->id, item->value, item->text);
    // A change marks the item, and the first refresh without a change redraws it once more to
    // remove the mark. If the record holds 5 and three refreshes read 6, 6, 6, then `changed` goes
    // 1, 0, 0 and `redraw` goes 1, 1, 0.
    if (std::memcmp(old_value, item->value, sizeof old_value) != 0) {
        item->changed = 1;
        item->redraw = 1;
    } else if (item->changed) {
        item->changed = 0;
        item->redraw = 1;
    } else {
        item->redraw = 0;
    }
}

uint32_t regview_host_set(agdi_reg_item* item, uint32_t value) {
    if (!item) return 1;
    const regview_ops* view = current_regview();
    if (!view) view = &cortex_m_regview;
    view->regview_set(item->id, value);
    return 1;
}

// The descriptor points into the view's tables, so those must outlive it. The item table must be
// writable storage despite its const pointer, because refresh writes to the records. Both
// callbacks look up the bound view when called and not `view`, so the two should be the same.
agdi_regview_desc regview_descriptor(const regview_ops& view) {
    return agdi_regview_desc{
        view.group_count(),
        view.item_count(),
        static_cast<const agdi_reg_group*>(view.group_table()),
        static_cast<agdi_reg_item*>(const_cast<void*>(view.item_table())),
        regview_refresh,
        regview_host_set,
    };
}

namespace {

// The null name ends the search in find_regview, so it must remain the last row.
constexpr regview_binding REGVIEW_TABLE[] = {
    {"Cortex-M0", &cortex_m_regview},
    {"Cortex-M3", &cortex_m_regview},
    {"Cortex-M4", &cortex_m_regview},
    {nullptr, nullptr},
};

} // namespace

const regview_ops* find_regview(const char* arch_name) {
    if (!arch_name) return nullptr;
    for (const regview_binding* b = REGVIEW_TABLE; b->arch_name; ++b) {
        // The whole name must match apart from case: "cortex-m3" finds its row, while "Cortex-M0+"
        // finds none and gives null.
        if (plat::equal_ignoring_case(b->arch_name, arch_name)) return b->ops;
    }
    return nullptr;
}

} // namespace probedrv
