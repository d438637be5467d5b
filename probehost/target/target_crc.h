#pragma once
// The CRC of target memory as GDB's qCRC asks for it (CRC-32, polynomial
// 0x04C11DB7, most significant bit first, from 0xFFFFFFFF, no final
// inversion), computed by a small routine that runs on the core: GDB's
// compare-sections then costs a routine's run instead of reading the whole
// image back. The routine and its table go to the start of RAM; that RAM and
// the core's registers are put back afterwards.
#include <cstdint>
#include <string>

#include "probehost/target/target.h"

namespace probehost {

// GDB's CRC of `length` bytes from `crc` on.
uint32_t gdb_crc32(const uint8_t* data, size_t length, uint32_t crc = 0xFFFFFFFF);

// The CRC of [address, address + length) of the halted core's memory:
// computed on the core, or read back and computed here for short ranges and
// ranges that overlap the routine's RAM. False with a message in `error`
// when the memory cannot be read, the routine faulted or did not finish
// within its time limit, or the driver failed.
bool target_crc32(Target& target, uint32_t address, uint32_t length, uint32_t& crc,
                  std::string& error);

} // namespace probehost
