// S-record images, and the Intel HEX and S-record writers read back by their
// parsers.
#include <gtest/gtest.h>

#include "probehost/image/image.h"
#include "tests/common/temp_dir.h"

using namespace probehost;

namespace {

// Each value is 7 above the one before, wrapping at 256: bytes(4, 0) gives 0, 7, 14, 21. As 7 and
// 256 share no factor, no value repeats within 256 bytes, so a lost or swapped record changes the
// data.
std::vector<uint8_t> bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(first + i * 7);
    return b;
}

// A count byte covers address, data and checksum, and the checksum is the ones' complement of the
// low byte of their sum with the count. For S107123401020304A8, 7 is 2 + 4 + 1, and
// 07+12+34+01+02+03+04 is 0x57, whose complement is A8.
TEST(SrecImage, RecordTypesAndAddressSizes) {
    struct Row {
        const char* what;
        const char* text;
        // These are the blocks after joining, so several records may stand behind one entry. An
        // empty list means the file parses but holds no data.
        std::vector<ImageBlock> blocks;
    } rows[] = {
        {"S1, S5, S9",
         "S00600004844521B\nS107123401020304A8\nS5030001FB\nS9030000FC\n",
         {{0x1234, {1, 2, 3, 4}}}},
        {"S2, S6, S8",
         "S206123456AABBF8\nS604000001FA\nS804000000FB\n",
         {{0x123456, {0xAA, 0xBB}}}},
        {"S3, S7 without a count",
         "S30D080000000102030405060708C6\nS70508000101F0\n",
         {{0x08000000, {1, 2, 3, 4, 5, 6, 7, 8}}}},
        {"CRLF, blank lines, lower-case digits",
         "S00600004844521B\r\n\r\nS3090000000405060708d8\r\nS107000001020304EE\r\nS9030000FC\r\n",
         {{0, {1, 2, 3, 4, 5, 6, 7, 8}}}}, // S1 and S3 pieces that touch are joined
        {"header and end only", "S00600004844521B\nS9030000FC\n", {}},
    };
    for (const Row& r : rows) {
        Image image;
        std::string error;
        // An ASSERT leaves the whole test, so one row that fails to parse also keeps the later
        // rows from running.
        ASSERT_TRUE(parse_srec(r.text, image, error)) << r.what << ": " << error;
        EXPECT_EQ(image.format, "S-record");
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(image.blocks.size(), r.blocks.size()) << r.what;
        for (size_t i = 0; i < r.blocks.size(); ++i) {
            EXPECT_EQ(image.blocks[i].start, r.blocks[i].start) << r.what;
            EXPECT_EQ(image.blocks[i].bytes, r.blocks[i].bytes) << r.what;
        }
    }
}

TEST(SrecImage, RefusesBrokenFiles) {
    struct Row {
        const char* what;
        const char* text;
        const char* message;
    } rows[] = {
        {"checksum", "S00600004844521B\nS107123401020304A9\nS9030000FC\n",
         "line 2: checksum mismatch"},
        {"count byte", "S108123401020304A8\nS9030000FC\n",
         "line 1: record length does not match its count"},
        {"shorter than its address", "S1020000\nS9030000FC\n", "line 1: record too short"},
        {"not hex", "S10712340102G304A8\nS9030000FC\n", "line 1: not an S-record"},
        {"odd digits", "S107123401020304A\nS9030000FC\n", "line 1: not an S-record"},
        {"reserved S4", "S4030000FC\nS9030000FC\n", "line 1: unknown record type S4"},
        {"count mismatch", "S107123401020304A8\n\nS5030002FA\nS9030000FC\n",
         "line 3: count record says 2 data records, file has 1"},
        {"count with data", "S107123401020304A8\nS504000100FA\nS9030000FC\n",
         "line 2: count record carries data"},
        {"overlap", "S107000001020304EE\nS107000201020304EC\nS9030000FC\n",
         "overlapping data at 0x00000002"},
        {"past 4 GB", "S309FFFFFFFE01020304F1\nS70500000000FA\n",
         "runs past the end of the address space"},
        {"no end", "S107123401020304A8\n", "no termination record"},
        {"after end", "S9030000FC\nS107123401020304A8\n",
         "line 2: data after the termination record"},
    };
    for (const Row& r : rows) {
        Image image;
        std::string error;
        // EXPECT rather than ASSERT, so that one wrongly accepted file does not hide the results
        // of the other rows.
        EXPECT_FALSE(parse_srec(r.text, image, error)) << r.what;
        EXPECT_NE(error.find(r.message), std::string::npos) << r.what << ": " << error;
    }
}

TEST(SrecImage, RecognisedByContent) {
    TempDir dir{"probehost_srec"};
    std::string error;
    auto put = [&](const char* name, const std::string& text) { return dir.write(name, text); };
    Image image;
    // Neither the .bin name nor the leading blank line may stop the file from being taken as
    // S-record.
    const std::string srec = put("image.bin", "\r\nS107123401020304A8\r\nS9030000FC\r\n");
    ASSERT_TRUE(load_image(srec, std::nullopt, image, error)) << error;
    EXPECT_EQ(image.format, "S-record");
    ASSERT_EQ(image.blocks.size(), 1u);
    EXPECT_EQ(image.blocks[0].start, 0x1234u);
    // S-records carry their own addresses, so a base is refused. Zero counts as a given base; only
    // std::nullopt means none.
    EXPECT_FALSE(load_image(srec, 0x0u, image, error));
    EXPECT_NE(error.find("give no base address"), std::string::npos) << error;

    // parse_srec accepts a header and an end record alone, with no blocks; load_image is the stage
    // that turns this into an error.
    EXPECT_FALSE(
        load_image(put("empty.s19", "S00600004844521B\nS9030000FC\n"), std::nullopt, image, error));
    EXPECT_NE(error.find("no data"), std::string::npos) << error;

    // Text that starts with "S" and a digit but is no record is a raw binary.
    const std::string notes = put("notes.txt", "S1 notes about the board\n");
    EXPECT_FALSE(load_image(notes, std::nullopt, image, error));
    EXPECT_NE(error.find("give its base address"), std::string::npos) << error;
    // The same file loads once a base is given, so the refusal above was about the missing address
    // and not the content.
    ASSERT_TRUE(load_image(notes, 0x100u, image, error)) << error;
    EXPECT_EQ(image.format, "binary");
}

