/*
 * Sizes the target RAM needed and computes CRCs of ranges.
 */
#pragma once
#include <cstdint>
namespace probedrv {
uint32_t target_crc_space(uint32_t count);
int target_crc_ranges(uint32_t work, const uint32_t* starts, const uint32_t* lengths, uint32_t count, uint32_t* crcs);
}
