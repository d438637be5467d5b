#pragma once
// A small reader for 32-bit little-endian ELF files (flash algorithm files):
// a section's bytes and header by name, a symbol's entry by name. It reads
// only what lies inside the file: offsets and sizes that point outside it make
// the operation fail instead of being trusted.
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace probedrv {

constexpr size_t ELF32_HEADER_SIZE = 52;
constexpr size_t ELF32_SECTION_HEADER_SIZE = 40;
constexpr size_t ELF32_SYMBOL_SIZE = 16;
// Section type of a section that takes no room in the file (zero-initialised data).
constexpr uint32_t ELF_SECTION_NOBITS = 8;

struct elf32_section_header {
    uint32_t name; // offset into the section name table
    uint32_t type;
    uint32_t flags;
    uint32_t address;
    uint32_t offset; // file offset of the section's bytes
    uint32_t size;
    uint32_t link;
    uint32_t info;
    uint32_t addralign;
    uint32_t entsize;
};

struct elf32_symbol {
    uint32_t name; // offset into ".strtab"
    uint32_t value;
    uint32_t size;
    uint8_t info;
    uint8_t other;
    uint16_t section;
};

// Owns the open file (or the copy of an image opened from memory); destroying
// it closes the file and empties both maps.
struct elf_file {
    std::array<uint8_t, ELF32_HEADER_SIZE> header{};
    std::map<std::string, elf32_section_header> section_map; // the last of each name
    // Every named section in section table order, also those the map hides.
    std::vector<std::pair<std::string, elf32_section_header>> sections;
    std::map<std::string, elf32_symbol> symbol_map; // built at the first lookup
    std::FILE* file = nullptr;
    // The bytes of an image opened by elf_open_bytes; empty for a file.
    std::vector<uint8_t> memory;
    bool in_memory = false;
    uint64_t file_size = 0;

    elf_file() = default;
    elf_file(const elf_file&) = delete;
    elf_file& operator=(const elf_file&) = delete;
    ~elf_file();
};

// Opens `path` and reads its section table. Fails (with no file left open) for
// anything but a 32-bit little-endian ELF file whose section headers, section
// name table and names all lie inside the file.
int elf_open(elf_file& elf, const char* path);
// The same over an image already in memory (copied); the reader then reads
// from the copy as it reads from a file.
int elf_open_bytes(elf_file& elf, const uint8_t* data, size_t size);

// The bytes of the section `name` and a copy of its header. Fails when there is
// no such section or its bytes do not lie inside the file; the reader stays
// usable either way.
int elf_read_section(elf_file& elf, const char* name, std::vector<uint8_t>& data,
                     elf32_section_header& header);

// The headers of every section called `name`, in section table order.
std::vector<elf32_section_header> elf_sections_named(const elf_file& elf, const char* name);
// The bytes of the section with this header; fails when they do not lie inside
// the file.
int elf_read_section_bytes(elf_file& elf, const elf32_section_header& header,
                           std::vector<uint8_t>& data);

// The symbol entry of `name`, from ".symtab" with names in ".strtab".
int elf_find_symbol(elf_file& elf, const char* name, elf32_symbol& symbol);

// Closes the file (drops the copy); the maps stay filled but no section can be
// read any more.
void elf_close(elf_file& elf);

} // namespace probedrv
