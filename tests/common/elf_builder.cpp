/*
 * Builds small 32-bit little-endian ELF images in memory for tests, and can write one to a
 * temporary file. build() lays the image out front to back: file header, program headers, segment
 * data, section data, section table. Offsets are known only as the bytes are appended, so the
 * section table and the file header are filled in last. The caller can bend the layout, with odd
 * entry sizes, a missing string table or trailing symbol bytes, to make malformed files.
 */
#include "tests/common/elf_builder.h"

#include <algorithm>

namespace elf_fixture {

namespace {

constexpr uint32_t HEADER_SIZE = 52;
constexpr uint32_t PROGRAM_HEADER_SIZE = 32;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHT_STRTAB = 3;
constexpr uint32_t SHT_NOBITS = 8;

} // namespace

// The put functions overwrite bytes in place and do not grow the vector, so the room must exist
// beforehand.
void put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

uint32_t get32(const std::vector<uint8_t>& v, size_t at) {
    // The top byte is widened to unsigned first, since shifting a promoted int by 24 could reach
    // the sign bit.
    return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (static_cast<uint32_t>(v[at + 3]) << 24);
}

std::vector<uint8_t> le32_bytes(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out(words.size() * 4);
    size_t i = 0;
    for (uint32_t w : words)
        put32(out, 4 * i++, w);
    return out;
}

// Needs an entry_size of at least 40, because 40 bytes are cleared and filled for each section
// entry.
built build(layout l) {
    std::vector<section> all;
    all.push_back({"", {}, 0, 0, 0});
    for (const section& s : l.sections)
        all.push_back(s);
    size_t symtab_index = 0;
    if (!l.symbols.empty()) {
        // Both tables open with the empty entry ELF reserves at index 0. The first name thus
        // starts at offset 1, and after "main" the next starts at 1 + 4 + 1 = 6.
        std::vector<uint8_t> strtab(1, 0), symtab(16, 0);
        for (const symbol& sym : l.symbols) {
            size_t at = symtab.size();
            symtab.resize(at + 16, 0);
            put32(symtab, at, static_cast<uint32_t>(strtab.size()));
            put32(symtab, at + 4, sym.value);
            // The high nibble 1 marks the symbol as global; the low nibble is its type.
            symtab[at + 12] = static_cast<uint8_t>(0x10 | sym.type);
            put16(symtab, at + 14, sym.section);
            strtab.insert(strtab.end(), sym.name.begin(), sym.name.end());
            strtab.push_back(0);
        }
        // An extra count that is not a multiple of 16 leaves a broken last entry.
        symtab.resize(symtab.size() + l.symtab_extra_bytes, 0xAB);
        symtab_index = all.size();
        all.push_back({".symtab", symtab, 0, SHT_SYMTAB, 0});
        if (l.with_strtab) all.push_back({".strtab", strtab, 0, SHT_STRTAB, 0});
    }
    std::vector<uint8_t> names(1, 0);
    std::vector<uint32_t> name_offsets;
    // Added before the names are gathered so that its own name is included, and kept last because
    // names_index relies on that.
    all.push_back({".shstrtab", {}, 0, SHT_STRTAB, 0});
    for (const section& s : all) {
        if (s.name.empty()) {
            name_offsets.push_back(0);
            continue;
        }
        name_offsets.push_back(static_cast<uint32_t>(names.size()));
        names.insert(names.end(), s.name.begin(), s.name.end());
        names.push_back(0);
    }
    all.back().bytes = names;

    built b;
    b.bytes.assign(HEADER_SIZE + PROGRAM_HEADER_SIZE * l.segments.size(), 0);
    for (size_t i = 0; i < l.segments.size(); ++i) {
        const segment& s = l.segments[i];
        const size_t ph = HEADER_SIZE + PROGRAM_HEADER_SIZE * i;
        // The data starts at the current end of the image, without alignment padding.
        b.segment_offsets.push_back(static_cast<uint32_t>(b.bytes.size()));
        put32(b.bytes, ph, s.type);
        put32(b.bytes, ph + 4, static_cast<uint32_t>(b.bytes.size()));
        put32(b.bytes, ph + 8, s.vaddr);
        put32(b.bytes, ph + 12, s.paddr);
        put32(b.bytes, ph + 16, static_cast<uint32_t>(s.bytes.size()));
        // Taken from the layout, not from the data, so a segment can occupy more memory than it
        // has bytes in the file.
        put32(b.bytes, ph + 20, s.memsz);
        b.bytes.insert(b.bytes.end(), s.bytes.begin(), s.bytes.end());
    }
    while (b.bytes.size() % 4)
        b.bytes.push_back(0);
    std::vector<uint32_t> offsets;
    for (const section& s : all) {
        offsets.push_back(static_cast<uint32_t>(b.bytes.size()));
        b.bytes.insert(b.bytes.end(), s.bytes.begin(), s.bytes.end());
        while (b.bytes.size() % 4)
            b.bytes.push_back(0);
    }
    b.section_table = static_cast<uint32_t>(b.bytes.size());
    b.section_count = static_cast<uint16_t>(all.size());
    b.names_index = static_cast<uint16_t>(all.size() - 1);
    b.entry_size = l.entry_size;
    // Entries longer than 40 bytes keep 0xCC in their tail, which shows up if a reader steps by
    // the wrong size.
    b.bytes.resize(b.bytes.size() + all.size() * l.entry_size, 0xCC);
    for (size_t i = 0; i < all.size(); ++i) {
        size_t at = b.section_table + i * l.entry_size;
        std::fill(b.bytes.begin() + at, b.bytes.begin() + at + 40, 0);
        put32(b.bytes, at, name_offsets[i]);
        put32(b.bytes, at + 4, all[i].type);
        put32(b.bytes, at + 12, all[i].address);
        put32(b.bytes, at + 16, i == 0 ? 0 : offsets[i]);
        // A NOBITS section without bytes still reports the size it takes in memory.
        put32(b.bytes, at + 20,
              all[i].type == SHT_NOBITS && all[i].bytes.empty()
                  ? all[i].nobits_size
                  : static_cast<uint32_t>(all[i].bytes.size()));
        if (all[i].type == SHT_SYMTAB) put32(b.bytes, at + 36, 16);
        // Links the symbols to their names: .strtab was pushed right after .symtab, hence i + 1.
        // Without a string table the link stays 0.
        if (symtab_index && i == symtab_index && l.with_strtab)
            put32(b.bytes, at + 24, static_cast<uint32_t>(i + 1));
    }
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', l.elf_class, l.encoding, 1};
    std::copy(std::begin(ident), std::end(ident), b.bytes.begin());
    put16(b.bytes, 16, 2);  // executable
    put16(b.bytes, 18, 40); // ARM
    put32(b.bytes, 20, 1);  // version
    // With no segments the program header fields keep the zeros from the initial fill.
    if (!l.segments.empty()) {
        put32(b.bytes, 28, HEADER_SIZE);
        put16(b.bytes, 42, PROGRAM_HEADER_SIZE);
        put16(b.bytes, 44, static_cast<uint16_t>(l.segments.size()));
    }
    put32(b.bytes, 32, b.section_table);
    put16(b.bytes, 40, HEADER_SIZE);
    put16(b.bytes, 46, l.entry_size);
    put16(b.bytes, 48, b.section_count);
    put16(b.bytes, 50, b.names_index);
    return b;
}

// The path comes from writing through dir_, so dir_ has to be initialised before path_.
temp_file::temp_file(const std::vector<uint8_t>& bytes, const std::string& tag)
    : dir_("elf_fixture_" + tag),
      path_(dir_.write(tag + ".FLM", std::string(bytes.begin(), bytes.end()))) {}

} // namespace elf_fixture
