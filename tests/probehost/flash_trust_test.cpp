// What probehost says of the flash is what the chip holds: reads after the
// program wrote its own flash, bytes kept across an interrupted flash,
// erases and programs the chip ignored, settings that would mean something
// else, and a verify that does not share the skip's blind spot. On the bench,
// as a user runs probehost.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "probedrv/base/crc32.h"
#include "tests/common/bench_boards.h"
#include "tests/common/random_bytes.h"
#include "tests/probehost/flash_fixture.h"

#ifdef PROBESIM_HAVE_PROGRAMS
#include "probesim_programs.h"
#endif

namespace {

constexpr const bench_board& LM3S6965 = bench_board_named("lm3s6965");
constexpr uint32_t SECTOR = 0x400; // the LM3S6965's erase unit

class FlashTrust : public ProbehostFlash {
  protected:
    // The chip's flash: `bytes` from 0, the rest erased.
    void chip_holds(std::vector<uint8_t> bytes, size_t size = LM3S6965.flash_size) {
        bytes.resize(size, 0xFF);
        file("chip.bin", bytes);
    }
    std::vector<std::string> journals() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(state_dir(), ec))
            out.push_back(e.path().string());
        return out;
    }
    // The bench's adapter calls of `command` in a clean run, from its call log.
    std::vector<std::string> calls_of(const std::string& board, const std::string& command) {
        const std::string log = path("calls.txt");
        std::filesystem::remove(log);
        const std::vector<uint8_t> before = chip();
        const Result r = run(board, command, "PROBESIM_CALL_LOG=\"" + log + "\" ");
        EXPECT_EQ(r.status, 0) << r.output;
        file("chip.bin", before);
        std::ifstream in(log);
        std::vector<std::string> calls;
        bool inside = false;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("mark command", 0) == 0) inside = true;
            if (line.rfind("mark disconnect", 0) == 0) inside = false;
            if (inside && line.rfind("mark", 0) != 0) calls.push_back(line);
        }
        return calls;
    }
};

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
    return std::vector<uint8_t>(v.begin() + from, v.begin() + from + n);
}

#ifdef PROBESIM_HAVE_PROGRAMS

// The flashwrite program erases the page at 0x8000 and programs 0x12345678
// there while it runs: what probehost reads, verifies or keeps afterwards is
// the chip's, never what it read before the run.
TEST_F(FlashTrust, WhatTheProgramWroteToFlashIsSeenAfterItRan) {
    using namespace probesim_programs;
    chip_holds({});
    ASSERT_EQ(run("lm3s6965", std::string("flash ") + flashwrite::ELF).status, 0);
    const std::string ff16 = file("ff16.bin", std::vector<uint8_t>(16, 0xFF));
    const std::string p16 = file("p16.bin", std::vector<uint8_t>(16, 0x5A));

    const Result verify =
        run("lm3s6965", "-c \"read 0x8000 16\" -c run -c \"verify " + ff16 + " 0x8000\"");
    EXPECT_EQ(verify.status, 1) << verify.output;
    EXPECT_TRUE(has(verify, "verify: 4 byte(s) differ, the first at 0x00008000")) << verify.output;

    // Read in the session: the program runs again when the session ends.
    const Result keep = run("lm3s6965", "-c \"read 0x8000 16\" -c run -c \"flash " + p16 +
                                            " 0x8100\" -c \"read 0x8000 4\" -c \"read 0x8100 4\"");
    EXPECT_EQ(keep.status, 0) << keep.output;
    EXPECT_TRUE(has(keep, "00008000: 78 56 34 12")) << keep.output;
    EXPECT_TRUE(has(keep, "00008100: 5A 5A 5A 5A")) << keep.output;

    const Result cached = run("lm3s6965", "--options \"--cache-code=0\" info");
    EXPECT_EQ(cached.status, 2) << cached.output;
    EXPECT_TRUE(has(cached, "--cache-code=0 keeps flash cached")) << cached.output;
}

#endif

