#pragma once
// The raw block layer of target memory (slots 8 and 9 of core_ops), below the
// read cache and the attribute layer (mem_access.h): block commands of at most
// MEM_BLOCK_MAX bytes, no state check, no memory map, no cache, no error
// recorded. The flash loader queues through it too.
//
// A range whose last byte would lie past 0xFFFFFFFF is refused: result 0,
// nothing sent. A range may end exactly at 0xFFFFFFFF.
#include <cstdint>

namespace probedrv {

struct cmdset_desc;

// Largest data length the engine puts into one block command.
constexpr uint32_t MEM_BLOCK_MAX = 1024;
// Answer bytes the raw read lets accumulate before it collects them: up to
// three block reads go out in one exchange.
constexpr uint32_t MEM_READ_BATCH = 2048;

// The last byte of a non-empty range lies at or below 0xFFFFFFFF: the address
// arithmetic of the block commands and of the cache walk would wrap otherwise.
bool range_fits(uint32_t address, uint32_t length);

// 1 done, 0 a flush or receive failed (a read may have filled part of the
// buffer) or the range is refused. Under target_lock.
int core_write_mem_raw(uint32_t address, const uint8_t* source, uint32_t length);
int core_read_mem_raw(uint32_t address, uint8_t* destination, uint32_t length);

// Queues the block writes of `length` bytes through `cs`, flushing only when
// the command queue lacks room; the caller flushes the rest. False when the
// range is refused or a flush failed.
bool queue_block_writes(const cmdset_desc& cs, uint32_t address, const uint8_t* source,
                        uint32_t length);

} // namespace probedrv
