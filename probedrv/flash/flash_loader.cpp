#include "probedrv/flash/flash_loader.h"
#include "probedrv/flash/flash_loader_testing.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "platform/lock.h"
#include "probedrv/config/device_desc.h"
#include "probedrv/engine/armv7m_regs.h"
#include "probedrv/engine/cmdset.h"
#include "probedrv/engine/context.h"
#include "probedrv/engine/core_link.h"
#include "probedrv/base/crc32.h"
#include "probedrv/base/errors.h"
#include "probedrv/base/fixed_text.h"
#include "probedrv/engine/mem_cache.h"
#include "probedrv/engine/mem_raw.h"
#include "probedrv/engine/transport.h"
#include "probedrv/flash/check_record.h"
#include "probedrv/flash/elf_file.h"
#include "probedrv/flash/target_check.h"

namespace probedrv {

static_assert(sizeof(flash_module_state::path) == PATH_TEXT_SIZE);

// Thumb halfwords, little-endian: bkpt #0; mov r0, r0; push {r4, lr}; mov r4, r0;
// mov r0, r1; mov r1, r2; mov r2, r3; blx r4; mov r4, r0; bl <bkpt>; mov r0, r4;
// pop {r4, pc}; filler.
const uint8_t exec_stub[EXEC_STUB_SIZE] = {
    0x00, 0xBE, 0x00, 0x00, 0x10, 0xB5, 0x04, 0x46, 0x08, 0x46, 0x11, 0x46, 0x1A, 0x46, 0xA0, 0x47,
    0x04, 0x46, 0xFF, 0xF7, 0xF5, 0xFF, 0x20, 0x46, 0x10, 0xBD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

namespace {

struct function_row {
    uint32_t kind;
    const char* name;
};

constexpr function_row FUNCTION_TABLE[ALGO_FUNCTION_COUNT] = {
    {ALGO_EXEC, "ExecFunction"},
    {ALGO_INIT, "Init"},
    {ALGO_UNINIT, "UnInit"},
    {ALGO_ERASE_CHIP, "EraseChip"},
    {ALGO_ERASE_SECTOR, "EraseSector"},
    {ALGO_PROGRAM_PAGE, "ProgramPage"},
    {ALGO_VERIFY, "Verify"},
    {ALGO_WRITE_PROTECTED, "WriteProtected"},
};

flash_module_state g_flash;

void reset_functions() {
    for (uint32_t i = 0; i < ALGO_FUNCTION_COUNT; ++i)
        g_flash.functions[i] = {FUNCTION_TABLE[i].kind, FUNCTION_TABLE[i].name, ALGO_ABSENT};
}

bool queue_memory(uint32_t address, const std::vector<uint8_t>& bytes) {
    return queue_block_writes(*g_flash.cmdset, address, bytes.data(),
                              static_cast<uint32_t>(bytes.size()));
}

bool queue_core_register(uint32_t selector, uint32_t value) {
    return queue_register_write(*g_flash.cmdset, selector, value);
}

// One section bound for target RAM: its bytes, or as many zeros for a
// section that takes no room in the file.
struct algo_section {
    elf32_section_header header{};
    std::vector<uint8_t> bytes;
};

// The parts of an algorithm file that go to the target.
struct algo_image {
    std::vector<uint8_t> code;
    // Every "PrgData" section, in file order: vendor linkers emit the
    // initialised data and the zero-initialised data as two sections of that
    // name, the second taking no room in the file.
    std::vector<algo_section> data;
    algo_section data_1;
    bool has_data_1 = false;
    flash_device description;
};

bool read_loaded_section(elf_file& elf, const elf32_section_header& header, algo_section& out) {
    out.header = header;
    if (header.type != ELF_SECTION_NOBITS) return elf_read_section_bytes(elf, header, out.bytes);
    // Its file offset is often that of the next section: never read it.
    try {
        out.bytes.assign(header.size, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// False when a section the file lists cannot be read: nothing is left out.
bool read_image(elf_file& elf, algo_image& image) {
    elf32_section_header code_header, dscr_header;
    std::vector<uint8_t> dscr;
    if (!elf_read_section(elf, "PrgCode", image.code, code_header) ||
        !elf_read_section(elf, "DevDscr", dscr, dscr_header) ||
        !flash_description_from_section(dscr, image.description))
        return false;
    for (const elf32_section_header& h : elf_sections_named(elf, "PrgData")) {
        image.data.emplace_back();
        if (!read_loaded_section(elf, h, image.data.back())) return false;
    }
    const std::vector<elf32_section_header> data_1 = elf_sections_named(elf, "PrgData_1");
    if (!data_1.empty()) {
        image.has_data_1 = true;
        if (!read_loaded_section(elf, data_1.back(), image.data_1)) return false;
    }
    return true;
}

// Where things go in RAM.
struct ram_layout {
    uint32_t code;
    std::vector<uint32_t> data; // one address per "PrgData" section
    uint32_t data_1;
    uint32_t static_base; // r9: the first "PrgData" section
    uint32_t end;         // of everything loaded, zero-initialised data included
    uint32_t page_buffer, stack_top;
    uint64_t ram_needed; // from the RAM start through the stack top word
};

enum class layout_result { ok, bad_file, does_not_fit };

// Code at RAM start + 32; each "PrgData" section at its own address from
// there; "PrgData_1" right after them; the page buffer above all of it.
layout_result plan_layout(uint32_t ram_start, uint32_t ram_size, const algo_image& image,
                          ram_layout& out) {
    const uint64_t ram_end = uint64_t{ram_start} + ram_size;
    const uint64_t code = uint64_t{ram_start} + EXEC_STUB_SIZE;
    uint64_t end = code + image.code.size();
    out.data.clear();
    for (const algo_section& d : image.data) {
        const uint64_t at = code + d.header.address;
        // Data placed over the code would overwrite it.
        if (d.header.size != 0 && d.header.address < image.code.size())
            return layout_result::bad_file;
        out.data.push_back(static_cast<uint32_t>(at));
        end = std::max(end, at + d.bytes.size());
    }
    const uint64_t data_1 = end;
    if (image.has_data_1) end += image.data_1.bytes.size();
    const uint64_t page_buffer = (end / PAGE_BUFFER_ALIGN + 1) * PAGE_BUFFER_ALIGN;
    const uint32_t page_size = image.description.page_size;
    out.code = static_cast<uint32_t>(code);
    out.data_1 = static_cast<uint32_t>(data_1);
    out.static_base = out.data.empty() ? 0 : out.data.front();
    out.end = static_cast<uint32_t>(end);
    out.page_buffer = static_cast<uint32_t>(page_buffer);
    out.stack_top = static_cast<uint32_t>(ram_end - 4);
    if (page_size == 0) return layout_result::does_not_fit;
    out.ram_needed = page_buffer + page_size + ALGO_STACK_RESERVE + 4 - ram_start;
    if (ram_size < 4 || out.ram_needed > ram_size) return layout_result::does_not_fit;
    return layout_result::ok;
}

// The sectors of a description, in runs of equal size.
struct sector_segment {
    uint64_t offset;
    uint32_t size;
    uint64_t count;
};

// Calls `visit(segment, first_index)` for each non-empty segment; returns
// the offset reached after the last sector.
template <typename Visit> uint64_t walk_sectors(const flash_device& d, Visit visit) {
    uint32_t runs[FLASH_SECTOR_RUNS];
    uint32_t run_count = 0;
    for (uint32_t i = 0; i < FLASH_SECTOR_RUNS; ++i) {
        const flash_sector& s = d.sectors[i];
        if (s.sector_size == FLASH_SECTOR_END || s.sector_offset == FLASH_SECTOR_END) break;
        if (s.sector_size != 0) runs[run_count++] = i;
    }
    if (run_count == 0) return 0;
    uint64_t offset = d.sectors[runs[0]].sector_offset;
    uint64_t index = 0;
    for (uint32_t k = 0; k < run_count; ++k) {
        const uint32_t size = d.sectors[runs[k]].sector_size;
        uint64_t boundary =
            k + 1 < run_count ? d.sectors[runs[k + 1]].sector_offset : d.device_size;
        boundary = std::min<uint64_t>(boundary, d.device_size);
        if (offset >= boundary) continue;
        const uint64_t count = (boundary - offset + size - 1) / size;
        if (!visit(sector_segment{offset, size, count}, index)) return offset;
        offset += count * size;
        index += count;
    }
    return offset;
}

uint32_t last_run_size(const flash_device& d) {
    uint32_t size = 0;
    for (uint32_t i = 0; i < FLASH_SECTOR_RUNS; ++i) {
        const flash_sector& s = d.sectors[i];
        if (s.sector_size == FLASH_SECTOR_END || s.sector_offset == FLASH_SECTOR_END) break;
        if (s.sector_size != 0) size = s.sector_size;
    }
    return size;
}

// The chain stub and the page buffers behind it, each only where it fits
// below the stack reserve.
void place_extras(uint32_t page_buffer, uint32_t page_size, uint32_t stack_top) {
    const uint64_t free_end = uint64_t{stack_top} - ALGO_STACK_RESERVE;
    const uint64_t chain = (uint64_t{page_buffer} + page_size + 3) / 4 * 4;
    g_flash.free_ram_end = static_cast<uint32_t>(free_end);
    g_flash.chain_stub_address =
        chain + CHAIN_STUB_ROOM <= free_end ? static_cast<uint32_t>(chain) : 0;
    uint32_t* more[] = {&g_flash.page_buffer_2_address, &g_flash.more_page_buffers[0],
                        &g_flash.more_page_buffers[1]};
    uint64_t next = chain + CHAIN_STUB_ROOM;
    // The check routine's code goes last, below the stack reserve, so that
    // no buffer or job overwrites it.
    const uint64_t code_bytes = target_check_code_bytes();
    const uint64_t code_room = g_flash.chain_stub_address != 0 && free_end >= code_bytes
                                   ? (free_end - code_bytes) & ~uint64_t{3}
                                   : 0;
    for (uint32_t* buffer : more) {
        const bool fits = g_flash.chain_stub_address != 0 && next + page_size <= code_room;
        *buffer = fits ? static_cast<uint32_t>(next) : 0;
        if (fits) next = (next + page_size + 3) / 4 * 4;
    }
    g_flash.check_code_address = 0;
    if (code_room >= next) {
        g_flash.check_code_address = static_cast<uint32_t>(code_room);
        g_flash.free_ram_end = static_cast<uint32_t>(code_room);
    }
    // Pages, chains and jobs go below free_ram_end: code an earlier layout
    // left there is not there for long.
    if (g_flash.free_ram_end > page_buffer)
        forget_resident(page_buffer, g_flash.free_ram_end - page_buffer);
}

} // namespace

flash_module_state& flash_module() {
    return g_flash;
}

void reset_flash_module() {
    g_flash = flash_module_state{};
    reset_functions();
    forget_all_records();
}

int flash_init(const device_desc* device, target_settings* settings, const char* path) {
    g_flash.device = device;
    g_flash.settings = settings;
    if (!path || !copy_text(g_flash.path, path)) {
        record_error(ERR_FLASH_FILE_OPEN);
        return 0;
    }
    if (!flash_read_description(&g_flash.algo_device, path)) return 0;
    g_flash.cmdset = settings ? find_cmdset(settings->adapter_name, settings->debug_port) : nullptr;
    if (!g_flash.cmdset) {
        record_error(ERR_DEVICE_NOT_FOUND);
        return 0;
    }
    return 1;
}

namespace {

int load(bool place) {
    reset_functions();
    g_flash.code_in_place = false;
    g_flash.ram_size = 0;
    g_flash.chain_stub_address = g_flash.page_buffer_2_address = g_flash.free_ram_end = 0;
    g_flash.check_code_address = 0;
    g_flash.more_page_buffers[0] = g_flash.more_page_buffers[1] = 0;
    elf_file elf;
    if (!elf_open(elf, g_flash.path)) {
        record_error(ERR_FLASH_FILE_OPEN);
        return 0;
    }
    const device_desc* device = g_flash.device;
    if (!device || device->ram_block_count == 0 || !device->ram_blocks ||
        device->ram_blocks[0].size == 0) {
        record_error(ERR_NO_RAM_INFO);
        return 0;
    }
    if (!g_flash.cmdset) {
        record_error(ERR_DEVICE_NOT_FOUND);
        return 0;
    }
    const uint32_t ram_start = device->ram_blocks[0].start;
    const uint32_t ram_size = device->ram_blocks[0].size;

    algo_function functions[ALGO_FUNCTION_COUNT];
    std::copy(std::begin(g_flash.functions), std::end(g_flash.functions), functions);
    for (algo_function& f : functions) {
        elf32_symbol symbol;
        if (f.kind == ALGO_EXEC)
            f.address = ram_start + EXEC_STUB_ENTRY;
        else if (elf_find_symbol(elf, f.name, symbol))
            f.address = ram_start + EXEC_STUB_SIZE + symbol.value;
    }

    algo_image image;
    if (!read_image(elf, image)) {
        record_error(ERR_FLASH_FILE_PARSE);
        return 0;
    }
    ram_layout at;
    switch (plan_layout(ram_start, ram_size, image, at)) {
    case layout_result::ok:
        break;
    case layout_result::bad_file:
        record_error(ERR_FLASH_FILE_PARSE);
        return 0;
    case layout_result::does_not_fit:
        record_error(ERR_ALGO_DOES_NOT_FIT);
        return 0;
    }
    elf_close(elf);

    const std::vector<uint8_t> stub(exec_stub, exec_stub + EXEC_STUB_SIZE);
    // The stub and the code an earlier load placed are there still when
    // nothing can have written that RAM since: only the data sections go
    // again, as every load gives the algorithm fresh ones.
    const uint32_t code_length = at.code + static_cast<uint32_t>(image.code.size()) - ram_start;
    const uint32_t code_crc = crc32_update(crc32_update(0, stub.data(), stub.size()),
                                           image.code.data(), image.code.size());
    const bool code_there = resident(ram_start, code_length, code_crc);
    if (place) {
        // One writer at a time: the commands of a load must not mix with others.
        TargetGuard guard;
        bool ok = code_there || (queue_memory(ram_start, stub) && queue_memory(at.code, image.code));
        for (size_t i = 0; ok && i < image.data.size(); ++i)
            ok = queue_memory(at.data[i], image.data[i].bytes);
        if (ok && !image.data.empty()) ok = queue_core_register(CORE_REG_R9, at.static_base);
        if (ok && image.has_data_1) ok = queue_memory(at.data_1, image.data_1.bytes);
        if (ok) ok = queue_core_register(CORE_REG_SP, at.stack_top);
        if (ok) ok = link_flush(nullptr, nullptr);
        // The algorithm overwrote RAM behind the engine's read cache, and r9
        // and the stack pointer behind its register cache.
        drop_cache_keeping_checks();
        core_regs_changed();
        if (!ok) {
            record_error(ERR_USB_FAILED);
            return 0;
        }
        record_resident(ram_start, code_length, code_crc);
    }
    // Only the code is known to be there without a load; its data sections
    // are fresh only from one.
    g_flash.code_in_place = place;
    g_flash.code_end = ram_start + code_length;
    g_flash.algo_device = image.description;
    std::copy(std::begin(functions), std::end(functions), g_flash.functions);
    g_flash.page_buffer_address = at.page_buffer;
    place_extras(at.page_buffer, image.description.page_size, at.stack_top);
    g_flash.ram_start = ram_start;
    g_flash.ram_size = ram_size;
    return 1;
}

} // namespace

int flash_load() {
    return load(true);
}

int flash_load_layout() {
    return load(false);
}

const char* algo_read_footprint(const char* path, algo_footprint& out) {
    elf_file elf;
    if (!elf_open(elf, path)) return "is not a 32-bit little-endian ELF file (or cannot be read)";
    return algo_read_footprint(elf, out);
}

const char* algo_read_footprint(elf_file& elf, algo_footprint& out) {
    std::vector<uint8_t> bytes;
    elf32_section_header header;
    if (!elf_read_section(elf, "PrgCode", bytes, header)) return "has no \"PrgCode\" section";
    if (!elf_read_section(elf, "DevDscr", bytes, header))
        return "has no \"DevDscr\" section (the flash device description)";
    algo_image image;
    if (!read_image(elf, image)) return "has a section that cannot be read";
    if (image.description.page_size == 0) return "describes a page size of 0";
    ram_layout at;
    // Unbounded RAM: only the layout is wanted.
    if (plan_layout(0, 0xFFFFFFFF, image, at) == layout_result::bad_file)
        return "places its data over its code";
    out = algo_footprint{};
    out.description = image.description;
    out.code_size = static_cast<uint32_t>(image.code.size());
    for (const algo_section& d : image.data) {
        if (d.header.type == ELF_SECTION_NOBITS)
            out.zero_size += static_cast<uint32_t>(d.bytes.size());
        else
            out.data_size += static_cast<uint32_t>(d.bytes.size());
    }
    if (image.has_data_1) out.data_size += static_cast<uint32_t>(image.data_1.bytes.size());
    out.page_buffer = at.page_buffer;
    out.ram_needed = static_cast<uint32_t>(std::min<uint64_t>(at.ram_needed, 0xFFFFFFFF));
    for (uint32_t kind = ALGO_INIT; kind <= ALGO_WRITE_PROTECTED; ++kind) {
        elf32_symbol symbol;
        for (const function_row& row : FUNCTION_TABLE)
            if (row.kind == kind)
                out.symbols[kind] =
                    elf_find_symbol(elf, row.name, symbol) ? symbol.value : ALGO_ABSENT;
    }
    return nullptr;
}

uint32_t algo_address(uint32_t kind) {
    for (const algo_function& f : g_flash.functions)
        if (f.kind == kind) return f.address;
    return ALGO_ABSENT;
}

uint32_t algo_stack_top() {
    return g_flash.ram_start + g_flash.ram_size - 4;
}

uint32_t sector_count(const flash_device& device) {
    uint64_t total = 0;
    walk_sectors(device, [&](const sector_segment& s, uint64_t) {
        total += s.count;
        return true;
    });
    return static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFF));
}

uint32_t sector_start(const flash_device& device, uint32_t index) {
    uint64_t offset = 0;
    bool found = false;
    const uint64_t end = walk_sectors(device, [&](const sector_segment& s, uint64_t first) {
        if (index >= first + s.count) return true;
        offset = s.offset + (index - first) * s.size;
        found = true;
        return false;
    });
    return static_cast<uint32_t>(device.device_address + (found ? offset : end));
}

uint32_t sector_size(const flash_device& device, uint32_t index) {
    uint32_t size = 0;
    walk_sectors(device, [&](const sector_segment& s, uint64_t first) {
        if (index >= first + s.count) return true;
        size = s.size;
        return false;
    });
    return size ? size : last_run_size(device);
}

} // namespace probedrv
