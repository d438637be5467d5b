#pragma once
// Keil's flash device description, as flash algorithm files carry it in their
// "DevDscr" section, and the texts the setup dialog shows for it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace probedrv {

struct elf_file;

constexpr size_t FLASH_DEVICE_SIZE = 4256;
constexpr size_t FLASH_DEVICE_TEXT_SIZE = 128;
constexpr size_t FLASH_SECTOR_RUNS = 512;
// A sector run whose size or offset holds this value ends the list.
constexpr uint32_t FLASH_SECTOR_END = 0xFFFFFFFF;

// Device type values.
constexpr uint16_t FLASH_TYPE_UNKNOWN = 0;
constexpr uint16_t FLASH_TYPE_ONCHIP = 1;
constexpr uint16_t FLASH_TYPE_EXT8BIT = 2;
constexpr uint16_t FLASH_TYPE_EXT16BIT = 3;
constexpr uint16_t FLASH_TYPE_EXT32BIT = 4;
constexpr uint16_t FLASH_TYPE_EXTSPI = 5;

// Sectors of `sector_size` bytes start at device_address + sector_offset and
// repeat up to the next run's offset (after the last run: to the device end).
struct flash_sector {
    uint32_t sector_size;
    uint32_t sector_offset;
};

// Byte for byte the record of the file (little-endian, 4256 bytes).
struct flash_device {
    uint16_t version;
    char device_text[FLASH_DEVICE_TEXT_SIZE];
    uint16_t device_type;
    uint32_t device_address;
    uint32_t device_size;
    uint32_t page_size;
    uint32_t reserved;
    uint8_t erased_value;
    uint8_t padding[3];
    uint32_t program_timeout;
    uint32_t erase_timeout;
    flash_sector sectors[FLASH_SECTOR_RUNS];
};

static_assert(sizeof(flash_device) == FLASH_DEVICE_SIZE);
static_assert(offsetof(flash_device, device_type) == 130);
static_assert(offsetof(flash_device, device_address) == 132);
static_assert(offsetof(flash_device, erased_value) == 148);
static_assert(offsetof(flash_device, program_timeout) == 152);
static_assert(offsetof(flash_device, sectors) == 160);

// Reads the description of the flash algorithm file at `path` into `dst`.
// Returns 1 on success; on failure records "Failed to open flash driver file"
// or "Failed to parse flash driver file", returns 0 and leaves `dst` as it was.
// A section shorter than the record is taken when it holds at least the
// record's head (up to the sector runs); the runs it lacks read as end markers.
// The device text is always zero-terminated within its field.
int flash_read_description(flash_device* dst, const char* path);
// The same over a file already open: records only "Failed to parse flash
// driver file".
int flash_read_description(flash_device* dst, elf_file& elf);
// The same rule for a "DevDscr" section already read: false when it lacks the
// record's head, `out` untouched.
bool flash_description_from_section(const std::vector<uint8_t>& section, flash_device& out);

// Display text of a device type: "Unknown", "On-chip Flash Memory", ...;
// values without a text of their own show as "Unknown".
const char* flash_device_type_text(uint16_t device_type);

// Size text: "%dMB" from 1 MB up, "%dB" below 1 KB, else "%dKB"; whole units
// rounded down.
std::string flash_size_text(uint32_t device_size);

} // namespace probedrv
