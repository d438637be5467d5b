#pragma once
// The read cache of target memory: an ordered list of ranges covering the
// whole 32-bit address space, where a cached range is exactly one 512-byte
// block aligned to 512 holding a copy of target memory. The list is not
// locked: the host reads and writes memory from one thread while the core is
// halted. Used by the attribute layer of mem_access; fetches through mem_raw.
#include <cstdint>

namespace probedrv {

// Size and alignment of a cached block.
constexpr uint32_t CACHE_BLOCK_SIZE = 512;

// Copies [address, address + length) out of the cache, fetching the missing
// blocks of the range (zeros for a block outside readable memory) with one
// block read each, as many an exchange as read_batch_bytes allows. 0 when an
// exchange failed: its blocks and the range's later ones stay uncached, those
// of earlier exchanges are kept. The range must not wrap past 0xFFFFFFFF and
// length must not be 0.
int cache_read(uint32_t address, uint8_t* destination, uint32_t length);
// Updates the cached copies of the bytes [address, address + length).
void cache_update(uint32_t address, const uint8_t* source, uint32_t length);
// Frees the blocks holding any byte of [address, address + length).
void cache_drop_range(uint32_t address, uint32_t length);

// At every halt: keeps only blocks of read-only code memory, and those only
// when `cache_code` is 0; frees every other block.
void cache_trim(uint32_t cache_code);
// Frees every cached block. For whoever changes target memory behind the
// cache (flash erase and download); connecting does it too.
void cache_drop_all();

// A count that every call above that may follow a change of target memory
// raises (a write, a halt after the core ran, a drop): a result read off
// the target holds while the count is what it was then.
uint64_t cache_epoch();

} // namespace probedrv