// Both writers get the same rows, chosen around record, 64 KB and 4 GB limits. A last byte at
// 0xFFFFFFFF is legal although the end address, 0xFFFFFFF0 + 16, no longer fits in 32 bits.
TEST(ImageWriters, ReadBackGivesTheSameBytesAtTheSameAddress) {
    struct Row {
        const char* what;
        uint32_t address;
        size_t size;
        // The leading newline ties the match to the start of a line. 100 bytes make six records of
        // 16 and one of 4, hence 0007. 0x100010 bytes make 65537 records, too many for the 16-bit
        // count of S5, so S6 with 24 bits is expected.
        const char* count_record; // parse_srec checks the count it finds
    } rows[] = {
        {"lines of 16 and a short one", 0x08000000, 100, "\nS5030007"},
        {"across a 64 KB boundary, unaligned", 0x0000FFF5, 40, "\nS5030003"},
        {"across two 64 KB boundaries", 0x2001FFF0, 0x10020, "\nS5"},
        {"past 65535 records", 0x00000000, 0x100000 + 16, "\nS604010001"},
        {"ending exactly at 4 GB", 0xFFFFFFF0, 16, "\nS5030001"},
        {"ending at 4 GB, unaligned", 0xFFFFFFE5, 27, "\nS5030002"},
        {"empty", 0x20000000, 0, "\nS5030000"},
    };
    for (const Row& r : rows) {
        // The low byte of the size is the first value, so the pattern starts differently from row
        // to row: 100 starts at 0x64, 40 at 0x28.
        const std::vector<uint8_t> data = bytes(r.size, static_cast<uint8_t>(r.size));
        for (const bool srec : {false, true}) {
            const std::string text =
                srec ? format_srec(r.address, data) : format_intel_hex(r.address, data);
            Image image;
            std::string error;
            ASSERT_TRUE(srec ? parse_srec(text, image, error) : parse_intel_hex(text, image, error))
                << r.what << (srec ? " S-record: " : " HEX: ") << error;
            if (srec) {
                EXPECT_NE(text.find(r.count_record), std::string::npos) << r.what;
            }
            // An empty image still has to be a complete file that parses. There is no block to
            // look at, so the checks below are skipped.
            if (data.empty()) {
                EXPECT_TRUE(image.blocks.empty()) << r.what;
                continue;
            }
            // A single block shows that the records leave no gap, even where they cross a 64 KB
            // boundary.
            ASSERT_EQ(image.blocks.size(), 1u) << r.what;
            EXPECT_EQ(image.blocks[0].start, r.address) << r.what;
            // Comparing inside EXPECT_TRUE keeps the elements of vectors of up to 1 MB out of the
            // failure message.
            EXPECT_TRUE(image.blocks[0].bytes == data) << r.what << (srec ? " S-record" : " HEX");
        }
    }
}

TEST(ImageWriters, RecordLayout) {
    // 20 bytes split into 16 and 4. With 4 address bytes and the checksum, the counts are 0x15
    // (21) and 0x09.
    const std::vector<uint8_t> data = bytes(20, 0);
    // Each S3 record carries 16 bytes at most and the count (checked when parsed) is present.
    EXPECT_EQ(format_srec(0x10, data), "S00C000070726F6265686F73741D\r\n"
                                       "S3150000001000070E151C232A31383F464D545B626992\r\n"
                                       "S3090000002070777E85EC\r\n"
                                       "S5030002FA\r\n"
                                       "S70500000000FA\r\n");
    // Data records hold a 16-bit offset, so the writer must split at 0x10000: 8 bytes at 0xFFF8,
    // then a type 04 record with upper half 0001, then 2 bytes at offset 0. Checksums here are the
    // two's complement of the sum.
    EXPECT_EQ(format_intel_hex(0x0000FFF8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
              ":020000040000FA\r\n"
              ":08FFF8000102030405060708DD\r\n"
              ":020000040001F9\r\n"
              ":02000000090AEB\r\n"
              ":00000001FF\r\n");
}

// The text after the last dot of the last path component decides, whatever its case. Both slash
// and backslash end a directory, so out.hex/dump has no extension. Everything unrecognised is
// "binary", and dump.hex.bin goes by its final .bin.
TEST(ImageWriters, FormatOfPath) {
    struct Row {
        const char* path;
        const char* format;
    } rows[] = {
        {"dump.hex", "Intel HEX"},
        {"C:\\out\\DUMP.IHEX", "Intel HEX"},
        {"dump.srec", "S-record"},
        {"dump.S19", "S-record"},
        {"dump.s28", "S-record"},
        {"dump.s37", "S-record"},
        {"dump.Mot", "S-record"},
        {"dump.bin", "binary"},
        {"dump", "binary"},
        {"out.hex/dump", "binary"},
        {"C:\\out.srec\\dump", "binary"},
        {"dump.hex.bin", "binary"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(image_format_of_path(r.path), r.format) << r.path;
}

} // namespace