// A link lost after the erase: the bytes the image leaves out of its sectors
// are in the journal, the message says where, and the next flash (or flash
// --restore) puts them back and removes the journal.
TEST_F(FlashTrust, BytesKeptByAnInterruptedFlashComeBack) {
    const std::vector<uint8_t> old = random_bytes(0x4000, 41);
    const std::vector<uint8_t> image = random_bytes(0x1800, 42);
    const std::string image_file = file("image.bin", image);
    const std::string flash_image = "flash " + image_file + " 0x200";
    std::vector<uint8_t> want = old;
    std::copy(image.begin(), image.end(), want.begin() + 0x200);

    for (const char* retry : {"flash", "flash --restore"}) {
        SCOPED_TRACE(retry);
        chip_holds(old);
        // The write calls of the flash: most of them program, after the erase.
        std::vector<std::string> writes;
        for (const std::string& c : calls_of("lm3s6965", flash_image))
            if (c.rfind("write ", 0) == 0) writes.push_back(c.substr(6));
        ASSERT_GT(writes.size(), 10u);
        const std::string fault = "fail:write:" + writes[writes.size() * 3 / 4] + "+";
        const Result failed = run("lm3s6965", flash_image, "PROBESIM_FAULTS=" + fault + " ");
        EXPECT_EQ(failed.status, 1) << failed.output;
        ASSERT_EQ(journals().size(), 1u) << failed.output;
        EXPECT_TRUE(has(failed, "may be erased or partly programmed")) << failed.output;
        EXPECT_TRUE(has(failed, "are saved in " + journals()[0])) << failed.output;
        EXPECT_NE(slice(chip(), 0, 0x2000), slice(want, 0, 0x2000)) << "the fault struck too late";

        const Result back = run("lm3s6965", std::string(retry) == "flash"
                                                ? flash_image
                                                : "-c \"flash --restore\" -c \"" + flash_image + "\"");
        EXPECT_EQ(back.status, 0) << back.output;
        EXPECT_TRUE(has(back, "that an interrupted flash kept")) << back.output;
        EXPECT_EQ(slice(chip(), 0, 0x4000), want);
        EXPECT_TRUE(journals().empty());
    }
}

// A journal is taken back only onto a chip that holds, where it keeps bytes,
// those bytes or erased ones; on another chip it changes nothing.
TEST_F(FlashTrust, AJournalOfAnotherChipIsRefused) {
    const std::vector<uint8_t> image = random_bytes(0x800, 43);
    const std::string flash_image = "flash " + file("image.bin", image) + " 0x200";
    chip_holds(random_bytes(0x4000, 44));
    std::vector<std::string> writes;
    for (const std::string& c : calls_of("lm3s6965", flash_image))
        if (c.rfind("write ", 0) == 0) writes.push_back(c.substr(6));
    ASSERT_EQ(run("lm3s6965", flash_image,
                  "PROBESIM_FAULTS=fail:write:" + writes[writes.size() * 3 / 4] + "+ ")
                  .status,
              1);
    ASSERT_EQ(journals().size(), 1u);

    const std::vector<uint8_t> other = random_bytes(0x4000, 45);
    chip_holds(other);
    const Result r = run("lm3s6965", flash_image);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r, "holds other data at 0x00000000")) << r.output;
    EXPECT_EQ(slice(chip(), 0, 0x4000), other);
    EXPECT_EQ(journals().size(), 1u);
}

// FMPPE0 bit 0 cleared: the first 2 KB of flash are write-protected. The
// controller's mass erase skips them without a word and a sector erase there
// is refused: every erase names what stayed.
TEST_F(FlashTrust, AnEraseThatLeavesProtectedFlashFails) {
    const std::string protect = "-c \"write32 0x400FE400 0xFFFFFFFE\" ";
    const struct {
        const char* what;
        std::string commands;
        const char* text;
        bool mass_erase; // asked for, not a shortcut
    } rows[] = {
        {"chip", protect + "-c \"erase --chip\"",
         "Flash not blank after the erase (write-protected?): 0x00000000..0x000003FF still holds "
         "data at 0x00000000, and 1 more sector(s)",
         true},
        {"sectors", protect + "-c \"erase --sectors 0 0x8400\"",
         "EraseSector at 0x00000000 (write-protected?)", false},
        {"flash over the chip", protect + "-c \"flash " + path("image.bin") + " 0\"",
         "EraseSector at 0x00000000 (write-protected?)", false},
    };
    file("image.bin", random_bytes(0x10000, 46));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        chip_holds(std::vector<uint8_t>(0x10000, 0x00));
        const Result r = run("lm3s6965", row.commands);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(has(r, row.text)) << r.output;
        EXPECT_EQ(has(r, "Erase Full Chip"), row.mass_erase) << r.output;
        EXPECT_EQ(slice(chip(), 0, 0x800), std::vector<uint8_t>(0x800, 0x00));
    }
}

