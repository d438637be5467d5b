#pragma once
// Target memory access: the raw block layer and the attribute layer with its
// read cache (slots 8-11 of core_ops).
//
// A range whose last byte would lie past 0xFFFFFFFF is refused by all four
// operations: result 0, nothing sent (a refused read fills the caller's
// buffer with zeros in the attribute layer). A range may end exactly at
// 0xFFFFFFFF.
#include <cstdint>
#include <vector>

// Largest data length the engine puts into one block command.
constexpr uint32_t MEM_BLOCK_MAX = 1024;
// Answer bytes the raw read lets accumulate before it collects them: up to
// three block reads go out in one exchange.
constexpr uint32_t MEM_READ_BATCH = 2048;
// Size and alignment of a cached block.
constexpr uint32_t CACHE_BLOCK_SIZE = 512;

// Raw layer: no state check, no memory map, no cache, no error recorded.
// 1 done, 0 a flush or receive failed (a read may have filled part of the
// buffer) or the range is refused.
int core_write_mem_raw(uint32_t address, const uint8_t* source, uint32_t length);
int core_read_mem_raw(uint32_t address, uint8_t* destination, uint32_t length);

// Attribute layer: 0 when the core is not connected. The memory map decides
// by the attributes of the first byte's block:
// - read: unreadable memory gives zeros and 0 without probe traffic; an extra
//   block is read raw and gives 0; otherwise the bytes come through the cache
//   and the result is 1.
// - write: unwritable memory is left alone (0); an extra block or unreadable
//   memory is written raw; otherwise the cached copies are updated and the
//   bytes written through.
// A failed exchange ends the session (core_link_lost).
int core_read_mem(uint32_t address, uint8_t* destination, uint32_t length);
int core_write_mem(uint32_t address, const uint8_t* source, uint32_t length);

// At every halt: keeps only blocks of read-only code memory, and those only
// when `cache_code` is 0; frees every other block.
void cache_trim(uint32_t cache_code);
// Frees every cached block. For whoever changes target memory behind the
// cache (flash erase and download); connecting does it too.
void cache_drop_all();

// One record of the cache list as tests see it.
struct cache_range_view {
    uint32_t last;
    bool cached;
};
std::vector<cache_range_view> mem_cache_view();
// A copy of the cached block that starts at `block` (aligned), or empty.
std::vector<uint8_t> mem_cache_block(uint32_t block);
// Empties the list (tests).
void reset_mem_cache();
