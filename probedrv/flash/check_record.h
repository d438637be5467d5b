#pragma once
// What the checks on the target found of flash ranges (their hash and word
// sums), and what the flash module placed in RAM, kept while nothing can
// have changed them: the count of the read
// cache (cache_epoch) moves with every write, halt and drop, and the flash
// module's own work keeps its records in step where it leaves flash alone
// (drop_cache_keeping_checks) and forgets those of the flash it erases or
// programs. A verify that finds a range recorded takes the record for what
// the chip holds instead of asking the target again.
#include <cstdint>

#include "probedrv/base/range_check.h"

namespace probedrv {

// The chip holds, at [start, start + length), bytes of this check.
void record_check(uint32_t start, uint32_t length, const range_check& found);
// The record that begins at `start`, when one holds still: its length and
// check.
bool recorded_check(uint32_t start, uint32_t& length, range_check& found);
// The start of the first record that holds still and begins after `address`
// (0x100000000 when there is none).
uint64_t next_recorded_start(uint32_t address);
// Flash [start, start + length) changes: its records go.
void forget_checks(uint32_t start, uint64_t length);
void forget_all_checks();

// The flash module's own code in target RAM (a loaded algorithm's stub and
// code, the check routine), kept on record the same way: [start, start +
// length) holds bytes of CRC `crc` that it placed there. A record replaces
// those it overlaps.
void record_resident(uint32_t start, uint32_t length, uint32_t crc);
// A record holds still, for exactly these bytes.
bool resident(uint32_t start, uint32_t length, uint32_t crc);
// RAM [start, start + length) is written with something else: its records go.
void forget_resident(uint32_t start, uint64_t length);

// Forgets the code on record too: a fresh start (the flash module's test
// reset).
void forget_all_records();

// cache_drop_all for work on the target that changes RAM only (a loaded
// algorithm, a check's routine): the records stay.
void drop_cache_keeping_checks();

} // namespace probedrv
