#pragma once
// The attribute table the host asks for with AG_MemAtt.
#include <cstddef>
#include <cstdint>

namespace probedrv {

constexpr size_t MEM_ATTR_ENTRIES = 0x2800;
constexpr uint32_t MEM_ATTR_DEFAULT = 0x80000007;

// Sets every entry to MEM_ATTR_DEFAULT.
void fill_memory_attributes();
uint32_t* memory_attribute_table();

} // namespace probedrv
