/*
 * Holds one static attribute table, zero until fill_memory_attributes runs; callers receive the
 * table itself, so what they write stays in it.
 */
#include "probedrv/host/memory_attributes.h"
#include "probedrv/host/memory_attributes_testing.h"

#include <algorithm>
#include <iterator>

namespace probedrv {

namespace {

uint32_t g_table[MEM_ATTR_ENTRIES];

} // namespace

void fill_memory_attributes() {
    std::fill(std::begin(g_table), std::end(g_table), MEM_ATTR_DEFAULT);
}

uint32_t* memory_attribute_table() {
    return g_table;
}

void reset_memory_attributes() {
    std::fill(std::begin(g_table), std::end(g_table), 0u);
}

} // namespace probedrv
