#pragma once
// The read cache as tests see it.
#include <cstdint>
#include <vector>

namespace probedrv {

// One record of the cache list.
struct cache_range_view {
    uint32_t last;
    bool cached;
};
std::vector<cache_range_view> mem_cache_view();
// A copy of the cached block that starts at `block` (aligned), or empty.
std::vector<uint8_t> mem_cache_block(uint32_t block);
// Empties the list.
void reset_mem_cache();

} // namespace probedrv
