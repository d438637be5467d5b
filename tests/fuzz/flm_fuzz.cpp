// Flash algorithm files: the ELF reader over the file's bytes, the flash
// device description in "DevDscr", the footprint of a load (sections, symbols,
// RAM layout) and the sector arithmetic over the description.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "probedrv/flash/elf_file.h"
#include "probedrv/flash/flash_device.h"
#include "probedrv/flash/flash_loader.h"

using namespace probedrv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    elf_file elf;
    if (!elf_open_bytes(elf, data, size)) return 0;
    flash_device device;
    if (flash_read_description(&device, elf)) {
        flash_device_type_text(device.device_type);
        flash_size_text(device.device_size);
        const uint32_t count = sector_count(device);
        // Both ends of the list and a little beyond.
        for (uint32_t i : {0u, 1u, count / 2, count - 1, count, count + 1}) {
            sector_start(device, i);
            sector_size(device, i);
        }
    }
    algo_footprint footprint;
    algo_read_footprint(elf, footprint);
    for (const char* name : {"PrgCode", "PrgData", "DevDscr", ".symtab", ".strtab"})
        for (const elf32_section_header& h : elf_sections_named(elf, name)) {
            std::vector<uint8_t> bytes;
            elf_read_section_bytes(elf, h, bytes);
        }
    elf32_symbol symbol;
    elf_find_symbol(elf, "Init", symbol);
    elf_close(elf);
    return 0;
}
