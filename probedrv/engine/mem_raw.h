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
// An exchange's answers must be back well within the adapter's read time-out
// (5 s) at any clock: one exchange of reads moves at most what the SWD clock
// moves in this time, counting 46 clocks a word.
constexpr uint32_t READ_EXCHANGE_MS = 1000;
constexpr uint32_t SWD_CLOCKS_PER_WORD = 46;

// The last byte of a non-empty range lies at or below 0xFFFFFFFF: the address
// arithmetic of the block commands and of the cache walk would wrap otherwise.
bool range_fits(uint32_t address, uint32_t length);

// 1 done, 0 a flush or receive failed (a read may have filled part of the
// buffer) or the range is refused. Under target_lock.
int core_write_mem_raw(uint32_t address, const uint8_t* source, uint32_t length);
int core_read_mem_raw(uint32_t address, uint8_t* destination, uint32_t length);

// Answer bytes one exchange of block reads of `piece` bytes collects: a
// multiple of `piece` within exchange_answer_room() and within
// READ_EXCHANGE_MS at the clock of the settings (none set, or 0: no time
// bound), but at least one piece.
uint32_t read_batch_bytes(uint32_t piece);
// Reads with one block command per `piece` bytes (the last may be shorter;
// 0 < piece <= MEM_BLOCK_MAX), collecting the answers whenever the next
// command would pass read_batch_bytes(piece). core_read_mem_raw reads with
// pieces of MEM_BLOCK_MAX. Results as core_read_mem_raw.
int read_mem_pieces(uint32_t address, uint8_t* destination, uint32_t length, uint32_t piece);

// Queues the block writes of `length` bytes through `cs`, flushing only when
// the command queue lacks room; the caller flushes the rest. False when the
// range is refused or a flush failed.
bool queue_block_writes(const cmdset_desc& cs, uint32_t address, const uint8_t* source,
                        uint32_t length);

} // namespace probedrv
