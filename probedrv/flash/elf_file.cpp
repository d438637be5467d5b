/*
 * Opens an ELF image from disk or from a memory copy; both then share one path, since their
 * section and symbol reads end in read_at and its bounds check. Opening first drops the state of
 * the previous file, then finish_open checks the identification bytes and fills section_map and
 * sections in one pass over the section headers. Section contents are fetched from the source at
 * each request, while symbols are decoded at the first lookup and kept. Name lookups in filled
 * maps outlive elf_close, but fetching bytes needs the source still open.
 */
#include "probedrv/flash/elf_file.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

namespace probedrv {

namespace {

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened before its shift: as a promoted int, a top byte of 0x80 or more shifted by
// 24 would not fit a 32-bit int. The bytes 78 56 34 12 give 0x12345678.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

elf32_section_header decode_section(const uint8_t* p) {
    elf32_section_header h;
    h.name = le32(p);
    h.type = le32(p + 4);
    h.flags = le32(p + 8);
    h.address = le32(p + 12);
    h.offset = le32(p + 16);
    h.size = le32(p + 20);
    h.link = le32(p + 24);
    h.info = le32(p + 28);
    h.addralign = le32(p + 32);
    h.entsize = le32(p + 36);
    return h;
}

elf32_symbol decode_symbol(const uint8_t* p) {
    elf32_symbol s;
    s.name = le32(p);
    s.value = le32(p + 4);
    s.size = le32(p + 8);
    s.info = p[12];
    s.other = p[13];
    s.section = le16(p + 14);
    return s;
}

bool is_open(const elf_file& elf) {
    return elf.file || elf.in_memory;
}

// Reads exactly `size` bytes at `offset`, only when they all lie in the file.
bool read_at(elf_file& elf, uint64_t offset, size_t size, uint8_t* dst) {
    // The offset is compared first so that the subtraction cannot wrap below zero. With a 100-byte
    // file, offset 90 and size 20, 20 exceeds the 10 bytes left and the read is refused.
    if (!is_open(elf) || offset > elf.file_size || size > elf.file_size - offset) return false;
    if (size == 0) return true;
    if (elf.in_memory) {
        std::memcpy(dst, elf.memory.data() + offset, size);
        return true;
    }
    // fseek takes a long, which is 32 bits wide on some platforms; a larger offset would turn into
    // a different position in the cast.
    if (offset > static_cast<uint64_t>(LONG_MAX)) return false;
    if (std::fseek(elf.file, static_cast<long>(offset), SEEK_SET) != 0) return false;
    return std::fread(dst, 1, size, elf.file) == size;
}

bool read_vector(elf_file& elf, uint64_t offset, uint32_t size, std::vector<uint8_t>& out) {
    // Repeats the check of read_at ahead of the allocation, so a corrupt size field near 4 GB is
    // refused before memory is claimed for it.
    if (!is_open(elf) || offset > elf.file_size || size > elf.file_size - offset) return false;
    try {
        out.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return read_at(elf, offset, size, out.data());
}

// The zero-terminated string at `offset` of a string table; none when the
// offset or the string runs past the table.
std::optional<std::string_view> table_string(const std::vector<uint8_t>& table, uint32_t offset) {
    if (offset >= table.size()) return std::nullopt;
    const char* start = reinterpret_cast<const char*>(table.data()) + offset;
    // The search stops at the table's end. The view returned points into the table and is valid
    // only while that vector lives unchanged.
    const void* end = std::memchr(start, 0, table.size() - offset);
    if (!end) return std::nullopt;
    return std::string_view(start, static_cast<const char*>(end) - start);
}

bool file_length(std::FILE* f, uint64_t& size) {
    if (std::fseek(f, 0, SEEK_END) != 0) return false;
    long end = std::ftell(f);
    if (end < 0) return false;
    size = static_cast<uint64_t>(end);
    return std::fseek(f, 0, SEEK_SET) == 0;
}

bool read_section_table(elf_file& elf) {
    const uint8_t* h = elf.header.data();
    const uint32_t table_offset = le32(h + 32);
    const uint16_t stride = le16(h + 46);
    const uint16_t count = le16(h + 48);
    const uint16_t names_index = le16(h + 50);
    if (names_index >= count) return false;

    std::vector<elf32_section_header> headers;
    try {
        headers.reserve(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint8_t entry[ELF32_SECTION_HEADER_SIZE];
    for (uint32_t i = 0; i < count; ++i) {
        // The step between entries is the file's own stride: with table offset 1000 and stride 40,
        // entry 3 starts at 1120. The sum is 64-bit so that it cannot wrap back into the file.
        if (!read_at(elf, uint64_t{table_offset} + uint64_t{i} * stride, sizeof entry, entry))
            return false;
        headers.push_back(decode_section(entry));
    }

    std::vector<uint8_t> names;
    const elf32_section_header& names_header = headers[names_index];
    if (!read_vector(elf, names_header.offset, names_header.size, names)) return false;

    // Both containers are filled locally and moved in at the end, so a bad name halfway leaves no
    // partial table in elf.
    std::map<std::string, elf32_section_header> map;
    std::vector<std::pair<std::string, elf32_section_header>> list;
    for (const elf32_section_header& section : headers) {
        std::optional<std::string_view> name = table_string(names, section.name);
        if (!name) return false;
        if (name->empty()) continue;
        map.insert_or_assign(std::string(*name), section);
        list.emplace_back(std::string(*name), section);
    }
    elf.section_map = std::move(map);
    elf.sections = std::move(list);
    return true;
}

bool build_symbol_map(elf_file& elf) {
    std::vector<uint8_t> strtab, symtab;
    elf32_section_header unused;
    if (!elf_read_section(elf, ".strtab", strtab, unused)) return false;
    if (!elf_read_section(elf, ".symtab", symtab, unused)) return false;

    std::map<std::string, elf32_symbol> map;
    // A trailing partial entry is dropped: 40 bytes hold two 16-byte symbols.
    const size_t count = symtab.size() / ELF32_SYMBOL_SIZE;
    for (size_t i = 0; i < count; ++i) {
        elf32_symbol symbol = decode_symbol(symtab.data() + i * ELF32_SYMBOL_SIZE);
        std::optional<std::string_view> name = table_string(strtab, symbol.name);
        if (!name) return false;
        // Of several symbols with one name, the last in the table is kept.
        if (!name->empty()) map.insert_or_assign(std::string(*name), symbol);
    }
    elf.symbol_map = std::move(map);
    return true;
}

// elf_close leaves the maps filled, so reopening needs this fuller reset. finish_open also relies
// on the zeroed header when a file is shorter than 52 bytes.
void forget(elf_file& elf) {
    elf_close(elf);
    elf.section_map.clear();
    elf.sections.clear();
    elf.symbol_map.clear();
    elf.header.fill(0);
}

// The header and section table of the file or image just opened; closes it
// again on failure.
int finish_open(elf_file& elf) {
    // A short file's missing header bytes read as zeros.
    const size_t head = static_cast<size_t>(std::min<uint64_t>(elf.file_size, elf.header.size()));
    bool ok = read_at(elf, 0, head, elf.header.data());
    const uint8_t* h = elf.header.data();
    ok = ok && h[0] == 0x7F && h[1] == 'E' && h[2] == 'L' && h[3] == 'F' && h[4] == 1 && h[5] == 1;
    ok = ok && read_section_table(elf);
    if (!ok) {
        elf_close(elf);
        elf.section_map.clear();
        elf.sections.clear();
        return 0;
    }
    return 1;
}

} // namespace

elf_file::~elf_file() {
    elf_close(*this);
}

int elf_open(elf_file& elf, const char* path) {
    forget(elf);
    if (!path) return 0;
    elf.file = std::fopen(path, "rb");
    if (!elf.file) return 0;
    if (!file_length(elf.file, elf.file_size)) {
        elf_close(elf);
        return 0;
    }
    return finish_open(elf);
}

int elf_open_bytes(elf_file& elf, const uint8_t* data, size_t size) {
    forget(elf);
    // Null data with size 0 passes here and fails later in finish_open, where the zeroed header
    // lacks the magic. The data must not point into elf.memory, which forget has emptied by now.
    if (!data && size) return 0;
    try {
        elf.memory.assign(data, data + size);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    elf.in_memory = true;
    elf.file_size = size;
    return finish_open(elf);
}

int elf_read_section(elf_file& elf, const char* name, std::vector<uint8_t>& data,
                     elf32_section_header& header) {
    if (!name) return 0;
    auto it = elf.section_map.find(name);
    if (it == elf.section_map.end()) return 0;
    // Reading into a local vector leaves data and header as they were on failure.
    std::vector<uint8_t> bytes;
    // The type is not looked at: a section without file room is read from its offset.
    if (!read_vector(elf, it->second.offset, it->second.size, bytes)) return 0;
    data = std::move(bytes);
    header = it->second;
    return 1;
}

std::vector<elf32_section_header> elf_sections_named(const elf_file& elf, const char* name) {
    std::vector<elf32_section_header> found;
    if (!name) return found;
    for (const auto& [section_name, header] : elf.sections)
        if (section_name == name) found.push_back(header);
    return found;
}

int elf_read_section_bytes(elf_file& elf, const elf32_section_header& header,
                           std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes;
    if (!read_vector(elf, header.offset, header.size, bytes)) return 0;
    data = std::move(bytes);
    return 1;
}

int elf_find_symbol(elf_file& elf, const char* name, elf32_symbol& symbol) {
    if (!name) return 0;
    // An empty map means not built yet. Once filled it also answers after elf_close; a first
    // lookup after closing fails, because .strtab can no longer be read.
    if (elf.symbol_map.empty() && !build_symbol_map(elf)) return 0;
    auto it = elf.symbol_map.find(name);
    if (it == elf.symbol_map.end()) return 0;
    symbol = it->second;
    return 1;
}

void elf_close(elf_file& elf) {
    if (elf.file) {
        std::fclose(elf.file);
        // Nulling the pointer lets elf_close run again, as the destructor does, without a second
        // fclose.
        elf.file = nullptr;
    }
    elf.memory.clear();
    elf.memory.shrink_to_fit();
    elf.in_memory = false;
}

} // namespace probedrv
