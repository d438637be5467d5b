#pragma once
// The register view handed to the host: one plain struct of function pointers
// in fixed slot order, chosen through the register-view registry table.
#include <cstddef>
#include <cstdint>

namespace probedrv {

// Size of the value text a format operation writes, terminator included.
constexpr size_t REGVIEW_TEXT_SIZE = 32;
// Size of the value a format operation writes (up to 64 bits, little-endian;
// it may sit unaligned inside the host's item record).
constexpr size_t REGVIEW_VALUE_SIZE = 8;

struct regview_ops {
    // 0: writes the item's value (REGVIEW_VALUE_SIZE bytes, only for items
    // that have one) and its text (REGVIEW_TEXT_SIZE bytes).
    int (*regview_format)(uint32_t id, void* value_out, char* text_out);
    // 1: changes one item and writes the registers back.
    int (*regview_set)(uint32_t id, uint32_t value_in);
    // 2: reads one item; leaves `value_out` alone for ids without a value.
    int (*regview_get)(uint32_t id, uint32_t* value_out);
    // 3, 4
    uint32_t (*group_count)();
    uint32_t (*item_count)();
    // 5, 6: addresses of the host's packed group and item tables.
    const void* (*group_table)();
    const void* (*item_table)();
};

static_assert(sizeof(regview_ops) == 7 * sizeof(void (*)()));

} // namespace probedrv