// On the Tiva parts a BOOTCFG commit that clears KEY changes the write key at
// the next reset: until then every erase and program is ignored. Neither an
// erase nor a program may pass for done, verify or not.
TEST_F(FlashTrust, EraseAndProgramTheControllerIgnoredFail) {
    const bench_board& tm4c = bench_board_named("tm4c123gh6pm");
    const std::string commit = "-c \"write32 0x400FD000 0x75100000\" "
                               "-c \"write32 0x400FD004 0xFFFFFFEF\" "
                               "-c \"write32 0x400FD008 0xA4420008\" ";
    const std::string image = file("image.bin", random_bytes(0x800, 47));
    const struct {
        const char* what;
        uint8_t chip;
        const char* text;
    } rows[] = {
        {"over data", 0x00, "Flash not blank after the erase"},
        {"onto a blank chip", 0xFF, "ProgramPage at 0x00001000"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        chip_holds(std::vector<uint8_t>(0x4000, row.chip), tm4c.flash_size);
        const Result r =
            run("tm4c123gh6pm", commit + "-c \"flash " + image + " 0x1000 --no-verify\"");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(has(r, row.text)) << r.output;
        EXPECT_FALSE(has(r, "bytes programmed")) << r.output;
    }
}

// Settings that would erase or program in a way the user did not write are
// refused at the connect, before anything is erased.
TEST_F(FlashTrust, SettingsThatMeanSomethingElseAreRefused) {
    const std::string lm3s_algo = std::string(TOOLKIT_FLASH_BUILD_DIR) + "/LM3S_256KB.FLM";
    const struct {
        const char* board;
        std::string options;
        std::string text;
    } rows[] = {
        {"lm3s6965", "--erase=3", "Erase mode must be 0 (none), 1 (sectors) or 2 (full chip): \"3\""},
        {"lm3s6965", "--erase=-1", "\"-1\""},
        {"lm3s6965", "--erase=1x", "\"1x\""},
        {"lm3s6965", "--erase=4294967297", "\"4294967297\""},
        {"lm3s6965", "--driver=/nonexistent/x.FLM",
         "Flash algorithm file not found: \"/nonexistent/x.FLM\""},
        {"tm4c1294ncpdt", "--driver=" + lm3s_algo,
         "Flash algorithm's sectors are smaller than the chip erases: " + lm3s_algo +
             " erases 0x400 bytes at 0x00000000 where the device's"},
    };
    const std::string image = file("image.bin", random_bytes(0x100, 48));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.options);
        chip_holds(std::vector<uint8_t>(0x400, 0x00), bench_board_named(row.board).flash_size);
        const Result r =
            run(row.board, "--options \"" + row.options + "\" flash " + image + " 0x100");
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_TRUE(has(r, row.text)) << r.output;
        EXPECT_EQ(slice(chip(), 0, 0x400), std::vector<uint8_t>(0x400, 0x00));
    }
}

// Blocks that start or end inside a word are programmed with the bytes the
// chip holds beside them, whatever the erase mode.
TEST_F(FlashTrust, PartWordBlocksAreProgrammedInEveryEraseMode) {
    const std::vector<uint8_t> a = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    const std::vector<uint8_t> b = {0xB1, 0xB2, 0xB3};
    const std::string image = text_file("image.hex", hex_of({{0x1002, a}, {0x2005, b}}));
    for (const char* mode : {"sector", "chip", "none"}) {
        SCOPED_TRACE(mode);
        chip_holds({});
        const Result r = run("lm3s6965", std::string("--erase=") + mode + " flash " + image);
        EXPECT_EQ(r.status, 0) << r.output;
        const std::vector<uint8_t> flash = chip();
        EXPECT_EQ(slice(flash, 0x1000, 8),
                  (std::vector<uint8_t>{0xFF, 0xFF, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xFF}));
        EXPECT_EQ(slice(flash, 0x2004, 4), (std::vector<uint8_t>{0xFF, 0xB1, 0xB2, 0xB3}));
    }
}

