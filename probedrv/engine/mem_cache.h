#pragma once
// The read cache of target memory: an ordered list of ranges covering the
// whole 32-bit address space, where a cached range is exactly one 512-byte
// block aligned to 512 holding a copy of target memory. The list is not
// locked: the host reads and writes memory from one thread while the core is
// halted. Used by the attribute layer of mem_access.
#include <cstdint>

// Copies [address, address + length) out of the cache, fetching every
// missing block with one raw read (zeros for a block outside readable
// memory). 0 when a fetch failed (that block stays uncached). The range must
// not wrap past 0xFFFFFFFF and length must not be 0.
int cache_read(uint32_t address, uint8_t* destination, uint32_t length);
// Updates the cached copies of the bytes [address, address + length).
void cache_update(uint32_t address, const uint8_t* source, uint32_t length);
// Frees the blocks holding any byte of [address, address + length).
void cache_drop_range(uint32_t address, uint32_t length);
