#pragma once
// Builds small ELF32 files byte by byte, so tests can make well-formed files
// (flash algorithms, program images) and files that lie about their offsets
// and sizes.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/common/temp_dir.h"

namespace elf_fixture {

struct section {
    std::string name;
    std::vector<uint8_t> bytes;
    uint32_t address = 0;
    uint32_t type = 1; // PROGBITS
    // With type 8 (NOBITS) and no bytes: the size in the header; the section's
    // file offset is then that of the next section.
    uint32_t nobits_size = 0;
};

struct symbol {
    std::string name;
    uint32_t value;
    uint8_t type = 2;     // 1 object, 2 function; always global
    uint16_t section = 0; // 0: undefined
};

// A program header and the bytes it loads.
struct segment {
    uint32_t type; // 1 PT_LOAD
    uint32_t vaddr, paddr, memsz;
    std::vector<uint8_t> bytes;
};

// What the builder writes. Fields left at their defaults give a valid file:
// the program headers after the file header when there are segments, their
// bytes, a null section, the given sections, ".symtab"/".strtab" when there
// are symbols, and ".shstrtab" last.
struct layout {
    std::vector<segment> segments;
    std::vector<section> sections;
    std::vector<symbol> symbols;
    bool with_strtab = true;
    uint8_t elf_class = 1;
    uint8_t encoding = 1;
    uint16_t entry_size = 40;
    size_t symtab_extra_bytes = 0; // a trailing partial symbol entry
};

void put16(std::vector<uint8_t>& v, size_t at, uint32_t x);
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x);
uint32_t get32(const std::vector<uint8_t>& v, size_t at);
std::vector<uint8_t> le32_bytes(std::initializer_list<uint32_t> words);

// Offsets of the pieces of a built file, for tests that corrupt them.
struct built {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> segment_offsets; // of each segment's bytes
    uint32_t section_table = 0;
    uint16_t section_count = 0;
    uint16_t names_index = 0;
    // Offset in the file of section header i.
    uint32_t header_at(uint16_t i) const { return section_table + i * entry_size; }
    uint16_t entry_size = 40;
};

built build(layout l);

// A file of `bytes` in a temporary folder of its own, removed with the object.
class temp_file {
  public:
    explicit temp_file(const std::vector<uint8_t>& bytes, const std::string& tag = "fixture");
    const char* path() const { return path_.c_str(); }

  private:
    TempDir dir_;
    std::string path_;
};

} // namespace elf_fixture