// Eight bytes changed so that the sector keeps its CRC-32: the word sums
// beside the CRC see the difference, in the skip as in the verify.
std::vector<uint8_t> same_crc_other_bytes(std::vector<uint8_t> data, size_t at) {
    // crc(x ^ d) = crc(x) ^ crc(d) ^ crc(0): a change d keeps the CRC when
    // crc(d) == crc(0), a linear condition on d's bits. 64 bits of d and 32
    // equations leave a solution other than none.
    const std::vector<uint8_t> zeros(data.size(), 0);
    const uint32_t base = probedrv::crc32_update(0, zeros.data(), zeros.size());
    uint32_t rows[64];
    uint64_t combo[64];
    for (int bit = 0; bit < 64; ++bit) {
        std::vector<uint8_t> e = zeros;
        e[at + bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
        rows[bit] = probedrv::crc32_update(0, e.data(), e.size()) ^ base;
        combo[bit] = uint64_t{1} << bit;
    }
    // Gaussian elimination: the first row that reduces to nothing gives d.
    uint32_t pivot_row[32] = {};
    uint64_t pivot_combo[32] = {};
    bool have[32] = {};
    for (int r = 0; r < 64; ++r) {
        uint32_t v = rows[r];
        uint64_t c = combo[r];
        for (int b = 31; b >= 0 && v; --b) {
            if (!((v >> b) & 1)) continue;
            if (!have[b]) {
                have[b] = true;
                pivot_row[b] = v;
                pivot_combo[b] = c;
                v = 0;
                c = 0;
                break;
            }
            v ^= pivot_row[b];
            c ^= pivot_combo[b];
        }
        if (c == 0) continue;
        for (int bit = 0; bit < 64; ++bit)
            if ((c >> bit) & 1) data[at + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        return data;
    }
    return data;
}

TEST_F(FlashTrust, VerifySeesWhatTheSkipCannot) {
    const std::vector<uint8_t> image = random_bytes(SECTOR, 49);
    const std::vector<uint8_t> forged = same_crc_other_bytes(image, 0x100);
    ASSERT_NE(forged, image);
    ASSERT_EQ(probedrv::crc32_update(0, forged.data(), forged.size()),
              probedrv::crc32_update(0, image.data(), image.size()));
    chip_holds({});
    const std::string image_file = file("image.bin", image);
    ASSERT_EQ(run("lm3s6965", "flash " + image_file + " 0x1000").status, 0);
    // The forged sector is no unchanged one: it is programmed.
    Result r = run("lm3s6965", "flash " + file("forged.bin", forged) + " 0x1000");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, "1024 bytes programmed and verified")) << r.output;
    EXPECT_FALSE(has(r, "unchanged")) << r.output;
    EXPECT_EQ(slice(chip(), 0x1000, SECTOR), forged);
    // And the verify against the first image finds the bytes that differ.
    r = run("lm3s6965", "verify " + image_file + " 0x1000");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r, "byte(s) differ, the first at 0x00001100")) << r.output;
}

// A fresh chip needs no erase: nothing is erased, everything programmed.
TEST_F(FlashTrust, ABlankChipIsNotErased) {
    const std::vector<uint8_t> image = random_bytes(0x10000, 50);
    for (const char* mode : {"sector", "chip"}) {
        SCOPED_TRACE(mode);
        chip_holds({});
        const Result r =
            run("lm3s6965", std::string("--erase=") + mode + " flash " + file("image.bin", image) + " 0");
        EXPECT_EQ(r.status, 0) << r.output;
        if (std::string(mode) == "sector") {
            EXPECT_FALSE(has(r, "Erase: started")) << r.output;
            EXPECT_FALSE(has(r, "Erase Full Chip")) << r.output;
        }
        EXPECT_EQ(slice(chip(), 0, 0x10000), image);
    }
}

} // namespace
