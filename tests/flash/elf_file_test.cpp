/*
 * Builds small ELF images in memory, damages some of them, and checks what the reader accepts,
 * returns and keeps. Most tests write the image to a temporary file, open it with elf_open, then
 * read sections and look up symbols through the same elf_file. Opening fills the section map,
 * while the symbol map stays empty until the first lookup. That split decides where damage shows:
 * a bad header, section table or section name makes opening fail, but bad section contents or
 * symbol names fail later, in the call that needs them.
 */
#include "probedrv/flash/elf_file.h"

#include <gtest/gtest.h>

#include "tests/common/elf_builder.h"

using namespace probedrv;

using namespace elf_fixture;

namespace {

// Tests patch headers by index, so the order matters: 0 null, 1 PrgCode, 2 PrgData, 3 .symtab, 4
// .strtab, 5 .shstrtab. With default fields PrgCode starts at 52, PrgData at 60, .symtab at 64 and
// the section table at 176, and the file is 416 bytes long.
layout two_sections() {
    layout l;
    l.sections.push_back({"PrgCode", {1, 2, 3, 4, 5, 6}, 0x0});
    l.sections.push_back({"PrgData", {9, 8, 7, 6}, 0x8});
    l.symbols = {{"Init", 0x1}, {"ProgramPage", 0x41}};
    return l;
}

TEST(ElfFile, ReadsSectionBytesAndHeader) {
    built b = build(two_sections());
    temp_file f(b.bytes);
    elf_file elf;
    ASSERT_EQ(elf_open(elf, f.path()), 1);
    EXPECT_NE(elf.file, nullptr);
    EXPECT_EQ(elf.header[0], 0x7F);

    std::vector<uint8_t> data;
    elf32_section_header header{};
    ASSERT_EQ(elf_read_section(elf, "PrgData", data, header), 1);
    EXPECT_EQ(data, (std::vector<uint8_t>{9, 8, 7, 6}));
    EXPECT_EQ(header.address, 0x8u);
    EXPECT_EQ(header.size, 4u);
    EXPECT_EQ(header.type, 1u);
    EXPECT_EQ(elf_read_section(elf, "Missing", data, header), 0);
    // A failed read leaves the reader usable.
    ASSERT_EQ(elf_read_section(elf, "PrgCode", data, header), 1);
    // The builder pads PrgCode to 8 bytes in the file, so 6 shows that the length comes from the
    // header.
    EXPECT_EQ(data.size(), 6u);
    // The null section's empty name is not entered.
    EXPECT_EQ(elf.section_map.count(""), 0u);
}

TEST(ElfFile, FindsSymbolsAndKeepsTheThumbBit) {
    built b = build(two_sections());
    temp_file f(b.bytes);
    elf_file elf;
    ASSERT_EQ(elf_open(elf, f.path()), 1);
    // Opening must not load symbols; the lookup below fills the map.
    EXPECT_TRUE(elf.symbol_map.empty());
    elf32_symbol sym{};
    ASSERT_EQ(elf_find_symbol(elf, "ProgramPage", sym), 1);
    // Bit 0 marks Thumb code: the function lies at 0x40, and the reader must hand back 0x41
    // unmasked.
    EXPECT_EQ(sym.value, 0x41u);
    EXPECT_EQ(sym.info, 0x12);
    EXPECT_EQ(elf_find_symbol(elf, "EraseChip", sym), 0);
    // The symbol table holds three entries, but its nameless null entry is not counted, and the
    // failed lookup adds none.
    EXPECT_EQ(elf.symbol_map.size(), 2u);
}

// Both maps are keyed by name, so a second entry with the same name replaces the first.
TEST(ElfFile, LaterDuplicateWins) {
    layout l;
    l.sections.push_back({"PrgData", {1}, 0x10});
    l.sections.push_back({"PrgData", {2, 2}, 0x20});
    l.symbols = {{"Init", 0x11}, {"Init", 0x21}};
    built b = build(l);
    temp_file f(b.bytes);
    elf_file elf;
    ASSERT_EQ(elf_open(elf, f.path()), 1);
    std::vector<uint8_t> data;
    elf32_section_header header{};
    ASSERT_EQ(elf_read_section(elf, "PrgData", data, header), 1);
    EXPECT_EQ(header.address, 0x20u);
    EXPECT_EQ(data.size(), 2u);
    elf32_symbol sym{};
    ASSERT_EQ(elf_find_symbol(elf, "Init", sym), 1);
    EXPECT_EQ(sym.value, 0x21u);
}

TEST(ElfFile, LargerEntrySizeIsTheStride) {
    layout l = two_sections();
    // Each header is then followed by 8 filler bytes of 0xCC. A reader stepping by a fixed 40
    // would take that filler for the start of header 1.
    l.entry_size = 48;
    built b = build(l);
    temp_file f(b.bytes);
    elf_file elf;
    ASSERT_EQ(elf_open(elf, f.path()), 1);
    std::vector<uint8_t> data;
    elf32_section_header header{};
    ASSERT_EQ(elf_read_section(elf, "PrgData", data, header), 1);
    EXPECT_EQ(header.address, 0x8u);
    EXPECT_EQ(header.entsize, 0u); // bytes past the 40th of each entry are not read
    elf32_symbol sym{};
    EXPECT_EQ(elf_find_symbol(elf, "Init", sym), 1);
}

TEST(ElfFile, TrailingPartialSymbolIsIgnored) {
    layout l = two_sections();
    // The table becomes 48 + 12 = 60 bytes: three whole 16-byte entries and a remainder. Read as
    // an entry, the 0xAB filler would give a name offset far outside the string table and fail the
    // lookups.
    l.symtab_extra_bytes = 12;
    built b = build(l);
    temp_file f(b.bytes);
    elf_file elf;
    ASSERT_EQ(elf_open(elf, f.path()), 1);
    elf32_symbol sym{};
    EXPECT_EQ(elf_find_symbol(elf, "Init", sym), 1);
    EXPECT_EQ(elf.symbol_map.size(), 2u);
}

TEST(ElfFile, SymbolsNeedTheStringTable) {
    layout l = two_sections();
    l.with_strtab = false;
    built b = build(l);
    temp_file f(b.bytes);
    elf_file elf;
    ASSERT_EQ(elf_open(elf, f.path()), 1);
    elf32_symbol sym{};
    EXPECT_EQ(elf_find_symbol(elf, "Init", sym), 0);
    // The repeat checks that the first failure did not leave the symbols marked as loaded.
    EXPECT_EQ(elf_find_symbol(elf, "Init", sym), 0);
}

TEST(ElfFile, SectionWithoutFileRoomIsReadFromItsOffset) {
    layout l = two_sections();
    // The section keeps its four bytes in the file, so the reader must go by offset and size and
    // not treat the type as empty.
    l.sections[1].type = 8; // NOBITS
    built b = build(l);
    temp_file f(b.bytes);
    elf_file elf;
    ASSERT_EQ(elf_open(elf, f.path()), 1);
    std::vector<uint8_t> data;
    elf32_section_header header{};
    ASSERT_EQ(elf_read_section(elf, "PrgData", data, header), 1);
    EXPECT_EQ(data, (std::vector<uint8_t>{9, 8, 7, 6}));
}

TEST(ElfFile, CloseKeepsTheMapsButEndsReading) {
    built b = build(two_sections());
    temp_file f(b.bytes);
    elf_file elf;
    ASSERT_EQ(elf_open(elf, f.path()), 1);
    elf32_symbol sym{};
    // This lookup must come before the close: it fills the symbol map that answers the lookup made
    // after closing.
    ASSERT_EQ(elf_find_symbol(elf, "Init", sym), 1);
    elf_close(elf);
    EXPECT_EQ(elf.file, nullptr);
    EXPECT_EQ(elf.section_map.count("PrgCode"), 1u);
    std::vector<uint8_t> data;
    elf32_section_header header{};
    EXPECT_EQ(elf_read_section(elf, "PrgCode", data, header), 0);
    EXPECT_EQ(elf_find_symbol(elf, "Init", sym), 1);
    // Closing a reader that is already closed must be accepted.
    elf_close(elf);
}

// Files that are not 32-bit little-endian ELF, or whose offsets and sizes
// point outside the file: opening fails and leaves no file open.
struct bad_file_case {
    const char* what;
    void (*corrupt)(built& b);
};

// Overwrites a 16-bit ELF header field: 46 is the section entry size, 48 the section count, 50 the
// index of the name table.
void set_header16(built& b, size_t at, uint32_t v) {
    put16(b.bytes, at, v);
}

// Each row damages one thing in the valid image. Some values also catch 32-bit wraparound: a table
// at 0xFFFFFFF0 plus its 240 bytes wraps to 0xE0, and a name table at 132 with size 0xFFFFFFFF
// wraps to 131, both of which would seem to lie inside the file.
const bad_file_case BAD_FILES[] = {
    {"64-bit class", [](built& b) { b.bytes[4] = 2; }},
    {"big-endian", [](built& b) { b.bytes[5] = 2; }},
    {"not ELF", [](built& b) { b.bytes[1] = 'X'; }},
    {"five bytes", [](built& b) { b.bytes.resize(5); }},
    {"empty", [](built& b) { b.bytes.clear(); }},
    {"header only", [](built& b) { b.bytes.resize(52); }},
    {"name table index not below the count",
     [](built& b) { set_header16(b, 50, b.section_count); }},
    {"no sections", [](built& b) { set_header16(b, 48, 0); }},
    {"section table past the end", [](built& b) { put32(b.bytes, 32, 0xFFFFFFF0); }},
    {"section table cut short", [](built& b) { b.bytes.resize(b.bytes.size() - 20); }},
    {"stride runs past the end", [](built& b) { set_header16(b, 46, 0xFFFF); }},
    {"name table past the end",
     [](built& b) { put32(b.bytes, b.header_at(b.names_index) + 16, 0x7FFFFFFF); }},
    {"name table size past the end",
     [](built& b) { put32(b.bytes, b.header_at(b.names_index) + 20, 0xFFFFFFFF); }},
    {"name offset outside the name table",
     [](built& b) { put32(b.bytes, b.header_at(1), 0x10000); }},
    {"name without terminator",
     [](built& b) {
         // Shrink the name table so its last name loses its zero byte.
         uint32_t at = b.header_at(b.names_index) + 20;
         // The size drops from 43 to 42, cutting the zero after ".shstrtab". That zero is still in
         // the file, so the reader must stop at the declared size.
         put32(b.bytes, at, get32(b.bytes, at) - 1);
     }},
};

class ElfBadFile : public ::testing::TestWithParam<bad_file_case> {};

// Runs once per row, on a fresh image. The row's label is streamed into the failure message
// because the generated test names carry just an index.
TEST_P(ElfBadFile, FailsToOpenAndLeavesNoFileOpen) {
    built b = build(two_sections());
    GetParam().corrupt(b);
    temp_file f(b.bytes);
    elf_file elf;
    EXPECT_EQ(elf_open(elf, f.path()), 0) << GetParam().what;
    EXPECT_EQ(elf.file, nullptr);
    EXPECT_TRUE(elf.section_map.empty());
    // The same bytes from memory fail alike.
    EXPECT_EQ(elf_open_bytes(elf, b.bytes.data(), b.bytes.size()), 0) << GetParam().what;
    // A failed open from memory must not keep its copy of the bytes.
    EXPECT_TRUE(elf.memory.empty());
    EXPECT_TRUE(elf.section_map.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ElfBadFile, ::testing::ValuesIn(BAD_FILES));

TEST(ElfFile, ReadsFromMemoryAsFromTheFile) {
    built b = build(two_sections());
    elf_file elf;
    ASSERT_EQ(elf_open_bytes(elf, b.bytes.data(), b.bytes.size()), 1);
    EXPECT_EQ(elf.file, nullptr);
    std::vector<uint8_t> data;
    elf32_section_header header{};
    ASSERT_EQ(elf_read_section(elf, "PrgData", data, header), 1);
    EXPECT_EQ(data, (std::vector<uint8_t>{9, 8, 7, 6}));
    elf32_symbol sym{};
    ASSERT_EQ(elf_find_symbol(elf, "ProgramPage", sym), 1);
    EXPECT_EQ(sym.value, 0x41u);
    // Opening a file drops the copy; closing ends reading as for a file.
    temp_file f(b.bytes);
    // Switches the source without a close in between; the next open switches back the same way.
    ASSERT_EQ(elf_open(elf, f.path()), 1);
    EXPECT_TRUE(elf.memory.empty());
    ASSERT_EQ(elf_open_bytes(elf, b.bytes.data(), b.bytes.size()), 1);
    elf_close(elf);
    EXPECT_EQ(elf_read_section(elf, "PrgCode", data, header), 0);
}

TEST(ElfFile, MissingFileFails) {
    elf_file elf;
    EXPECT_EQ(elf_open(elf, "/nonexistent/dir/none.FLM"), 0);
    // A null path must be reported as a failed open, like a missing file.
    EXPECT_EQ(elf_open(elf, nullptr), 0);
    EXPECT_EQ(elf.file, nullptr);
}

// Section bytes or symbol names that lie: the one operation fails, the reader
// stays usable for everything that is sound.
TEST(ElfFile, SectionBytesOutsideTheFileFailOnlyThatRead) {
    layout l = two_sections();
    built b = build(l);
    // Added to the offset 60 in 32 bits, this size would wrap to 59 and pass a careless bounds
    // check.
    put32(b.bytes, b.header_at(2) + 20, 0xFFFFFFFF);                                // PrgData size
    // The offset becomes 414, so the section's 6 bytes would end at 420 in a 416-byte file.
    put32(b.bytes, b.header_at(1) + 16, static_cast<uint32_t>(b.bytes.size() - 2)); // PrgCode
    temp_file f(b.bytes);
    elf_file elf;
    ASSERT_EQ(elf_open(elf, f.path()), 1);
    // A marker value: failed reads must leave the caller's vector as it was.
    std::vector<uint8_t> data{42};
    elf32_section_header header{};
    EXPECT_EQ(elf_read_section(elf, "PrgData", data, header), 0);
    EXPECT_EQ(elf_read_section(elf, "PrgCode", data, header), 0);
    EXPECT_EQ(data, std::vector<uint8_t>{42});
    elf32_symbol sym{};
    EXPECT_EQ(elf_find_symbol(elf, "Init", sym), 1);
}

TEST(ElfFile, SymbolNameOutsideTheStringTableFailsLookups) {
    built b = build(two_sections());
    // The first real symbol entry follows the null entry of ".symtab" (section 3).
    uint32_t symtab = get32(b.bytes, b.header_at(3) + 16);
    // Offset 0 of an entry is its name offset, so this breaks "Init" and leaves "ProgramPage"
    // intact.
    put32(b.bytes, symtab + 16, 0x00100000);
    temp_file f(b.bytes);
    elf_file elf;
    ASSERT_EQ(elf_open(elf, f.path()), 1);
    elf32_symbol sym{};
    // One bad name fails the loading of the whole table, so even the intact symbol is not found.
    EXPECT_EQ(elf_find_symbol(elf, "ProgramPage", sym), 0);
    std::vector<uint8_t> data;
    elf32_section_header header{};
    EXPECT_EQ(elf_read_section(elf, "PrgCode", data, header), 1);
}

} // namespace
