#pragma once
// Builds small ELF32 files byte by byte, so tests can make well-formed files
// and files that lie about their offsets and sizes.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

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
};

// What the builder writes. Fields left at their defaults give a valid file:
// a null section, the given sections, ".symtab"/".strtab" when there are
// symbols, and ".shstrtab" last.
struct layout {
    std::vector<section> sections;
    std::vector<symbol> symbols;
    bool with_strtab = true;
    uint8_t elf_class = 1;
    uint8_t encoding = 1;
    uint16_t entry_size = 40;
    size_t symtab_extra_bytes = 0; // a trailing partial symbol entry
};

inline void put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}

inline void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

inline uint32_t get32(const std::vector<uint8_t>& v, size_t at) {
    return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (static_cast<uint32_t>(v[at + 3]) << 24);
}

inline std::vector<uint8_t> le32_bytes(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out(words.size() * 4);
    size_t i = 0;
    for (uint32_t w : words)
        put32(out, 4 * i++, w);
    return out;
}

// Offsets of the pieces of a built file, for tests that corrupt them.
struct built {
    std::vector<uint8_t> bytes;
    uint32_t section_table = 0;
    uint16_t section_count = 0;
    uint16_t names_index = 0;
    // Offset in the file of section header i.
    uint32_t header_at(uint16_t i) const { return section_table + i * entry_size; }
    uint16_t entry_size = 40;
};

inline built build(layout l) {
    std::vector<section> all;
    all.push_back({"", {}, 0, 0, 0});
    for (const section& s : l.sections)
        all.push_back(s);
    if (!l.symbols.empty()) {
        std::vector<uint8_t> strtab(1, 0), symtab(16, 0);
        for (const symbol& sym : l.symbols) {
            size_t at = symtab.size();
            symtab.resize(at + 16, 0);
            put32(symtab, at, static_cast<uint32_t>(strtab.size()));
            put32(symtab, at + 4, sym.value);
            symtab[at + 12] = 0x12; // global function
            strtab.insert(strtab.end(), sym.name.begin(), sym.name.end());
            strtab.push_back(0);
        }
        symtab.resize(symtab.size() + l.symtab_extra_bytes, 0xAB);
        all.push_back({".symtab", symtab, 0, 2, 0});
        if (l.with_strtab) all.push_back({".strtab", strtab, 0, 3, 0});
    }
    std::vector<uint8_t> names(1, 0);
    std::vector<uint32_t> name_offsets;
    all.push_back({".shstrtab", {}, 0, 3, 0});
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
    b.bytes.assign(52, 0);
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
    b.bytes.resize(b.bytes.size() + all.size() * l.entry_size, 0xCC);
    for (size_t i = 0; i < all.size(); ++i) {
        size_t at = b.section_table + i * l.entry_size;
        std::fill(b.bytes.begin() + at, b.bytes.begin() + at + 40, 0);
        put32(b.bytes, at, name_offsets[i]);
        put32(b.bytes, at + 4, all[i].type);
        put32(b.bytes, at + 12, all[i].address);
        put32(b.bytes, at + 16, i == 0 ? 0 : offsets[i]);
        put32(b.bytes, at + 20,
              all[i].type == 8 && all[i].bytes.empty()
                  ? all[i].nobits_size
                  : static_cast<uint32_t>(all[i].bytes.size()));
        if (all[i].type == 2) put32(b.bytes, at + 36, 16);
    }
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', l.elf_class, l.encoding, 1};
    std::copy(std::begin(ident), std::end(ident), b.bytes.begin());
    put16(b.bytes, 16, 2);  // executable
    put16(b.bytes, 18, 40); // ARM
    put32(b.bytes, 32, b.section_table);
    put16(b.bytes, 40, 52);
    put16(b.bytes, 46, l.entry_size);
    put16(b.bytes, 48, b.section_count);
    put16(b.bytes, 50, b.names_index);
    return b;
}

// A file in the test's temporary folder, removed with the object.
class temp_file {
  public:
    explicit temp_file(const std::vector<uint8_t>& bytes, const std::string& tag = "fixture") {
        static const unsigned run = std::random_device{}();
        static int serial = 0;
        path_ = (std::filesystem::temp_directory_path() /
                 ("elf_fixture_" + tag + "_" + std::to_string(run) + "_" +
                  std::to_string(serial++) + ".FLM"))
                    .string();
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    ~temp_file() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;
    const char* path() const { return path_.c_str(); }

  private:
    std::string path_;
};

} // namespace elf_fixture
