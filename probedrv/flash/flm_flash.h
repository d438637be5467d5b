#pragma once
// Erase, program and verify through the loaded flash algorithm (flash_ops
// slots 4 to 8), and the FLM flash driver's operation table. Every operation
// takes a progress sink that may be null. A failure inside an operation ends
// the progress display with abort and leaves the algorithm initialised.
//
// Erasing and programming change flash behind the engine's read cache, so
// each of them drops the cache afterwards.
//
// Which algorithm erases and programs which part of the host's image (the
// download flow) is decided above, in host/download_flow.cpp, where the
// host's image blocks are.
#include <cstdint>

#include "probedrv/base/flash_ops.h"
#include "probedrv/flash/target_check.h"

namespace probedrv {

constexpr const char* PROGRESS_ERASE = "Erase";
constexpr const char* PROGRESS_ERASE_CHIP = "Erase Full Chip...";
constexpr const char* PROGRESS_PROGRAM = "Program";
constexpr const char* PROGRESS_VERIFY = "Verify";
// A job of no work: its total is the bytes of the sectors an erase found
// holding the image already (neither erased nor programmed).
constexpr const char* PROGRESS_UNCHANGED = "Unchanged";

// Every erase ends with a blank check of what it erased, on the target: flash
// that still holds data fails the erase with "Flash not blank after the
// erase" naming the first such sector. A failed call of the algorithm names
// its function and address in the message.
//
// Erases the sectors whose flag is non-zero (flags beyond the device's last
// sector select nothing).
int flash_erase_sectors(const uint32_t* flags, uint32_t count, const flash_progress* progress);
// Erases every sector holding a byte of [start, start + size), whatever its
// index.
int flash_erase_range(uint32_t start, uint32_t size, const flash_progress* progress);
// "EraseChip", or every sector through "EraseSector" when the algorithm has none.
int flash_erase_chip(const flash_progress* progress);
// Programs `length` bytes page by page through the page buffer. A range that
// starts or ends inside a word is widened to whole words with the bytes the
// chip holds there; pages then start at the widened address.
int flash_program(uint32_t address, const uint8_t* data, uint32_t length,
                  const flash_progress* progress);
// Compares the range page by page: by hashes and word sums computed on the
// target when an algorithm is loaded and the RAM above it holds the routine
// (a page whose check differs is read back to be sure), otherwise by reading
// it back.
// Records "Verify fails" on the first difference and "USB communication
// failed" when a read fails.
int flash_verify(uint32_t address, const uint8_t* data, uint32_t length,
                 const flash_progress* progress);

// What one download may leave alone. The erase and download commands of a
// download note the sectors that already hold the image (never erased, never
// programmed); sectors erased since the last forget are noted by the erase
// operations themselves, so a page of erased bytes in them is not programmed.
// Pages left alone still move the progress display.
void flash_note_unchanged(uint32_t start, uint32_t size);
// A sector found blank: not erased, and its pages of erased bytes are not
// programmed.
void flash_note_erased(uint32_t start, uint32_t size);
void flash_forget_skips();
// The plain flow (flm_flash_testing.h): each algorithm call in exchanges of
// its own, one page buffer, read-back verify, nothing left alone.
bool flash_sequential_flow();
// True when [start, start + size) lies in one span noted unchanged.
bool flash_span_unchanged(uint32_t start, uint32_t size);

// The check `kind` of each range (target_check.h: results in its layout, for
// all ranges together), computed on the target by a routine placed in the
// RAM of the loaded algorithm's page buffers (the core must be halted), in
// as many calls as that RAM needs. Only the algorithm's layout is used: its
// call stub is written again with the routine. 1 when done; 0 on failure,
// with the error recorded; -1 when no algorithm is loaded, the core is not
// halted or its RAM cannot hold the routine (nothing sent).
int flash_target_check(target_check kind, uint32_t erased, const uint32_t* starts,
                       const uint32_t* lengths, uint32_t count, uint32_t* results);
// flash_target_check of target_check::plan (target_plan_ranges), its
// results in that layout for all ranges together.
int flash_target_plan(uint32_t erased, const uint32_t* starts, const uint32_t* lengths,
                      const uint32_t* expected, uint32_t count, uint32_t* results);
// The table bound in the flash registry.
extern const flash_ops FLM_FLASH_OPS;

} // namespace probedrv
