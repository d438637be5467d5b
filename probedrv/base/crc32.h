#pragma once
// CRC-32 as zlib's crc32 (reflected polynomial 0xEDB88320, initial value and
// final xor 0xFFFFFFFF): the checks of the flash journal's files and of the
// code the flash module leaves in target RAM.
#include <cstddef>
#include <cstdint>

namespace probedrv {

// The CRC of the bytes `crc` stands for followed by `length` bytes of `data`;
// 0 stands for no bytes. So crc32_update(crc32_update(0, a, m), b, n) is the
// CRC of a and b back to back. `data` may be null when `length` is 0.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t length);

} // namespace probedrv
