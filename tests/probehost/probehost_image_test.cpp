// probehost's image readers and command words.
#include <gtest/gtest.h>

#include "probehost/commands/commands.h"
#include "probehost/image/image.h"
#include "tests/common/elf_builder.h"
#include "tests/common/temp_dir.h"

using namespace probehost;

namespace {

// Values rise by one, so a byte tells its place in the segment: bytes(0x8, 0x80) is 0x80 to 0x87.
std::vector<uint8_t> bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(first + i);
    return b;
}

TEST(ElfImage, LoadSegmentsAtTheirLoadAddressesWithSymbols) {
    elf_fixture::layout elf;
    // Each entry gives type, run address, load address, size in memory and the bytes stored in the
    // file. Type 1 is a loadable segment. The second one runs at 0x20000000 but is stored at 0x10,
    // directly behind the code.
    elf.segments = {
        {1, 0x00000000, 0x00000000, 0x10, bytes(0x10, 0)},
        {1, 0x20000000, 0x00000010, 0x20,
         bytes(0x8, 0x80)},                     // data copied to RAM: programmed after code
        {1, 0x20000100, 0x20000100, 0x100, {}}, // bss: nothing to program
        {6, 0, 0, 0, bytes(4, 0xF0)},           // not loadable
    };
    // After the value come the symbol type (2 function, 1 object) and the section index. Index 0
    // marks an undefined symbol, so extern_fn must not show up as a real address 0.
    elf.symbols = {
        {"main", 0x00000009, 2, 1}, {"counter", 0x20000100, 1, 3}, {"extern_fn", 0, 2, 0}};
    Image image;
    std::string error;
    ASSERT_TRUE(parse_elf(elf_fixture::build(elf).bytes, image, error)) << error;
    ASSERT_EQ(image.blocks.size(), 1u); // the two pieces touch and are joined
    EXPECT_EQ(image.blocks[0].start, 0u);
    // 0x10 bytes of code plus the 8 stored data bytes. The data segment's memory size of 0x20 adds
    // nothing, since only bytes present in the file are programmed.
    ASSERT_EQ(image.blocks[0].bytes.size(), 0x18u);
    // The first byte of the second segment sits at its load address, 0x10.
    EXPECT_EQ(image.blocks[0].bytes[0x10], 0x80);
    EXPECT_EQ(image.symbols.at("main"), 0x8u); // Thumb bit dropped
    EXPECT_EQ(image.symbols.at("counter"), 0x20000100u);
    EXPECT_EQ(image.symbols.count("extern_fn"), 0u);
    EXPECT_EQ(image.format, "ELF");
}

// Each case spoils one thing in a file that is otherwise well formed. The cut copy keeps the
// headers but only 12 of the segment's 16 bytes.
TEST(ElfImage, RefusesBrokenFiles) {
    elf_fixture::layout elf;
    elf.segments = {{1, 0, 0, 0x10, bytes(0x10, 0)}};
    const elf_fixture::built built = elf_fixture::build(elf);
    // A reference into built, which therefore has to outlive it.
    const std::vector<uint8_t>& good = built.bytes;

    // The segment runs past the end.
    std::vector<uint8_t> cut(good.begin(), good.begin() + built.segment_offsets[0] + 0x10 - 4);
    std::vector<uint8_t> big_endian = good;
    // Byte 5 of the ELF identification is the data encoding; 2 means big-endian.
    big_endian[5] = 2;
    std::vector<uint8_t> no_headers = good;
    // Offset 44 is the low byte of the program header count in a 32-bit ELF header, so the count
    // drops from 1 to 0.
    no_headers[44] = 0;
    for (const auto& file : {cut, big_endian, no_headers}) {
        Image image;
        std::string error;
        EXPECT_FALSE(parse_elf(file, image, error));
        EXPECT_FALSE(error.empty());
    }
}

