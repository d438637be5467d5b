#pragma once
// Target memory as the host reads and writes it (slots 10 and 11 of
// core_ops): the attribute layer over the read cache (mem_cache.h) and the
// raw block layer (mem_raw.h).
//
// A range whose last byte would lie past 0xFFFFFFFF is refused: result 0,
// nothing sent, a refused read fills the caller's buffer with zeros.
#include <cstdint>

namespace probedrv {

// 0 when the core is not connected. The memory map decides by the attributes
// of the first byte's block:
// - read: unreadable memory gives zeros and 0 without probe traffic; an extra
//   block is read raw and gives 0; while the core runs, everything but
//   read-only code with code caching on is read raw; otherwise the bytes come
//   through the cache. The result is 1 for those last two.
// - write: unwritable memory is left alone (0); an extra block or unreadable
//   memory is written raw; otherwise the cached copies are updated and the
//   bytes written through. Saved instructions of RAM breakpoints follow.
// A failed exchange ends the session (core_link_lost).
int core_read_mem(uint32_t address, uint8_t* destination, uint32_t length);
int core_write_mem(uint32_t address, const uint8_t* source, uint32_t length);

} // namespace probedrv
