/*
 * Turns the DevDscr section of an ELF file into a flash_device record and formats device types and
 * sizes for display. The path overload opens the file and hands it to the elf_file overload, which
 * reads the section and lets flash_description_from_section check and fill the record. The record
 * is built in locals and copied out only after success, so a failed read leaves no half-filled
 * result.
 */
#include "probedrv/flash/flash_device.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

#include "probedrv/base/errors.h"
#include "probedrv/flash/elf_file.h"

namespace probedrv {

static_assert(std::endian::native == std::endian::little,
              "the record is copied byte for byte from a little-endian file");

namespace {

struct device_type_row {
    uint16_t type;
    const char* text;
};

// The first row doubles as the fallback of flash_device_type_text, so Unknown must stay at index
// 0.
constexpr device_type_row DEVICE_TYPE_TEXTS[] = {
    {FLASH_TYPE_UNKNOWN, "Unknown"},
    {FLASH_TYPE_ONCHIP, "On-chip Flash Memory"},
    {FLASH_TYPE_EXT8BIT, "External Flash Device 8-bit"},
    {FLASH_TYPE_EXT16BIT, "External Flash Device 16-bit"},
    {FLASH_TYPE_EXT32BIT, "External Flash Device 32-bit"},
    {FLASH_TYPE_EXTSPI, "External Flash Device SPI"},
};

constexpr size_t DESCRIPTION_HEAD_SIZE = offsetof(flash_device, sectors);

} // namespace

int flash_read_description(flash_device* dst, const char* path) {
    elf_file elf;
    if (!path || !elf_open(elf, path)) {
        record_error(ERR_FLASH_FILE_OPEN);
        return 0;
    }
    return flash_read_description(dst, elf);
}

int flash_read_description(flash_device* dst, elf_file& elf) {
    std::vector<uint8_t> section;
    elf32_section_header header;
    flash_device description;
    if (!elf_read_section(elf, "DevDscr", section, header) ||
        !flash_description_from_section(section, description)) {
        record_error(ERR_FLASH_FILE_PARSE);
        return 0;
    }
    if (!dst) return 0;
    *dst = description;
    return 1;
}

bool flash_description_from_section(const std::vector<uint8_t>& section, flash_device& out) {
    if (section.size() < DESCRIPTION_HEAD_SIZE) return false;
    // Sector runs a short section lacks read as end markers, so the list
    // always ends within the record.
    flash_device description;
    std::memset(&description, 0xFF, sizeof description);
    // A 168-byte section fills the 160-byte head and one sector run; the other 511 runs keep 0xFF
    // in every byte, which equals FLASH_SECTOR_END. Bytes past the record's size are ignored.
    std::memcpy(&description, section.data(), std::min(section.size(), sizeof description));
    // A text that fills all 128 bytes loses its last character to the terminator.
    if (!std::memchr(description.device_text, 0, FLASH_DEVICE_TEXT_SIZE))
        description.device_text[FLASH_DEVICE_TEXT_SIZE - 1] = '\0';
    out = description;
    return true;
}

const char* flash_device_type_text(uint16_t device_type) {
    for (const device_type_row& row : DEVICE_TYPE_TEXTS) {
        if (row.type == device_type) return row.text;
    }
    return DEVICE_TYPE_TEXTS[0].text;
}

std::string flash_size_text(uint32_t device_size) {
    char text[16];
    // The shifts drop the remainder: 0x180000 shows as 1MB and 1536 as 1KB. The largest size gives
    // 4095MB, which fits the buffer.
    if (device_size >= 0x100000)
        std::snprintf(text, sizeof text, "%uMB", static_cast<unsigned>(device_size >> 20));
    else if (device_size < 1024)
        std::snprintf(text, sizeof text, "%uB", static_cast<unsigned>(device_size));
    else
        std::snprintf(text, sizeof text, "%uKB", static_cast<unsigned>(device_size >> 10));
    return text;
}

} // namespace probedrv
