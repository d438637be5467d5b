/*
 * Builds flash algorithm files in memory, has flash_read_description read them back, and compares
 * the record and the recorded error with what went in. The path of a case runs from
 * description_bytes, which makes the raw record, through algorithm_file, which wraps it in an ELF
 * file, to a temporary file whose path is passed to the reader. The error state is shared between
 * calls and keeps the first error, so the fixture clears it around each test. Two further tests
 * check the texts for device types and sizes.
 */
#include "probedrv/flash/flash_device.h"

#include <cstring>

#include <gtest/gtest.h>

#include "probedrv/base/errors.h"
#include "tests/common/elf_builder.h"

using namespace probedrv;

using namespace elf_fixture;

namespace {

// The 0xFF fill makes the sector runs that are not set below read as FLASH_SECTOR_END. The final
// resize cuts the record, or pads it with zeros, to the length a test asks for.
std::vector<uint8_t> description_bytes(size_t length) {
    flash_device d;
    std::memset(&d, 0xFF, sizeof d);
    d.version = 0x0101;
    std::memset(d.device_text, 0, sizeof d.device_text);
    std::strcpy(d.device_text, "Test 256kB Flash");
    d.device_type = FLASH_TYPE_ONCHIP;
    d.device_address = 0x08000000;
    d.device_size = 0x40000;
    d.page_size = 1024;
    d.reserved = 0;
    d.erased_value = 0xFF;
    d.program_timeout = 100;
    d.erase_timeout = 3000;
    d.sectors[0] = {0x1000, 0x0};
    d.sectors[1] = {0x8000, 0x10000};
    std::vector<uint8_t> out(sizeof d);
    std::memcpy(out.data(), &d, sizeof d);
    out.resize(length);
    return out;
}

// With `with` false the file has no DevDscr section at all, which is a different case from a
// section holding no bytes.
std::vector<uint8_t> algorithm_file(const std::vector<uint8_t>& devdscr, bool with = true) {
    layout l;
    l.sections.push_back({"PrgCode", {0x70, 0x47}, 0});
    if (with) l.sections.push_back({"DevDscr", devdscr, 4});
    return build(l).bytes;
}

flash_device filled(uint8_t value) {
    flash_device d;
    std::memset(&d, value, sizeof d);
    return d;
}

class FlashReadDescription : public ::testing::Test {
  protected:
    void SetUp() override { reset_errors(); }
    void TearDown() override { reset_errors(); }
};

TEST_F(FlashReadDescription, CopiesTheWholeRecord) {
    std::vector<uint8_t> bytes = description_bytes(FLASH_DEVICE_SIZE);
    temp_file f(algorithm_file(bytes));
    flash_device d = filled(0);
    ASSERT_EQ(flash_read_description(&d, f.path()), 1);
    EXPECT_EQ(std::memcmp(&d, bytes.data(), sizeof d), 0);
    EXPECT_STREQ(d.device_text, "Test 256kB Flash");
    EXPECT_EQ(d.device_address, 0x08000000u);
    EXPECT_EQ(d.sectors[1].sector_offset, 0x10000u);
    EXPECT_EQ(last_error(), ERR_OK);
}

TEST_F(FlashReadDescription, ShortSectionEndsTheRunsWithinTheRecord) {
    // The head and one and a half sector runs.
    const size_t length = offsetof(flash_device, sectors) + 12;
    // A run is two 32-bit words, so 12 bytes hold run 0 and the size of run 1. The offset of run 1
    // is cut off and must come back as FLASH_SECTOR_END, not as the 0 the destination held before.
    temp_file f(algorithm_file(description_bytes(length)));
    flash_device d = filled(0);
    ASSERT_EQ(flash_read_description(&d, f.path()), 1);
    EXPECT_EQ(d.page_size, 1024u);
    EXPECT_EQ(d.sectors[0].sector_size, 0x1000u);
    EXPECT_EQ(d.sectors[1].sector_size, 0x8000u);
    EXPECT_EQ(d.sectors[1].sector_offset, FLASH_SECTOR_END);
    EXPECT_EQ(d.sectors[FLASH_SECTOR_RUNS - 1].sector_size, FLASH_SECTOR_END);
}

TEST_F(FlashReadDescription, UnterminatedDeviceTextIsEndedInItsField) {
    std::vector<uint8_t> bytes = description_bytes(FLASH_DEVICE_SIZE);
    // The text follows the 16-bit version, hence offset 2. Filling the whole field leaves no
    // terminator, so the reader has to give up the last character for one.
    std::memset(bytes.data() + 2, 'A', FLASH_DEVICE_TEXT_SIZE);
    temp_file f(algorithm_file(bytes));
    flash_device d = filled(0);
    ASSERT_EQ(flash_read_description(&d, f.path()), 1);
    EXPECT_EQ(std::strlen(d.device_text), FLASH_DEVICE_TEXT_SIZE - 1);
    // The type comes right after the text; it would change if the terminator were written one byte
    // too far.
    EXPECT_EQ(d.device_type, FLASH_TYPE_ONCHIP);
}

struct failing_case {
    const char* what;
    std::vector<uint8_t> file; // empty: no file at all
    int32_t error;
};

std::vector<failing_case> failing_cases() {
    std::vector<uint8_t> not_elf = algorithm_file(description_bytes(FLASH_DEVICE_SIZE));
    // Byte 4 of an ELF file is its class, where 2 means 64-bit.
    not_elf[4] = 2;
    built lying = build([] {
        layout l;
        l.sections.push_back({"DevDscr", description_bytes(FLASH_DEVICE_SIZE), 0});
        return l;
    }());
    // Offset 20 in a 32-bit section header is the section's size. 0x10000000 is far more than the
    // file holds, while the header itself stays readable.
    put32(lying.bytes, lying.header_at(1) + 20, 0x10000000); // DevDscr size
    return {
        {"no file", {}, ERR_FLASH_FILE_OPEN},
        {"not 32-bit ELF", not_elf, ERR_FLASH_FILE_OPEN},
        {"no DevDscr", algorithm_file({}, false), ERR_FLASH_FILE_PARSE},
        {"DevDscr shorter than the head",
         algorithm_file(description_bytes(offsetof(flash_device, sectors) - 1)),
         ERR_FLASH_FILE_PARSE},
        {"empty DevDscr", algorithm_file({}), ERR_FLASH_FILE_PARSE},
        {"DevDscr reaching past the file", lying.bytes, ERR_FLASH_FILE_PARSE},
    };
}

TEST_F(FlashReadDescription, FailuresReportAndLeaveTheDestination) {
    for (const failing_case& c : failing_cases()) {
        SCOPED_TRACE(c.what);
        reset_errors();
        // The 0x5A pattern shows up a partial write as well as a cleared record, as neither would
        // match the copy taken before the call.
        flash_device d = filled(0x5A);
        const flash_device before = d;
        int result;
        if (c.file.empty()) {
            result = flash_read_description(&d, "/nonexistent/none.FLM");
        } else {
            temp_file f(c.file);
            result = flash_read_description(&d, f.path());
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(last_error(), c.error);
        EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0);
    }
}

// The missing DevDscr would record ERR_FLASH_FILE_PARSE, but the error already present wins.
TEST_F(FlashReadDescription, EarlierErrorIsKept) {
    record_error(ERR_USB_FAILED);
    temp_file f(algorithm_file({}, false));
    flash_device d = filled(0);
    EXPECT_EQ(flash_read_description(&d, f.path()), 0);
    EXPECT_EQ(last_error(), ERR_USB_FAILED);
}

TEST(FlashDeviceTexts, DeviceTypes) {
    const struct {
        uint16_t type;
        const char* text;
    } cases[] = {
        {0, "Unknown"},
        {1, "On-chip Flash Memory"},
        {2, "External Flash Device 8-bit"},
        {3, "External Flash Device 16-bit"},
        {4, "External Flash Device 32-bit"},
        {5, "External Flash Device SPI"},
        {6, "Unknown"},
        {0xFFFF, "Unknown"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(flash_device_type_text(c.type), c.text) << c.type;
}

// Sizes are cut down to a whole unit, not rounded: 0x1FFFF is one byte short of 128 KB and gives
// 127KB. The unit changes exactly at 1024 and at 0x100000.
TEST(FlashDeviceTexts, Sizes) {
    const struct {
        uint32_t size;
        const char* text;
    } cases[] = {
        {0x80000, "512KB"}, {0x200000, "2MB"},  {512, "512B"},          {0x1FFFF, "127KB"},
        {0, "0B"},          {1023, "1023B"},    {1024, "1KB"},          {0xFFFFF, "1023KB"},
        {0x100000, "1MB"},  {0x40000, "256KB"}, {0xFFFFFFFF, "4095MB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(flash_size_text(c.size), c.text) << c.size;
}

} // namespace
