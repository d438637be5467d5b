// ELF images: the bytes of each loadable segment at its load address, and the
// symbol table for addresses given by name.
#include <cstring>

#include "platform/console.h"
#include "probehost/image/image.h"

namespace probehost {

namespace {

constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint8_t STT_OBJECT = 1;
constexpr uint8_t STT_FUNC = 2;
constexpr uint16_t SHN_UNDEF = 0;
// Sizes fixed by the 32-bit ELF format. For program and section headers they serve as minimums,
// while the step from one table entry to the next comes from the file's phentsize and shentsize.
constexpr size_t HEADER_SIZE = 52;
constexpr size_t PROGRAM_HEADER_SIZE = 32;
constexpr size_t SECTION_HEADER_SIZE = 40;
constexpr size_t SYMBOL_SIZE = 16;

// Reads little-endian fields and remembers whether any lay outside the file.
class Reader {
  public:
    explicit Reader(const std::vector<uint8_t>& f) : f_(f) {}
    // Adds in 64 bits, so offsets and sizes taken from 32-bit fields cannot wrap: 0xFFFFFFF0 +
    // 0x20 gives 0x100000010 and fails, where a 32-bit sum of 0x10 would pass.
    bool inside(uint64_t offset, uint64_t size) const { return offset + size <= f_.size(); }
    uint32_t u32(uint64_t off) {
        if (!inside(off, 4)) return fail();
        // The top byte is widened before its shift because 0x80 << 24 would reach the sign bit of
        // an int.
        return f_[off] | (f_[off + 1] << 8) | (f_[off + 2] << 16) | (uint32_t{f_[off + 3]} << 24);
    }
    uint16_t u16(uint64_t off) {
        if (!inside(off, 2)) return static_cast<uint16_t>(fail());
        return static_cast<uint16_t>(f_[off] | (f_[off + 1] << 8));
    }
    uint8_t u8(uint64_t off) {
        if (!inside(off, 1)) return static_cast<uint8_t>(fail());
        return f_[off];
    }
    bool ok() const { return ok_; }

  private:
    // Clears ok_ for good and yields 0, so a caller may read several fields in a row and test ok()
    // once.
    uint32_t fail() {
        ok_ = false;
        return 0;
    }
    // A reference, so the file's bytes must outlive the Reader.
    const std::vector<uint8_t>& f_;
    bool ok_ = true;
};

// Returns no status because symbols are optional: an absent or damaged table is skipped and the
// image still loads.
void read_symbols(const std::vector<uint8_t>& f, Reader& r, Image& image) {
    const uint32_t shoff = r.u32(32);
    const uint16_t shentsize = r.u16(46);
    const uint16_t shnum = r.u16(48);
    if (!r.ok() || shoff == 0 || shentsize < SECTION_HEADER_SIZE) return;
    for (uint32_t i = 0; i < shnum; ++i) {
        const uint64_t sh = uint64_t{shoff} + uint64_t{i} * shentsize;
        if (!r.inside(sh, SECTION_HEADER_SIZE) || r.u32(sh + 4) != SHT_SYMTAB) continue;
        const uint32_t sym_off = r.u32(sh + 16);
        const uint32_t sym_size = r.u32(sh + 20);
        const uint32_t link = r.u32(sh + 24);
        // In a symbol table's header, link is the index of the section holding its names.
        if (link >= shnum) continue;
        const uint64_t strh = uint64_t{shoff} + uint64_t{link} * shentsize;
        if (!r.inside(strh, SECTION_HEADER_SIZE)) continue;
        const uint32_t str_off = r.u32(strh + 16);
        const uint32_t str_size = r.u32(strh + 20);
        // With both ranges checked here, the loop may read symbols and point into the string table
        // without leaving the file.
        if (!r.inside(sym_off, sym_size) || !r.inside(str_off, str_size)) continue;
        // A trailing piece shorter than an entry is left out: with sym_size 40, entries at 0 and
        // 16 are read and the loop stops at 32.
        for (uint64_t s = sym_off; s + SYMBOL_SIZE <= uint64_t{sym_off} + sym_size;
             s += SYMBOL_SIZE) {
            const uint32_t name = r.u32(s);
            uint32_t value = r.u32(s + 4);
            const uint8_t type = r.u8(s + 12) & 0x0F;
            const uint16_t section = r.u16(s + 14);
            if (section == SHN_UNDEF || (type != STT_FUNC && type != STT_OBJECT)) continue;
            if (name >= str_size) continue;
            const char* text = reinterpret_cast<const char*>(f.data()) + str_off + name;
            const size_t max = str_size - name;
            const size_t len = strnlen(text, max);
            // len == max means that no terminating zero came before the table's end, so the name
            // is cut short.
            if (len == 0 || len == max) continue;
            if (type == STT_FUNC) value &= ~1u; // Thumb bit
            // emplace keeps the first address when a name turns up again.
            image.symbols.emplace(std::string(text, len), value);
        }
    }
}

} // namespace

bool parse_elf(const std::vector<uint8_t>& f, Image& image, std::string& error) {
    image.format = "ELF";
    Reader r(f);
    if (f.size() < HEADER_SIZE || f[4] != 1 || f[5] != 1) {
        error = "not a 32-bit little-endian ELF file";
        return false;
    }
    const uint32_t phoff = r.u32(28);
    const uint16_t phentsize = r.u16(42);
    const uint16_t phnum = r.u16(44);
    if (phnum == 0 || phentsize < PROGRAM_HEADER_SIZE) {
        error = "the ELF file has no program headers";
        return false;
    }
    for (uint32_t i = 0; i < phnum; ++i) {
        const uint64_t ph = uint64_t{phoff} + uint64_t{i} * phentsize;
        if (!r.inside(ph, PROGRAM_HEADER_SIZE)) {
            error = "program header table lies outside the file";
            return false;
        }
        if (r.u32(ph) != PT_LOAD) continue;
        const uint32_t offset = r.u32(ph + 4);
        const uint32_t paddr = r.u32(ph + 12); // load address: where the bytes are programmed
        const uint32_t filesz = r.u32(ph + 16);
        // A segment without file bytes, such as one of zeroed data alone, gives nothing to
        // program.
        if (filesz == 0) continue;
        if (!r.inside(offset, filesz)) {
            error = plat::format_text("segment %u lies outside the file", i);
            return false;
        }
        image.blocks.push_back(
            {paddr, std::vector<uint8_t>(f.begin() + offset, f.begin() + offset + filesz)});
    }
    read_symbols(f, r, image);
    return merge_blocks(image.blocks, error);
}

} // namespace probehost
