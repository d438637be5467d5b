#pragma once
#include <cstddef>
#include <cstdint>
namespace probedrv {
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t length);
}