// A type 04 record sets the upper 16 address bits and a type 02 record sets a segment; each holds
// for the data after it until replaced. The type 05 start address record adds no data. LF and CRLF
// line ends may be mixed.
TEST(HexImage, DataRecordsWithExtendedAddresses) {
    const std::string text = ":020000040800F2\n"
                             ":0400000001020304F2\n"
                             ":0400040005060708DE\r\n"
                             ":020000021000EC\n"
                             ":02001000AABB89\n"
                             ":0400000500000101F5\n"
                             ":00000001FF\n";
    Image image;
    std::string error;
    ASSERT_TRUE(parse_intel_hex(text, image, error)) << error;
    // Two pieces of 4 bytes at 0x08000000 and 0x08000004 become one block. Blocks come out by
    // address, so the segment data, though later in the text, is first.
    ASSERT_EQ(image.blocks.size(), 2u);
    EXPECT_EQ(image.blocks[0].start, 0x00010010u); // segment 0x1000 << 4, plus 0x10
    EXPECT_EQ(image.blocks[0].bytes, (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(image.blocks[1].start, 0x08000000u);
    EXPECT_EQ(image.blocks[1].bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// The "count" row announces five data bytes and has four. Its checksum is wrong as well, so the
// expected message fixes that the length is checked first. In "segment wrap" the second byte would
// need offset 0x10000, which is refused and not wrapped to 0.
TEST(HexImage, RefusesBrokenFiles) {
    struct Row {
        const char* what;
        const char* text;
        const char* message;
    } rows[] = {
        {"checksum", ":0400000001020304F3\n:00000001FF\n", "line 1: checksum mismatch"},
        {"count", ":0500000001020304F2\n:00000001FF\n", "line 1: record length"},
        {"no end", ":0400000001020304F2\n", "no end-of-file record"},
        {"after end", ":00000001FF\n:0400000001020304F2\n", "line 2: data after"},
        {"not hex", ":04000000010203G4F2\n:00000001FF\n", "line 1: not an Intel HEX record"},
        {"overlap", ":0400000001020304F2\n:0400020001020304F0\n:00000001FF\n",
         "overlapping data at 0x00000002"},
        {"unknown type", ":00000007F9\n:00000001FF\n", "line 1: unknown record type 7"},
        {"segment wrap", ":02FFFF000102FD\n:00000001FF\n",
         "line 1: data runs past its 64 KB segment"},
    };
    for (const Row& r : rows) {
        Image image;
        std::string error;
        EXPECT_FALSE(parse_intel_hex(r.text, image, error)) << r.what;
        EXPECT_NE(error.find(r.message), std::string::npos) << r.what << ": " << error;
    }
}

// merge_blocks works in place on blocks in any order. 0x100 + 0x100 ends at 0x200, where the
// 4-byte block starts, so they join to 0x104 bytes; the empty block at 0x300 disappears.
TEST(ImageBlocks, MergeSortsJoinsAndRefusesOverlap) {
    std::vector<ImageBlock> blocks = {{0x200, bytes(4, 0)}, {0x100, bytes(0x100, 0)}, {0x300, {}}};
    std::string error;
    ASSERT_TRUE(merge_blocks(blocks, error));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].start, 0x100u);
    EXPECT_EQ(blocks[0].bytes.size(), 0x104u);

    // 0xFFFFFFFE + 4 passes the 32-bit address space by two bytes.
    std::vector<ImageBlock> past_end = {{0xFFFFFFFE, bytes(4, 0)}};
    EXPECT_FALSE(merge_blocks(past_end, error));
}

// GoogleTest builds a new fixture object for each test, so each test has its own TempDir member.
class ImageFiles : public ::testing::Test {
  protected:
    std::string path(const char* name) { return dir_.file(name); }
    TempDir dir_{"probehost_image"};
};

TEST_F(ImageFiles, FormatsAreRecognisedByContent) {
    std::string error;
    const std::vector<uint8_t> raw = {':', 0x00, 0xFF, 0x10}; // starts with ':' but is not text
    ASSERT_TRUE(write_file(path("probehost_raw.hex"), raw.data(), raw.size(), error));
    Image image;
    // The .hex name must not make this an Intel HEX file: the content decides, and a raw binary
    // has no address of its own.
    EXPECT_FALSE(load_image(path("probehost_raw.hex"), std::nullopt, image, error));
    EXPECT_NE(error.find("give its base address"), std::string::npos) << error;
    ASSERT_TRUE(load_image(path("probehost_raw.hex"), 0x20000000u, image, error)) << error;
    EXPECT_EQ(image.format, "binary");
    EXPECT_EQ(image.blocks[0].start, 0x20000000u);

    const std::string hex = ":0400000001020304F2\n:00000001FF\n";
    // write_file takes bytes, hence the cast. hex.size() leaves out the terminating null, so the
    // file holds the text alone.
    ASSERT_TRUE(write_file(path("probehost_text.bin"), reinterpret_cast<const uint8_t*>(hex.data()),
                           hex.size(), error));
    ASSERT_TRUE(load_image(path("probehost_text.bin"), std::nullopt, image, error)) << error;
    EXPECT_EQ(image.format, "Intel HEX");
    // A base of 0 is still a given base, and Intel HEX already has addresses.
    EXPECT_FALSE(load_image(path("probehost_text.bin"), 0x0u, image, error));

    EXPECT_FALSE(load_image(path("probehost_missing.elf"), std::nullopt, image, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);

    // A null pointer goes with size 0 here; the call has to succeed and leave an empty file.
    ASSERT_TRUE(write_file(path("probehost_empty.bin"), nullptr, 0, error));
    // The base is supplied so that the missing data is what gets reported, not a missing address.
    EXPECT_FALSE(load_image(path("probehost_empty.bin"), 0x0u, image, error));
    EXPECT_NE(error.find("no data"), std::string::npos);
}

TEST(CommandWords, SplitAndNumbers) {
    std::vector<std::string> w;
    // Spaces and tabs separate words, however many there are and also at the ends. Quotes keep "my
    // file.bin" together and are removed.
    ASSERT_TRUE(split_words("  read 0x100\t16 -o \"my file.bin\" ", w));
    EXPECT_EQ(w, (std::vector<std::string>{"read", "0x100", "16", "-o", "my file.bin"}));
    // An unclosed quote is an error; the rest of the line is not taken as a word.
    EXPECT_FALSE(split_words("write 0 \"open", w));

    struct Row {
        const char* text;
        bool ok;
        // Only compared when ok is true. A leading 0 means octal, so "010" is 8. 0x100000000 is
        // one past the 32-bit range and must fail, not wrap to 0.
        uint32_t value;
    } rows[] = {{"0x20000000", true, 0x20000000},
                {"16", true, 16},
                {"010", true, 8},
                {"0xFFFFFFFF", true, 0xFFFFFFFF},
                {"0x100000000", false, 0},
                {"-1", false, 0},
                {"12abc", false, 0},
                {"", false, 0},
                {"main", false, 0}};
    for (const Row& r : rows) {
        uint32_t v = 0;
        EXPECT_EQ(parse_number(r.text, v), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(v, r.value) << r.text;
        }
    }
}

TEST(CommandWords, SymbolsResolveAndDescribe) {
    Symbols symbols;
    uint32_t a = 0;
    std::string error;
    // With no symbols loaded the error has to point the user to the --symbols option.
    EXPECT_FALSE(symbols.resolve("main", a, error));
    EXPECT_NE(error.find("--symbols"), std::string::npos);
    symbols.add({{"main", 0x100}, {"loop", 0x120}});
    ASSERT_TRUE(symbols.resolve("main", a, error));
    EXPECT_EQ(a, 0x100u);
    // An offset is added to the symbol's address: 0x100 + 0x10.
    ASSERT_TRUE(symbols.resolve("main+0x10", a, error));
    EXPECT_EQ(a, 0x110u);
    EXPECT_FALSE(symbols.resolve("main+x", a, error));
    EXPECT_FALSE(symbols.resolve("nosuch", a, error));
    EXPECT_EQ(symbols.describe(0x100), "0x00000100 (main)");
    // The closest symbol at or below the address is named: 0x124 is 4 past loop at 0x120, though
    // main is below it too.
    EXPECT_EQ(symbols.describe(0x124), "0x00000124 (loop+0x4)");
    // 0x80 lies below every symbol, and 0x5000 is 0x4EE0 past loop, too far for the name to help;
    // both print as plain numbers.
    EXPECT_EQ(symbols.describe(0x80), "0x00000080");
    EXPECT_EQ(symbols.describe(0x5000), "0x00005000");
}

// check_command looks at the command name and how many words follow. For flash, seven words after
// the name pass and ten do not. An unknown command and an empty line fail as well.
TEST(CommandWords, CommandsAndTheirArgumentCounts) {
    struct Row {
        std::vector<std::string> words;
        bool ok;
    } rows[] = {
        {{"regs"}, true},
        {{"regs", "x"}, false},
        {{"read", "0"}, false},
        {{"read", "0", "4"}, true},
        {{"read", "0", "4", "-o", "f"}, true},
        {{"watch", "0", "4"}, false},
        {{"watch", "0", "4", "rw"}, true},
        {{"step"}, true},
        {{"step", "3"}, true},
        {{"run", "--until", "main"}, true},
        {{"flash", "a.elf", "0x0", "--no-verify"}, true},
        {{"flash", "a.elf", "0x0", "--no-verify", "--read-back"}, true},
        {{"flash", "a.elf", "--base", "0", "--offset", "4", "--no-verify", "--read-back"}, true},
        {{"flash", "--restore"}, true},
        {{"flash", "a.elf", "--base", "0", "--offset", "4", "--no-verify", "--read-back", "--restore",
          "x", "y"},
         false},
        {{"reset", "--halt", "--kind", "hw"}, true},
        {{"write32", "0"}, false},
        {{"devices"}, true},
        {{"algo", "a.FLM"}, true},
        {{"algo"}, false},
        {{"frobnicate"}, false},
        {{}, false},
    };
    for (const Row& r : rows) {
        std::string error;
        // The guard keeps the message from reading words[0] of the empty row.
        EXPECT_EQ(check_command(r.words, error), r.ok) << (r.words.empty() ? "" : r.words[0]);
    }
}

} // namespace
