// The emulated flash controller, driven over the debug port as a flash
// algorithm drives it, and by a program on the core; flash persistence.
#include "probe_wire.h"
#include "sim/flash_controller.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifdef PROBESIM_HAVE_PROGRAMS
#include "probesim_programs.h"
#endif

using namespace simtest;

namespace {

// The controller's registers at their addresses.
constexpr uint32_t FMA = probesim::FLASH_CTRL_BASE + probesim::FMA;
constexpr uint32_t FMD = probesim::FLASH_CTRL_BASE + probesim::FMD;
constexpr uint32_t FMC = probesim::FLASH_CTRL_BASE + probesim::FMC;
constexpr uint32_t FCRIS = probesim::FLASH_CTRL_BASE + probesim::FCRIS;
constexpr uint32_t FCIM = probesim::FLASH_CTRL_BASE + probesim::FCIM;
constexpr uint32_t FCMISC = probesim::FLASH_CTRL_BASE + probesim::FCMISC;
constexpr uint32_t FMC2 = probesim::FLASH_CTRL_BASE + probesim::FMC2;
constexpr uint32_t FWBVAL = probesim::FLASH_CTRL_BASE + probesim::FWBVAL;
constexpr uint32_t FWB0 = probesim::FLASH_CTRL_BASE + probesim::FWB0;
constexpr uint32_t FMPPE = probesim::SYSCTL_BASE + probesim::FMPPE;
constexpr uint32_t DID0 = probesim::SYSCTL_BASE + probesim::DID0;
constexpr uint32_t USECRL = probesim::SYSCTL_BASE + probesim::USECRL;
constexpr uint32_t BOOTCFG = probesim::SYSCTL_BASE + probesim::BOOTCFG;
constexpr uint32_t KEY = probesim::FMC_WRKEY;
constexpr uint32_t WRITE = probesim::FMC_WRITE, ERASE = probesim::FMC_ERASE,
                   MERASE = probesim::FMC_MERASE, COMT = probesim::FMC_COMT;
constexpr uint32_t ARIS = probesim::FCRIS_ARIS, PRIS = probesim::FCRIS_PRIS,
                   INVDRIS = probesim::FCRIS_INVDRIS, PROGRIS = probesim::FCRIS_PROGRIS;

struct BoardCase {
    const char* name;
    uint32_t flash_size;
    bool write_buffer;
    bool invalid_data; // flags a 0 to 1 program in FCRIS
};
const BoardCase BOARDS[] = {{"lm3s811", 64 * 1024, false, false},
                            {"lm3s6965", 256 * 1024, false, false},
                            {"tm4c123gh6pm", 256 * 1024, true, true},
                            {"tm4c1294ncpdt", 1024 * 1024, true, true}};

class Flash : public ::testing::Test {
  protected:
    void open(const char* board) {
        link.close();
        fresh_bench(board);
        ASSERT_TRUE(link.open());
        link.power_up();
    }
    // Starts an operation and polls its busy bit; the number of polls.
    unsigned operate(uint32_t reg, uint32_t bits, Batch setup, uint32_t key = KEY) {
        std::vector<uint8_t> a;
        setup.write_u32(reg, key | bits).read_u32(reg);
        EXPECT_TRUE(link.exchange(setup, &a));
        unsigned polls = 1;
        uint32_t v = le32(a, 0);
        while ((v & bits) != 0 && polls < 100000) {
            v = link.read32(reg);
            ++polls;
        }
        EXPECT_EQ(v & bits, 0u);
        return polls;
    }
    unsigned program(uint32_t address, uint32_t value) {
        return operate(FMC, WRITE, Batch().write_u32(FMA, address).write_u32(FMD, value));
    }
    unsigned erase(uint32_t address) {
        return operate(FMC, ERASE, Batch().write_u32(FMA, address));
    }
    // One buffered write of `value` into FWB5 of the block at `block`, and of
    // 0 into FWB0.
    void program_buffered(uint32_t block, uint32_t value) {
        operate(FMC2, 1,
                Batch().write_u32(FMA, block).write_u32(FWB0, 0).write_u32(FWB0 + 5 * 4, value));
    }
    uint32_t flash(uint32_t address) {
        uint32_t v = 0;
        EXPECT_EQ(probesim_peek(address, &v, 4), 1);
        return v;
    }
    void set_flash(uint32_t address, uint32_t value) {
        EXPECT_EQ(probesim_poke(address, &value, 4), 1);
    }
    Link link;
};

} // namespace

TEST_F(Flash, WordProgrammingAndPageErase) {
    for (const BoardCase& b : BOARDS) {
        SCOPED_TRACE(b.name);
        open(b.name);
        // At 10 MHz the read after the start comes within the 50 us.
        ASSERT_TRUE(link.exchange(Batch().set_clock(10000000)));
        unsigned polls = program(0x400, 0x12345678);
        EXPECT_GE(polls, 2u) << "WRITE reads 1 while the word is programmed";
        EXPECT_EQ(flash(0x400), 0x12345678u);
        EXPECT_EQ(link.read32(FCRIS), PRIS);
        link.write32(FCMISC, PRIS);
        EXPECT_EQ(link.read32(FCRIS), 0u);
        // Programming only clears bits.
        program(0x400, 0xFF00FF00);
        EXPECT_EQ(flash(0x400), 0x12005600u);

        program(0x7FC, 0xA5A5A5A5);
        // A 25 ms erase outlasts many polls of 2-3 ms each.
        EXPECT_GE(erase(0x400), 5u);
        EXPECT_EQ(flash(0x400), 0xFFFFFFFFu);
        EXPECT_EQ(flash(0x7FC), 0xFFFFFFFFu);
        EXPECT_EQ(link.read_block(0x400, 1024), std::vector<uint8_t>(1024, 0xFF));

        // The last page can be erased; past the end the controller refuses.
        program(b.flash_size - 4, 0);
        erase(b.flash_size - 1024);
        EXPECT_EQ(flash(b.flash_size - 4), 0xFFFFFFFFu);
        link.write32(FCMISC, 0xFFFFFFFF);
        program(b.flash_size, 0);
        EXPECT_EQ(link.read32(FCRIS) & ARIS, ARIS);
    }
}

TEST_F(Flash, RefusedOperationsChangeNothing) {
    open("lm3s6965");
    program(0x0, 0x11111111);
    program(0x800, 0x22222222);
    // Protect the first 2 KB block.
    link.write32(FMPPE, 0xFFFFFFFE);
    EXPECT_EQ(link.read32(FMPPE), 0xFFFFFFFEu);
    erase(0x0);
    EXPECT_EQ(link.read32(FCRIS) & ARIS, ARIS);
    EXPECT_EQ(flash(0x0), 0x11111111u);
    link.write32(FCMISC, ARIS);
    program(0x4, 0);
    EXPECT_EQ(link.read32(FCRIS) & ARIS, ARIS);
    EXPECT_EQ(flash(0x4), 0xFFFFFFFFu);
    // Mass erase leaves the protected block.
    operate(FMC, MERASE, Batch());
    EXPECT_EQ(flash(0x0), 0x11111111u);
    EXPECT_EQ(flash(0x800), 0xFFFFFFFFu);
    // Without the key FMC does nothing; bus writes to flash are refused.
    link.write32(FMA, 0x800);
    link.write32(FMD, 0);
    link.write32(FMC, WRITE);
    EXPECT_EQ(link.read32(FMC), 0u);
    link.write32(0x800, 0);
    EXPECT_EQ(flash(0x800), 0xFFFFFFFFu);
}

TEST_F(Flash, BufferedWritesOnTheTm4c123) {
    for (const BoardCase& b : BOARDS) {
        SCOPED_TRACE(b.name);
        open(b.name);
        Batch setup;
        setup.write_u32(FMA, 0x1000 + 8); // any address in the 32-word block
        setup.write_u32(FWB0 + 0, 0x00000000).write_u32(FWB0 + 4, 0x11111111);
        setup.write_u32(FWB0 + 31 * 4, 0x33333333);
        ASSERT_TRUE(link.exchange(setup));
        if (!b.write_buffer) {
            EXPECT_EQ(link.read32(FWBVAL), 0u);
            link.write32(FMC2, KEY | 1);
            EXPECT_EQ(link.read32(FMC2), 0u);
            EXPECT_EQ(flash(0x1000), 0xFFFFFFFFu);
            continue;
        }
        EXPECT_EQ(link.read32(FWBVAL), 0x80000003u);
        operate(FMC2, 1, Batch());
        EXPECT_EQ(flash(0x1000), 0x00000000u);
        EXPECT_EQ(flash(0x1004), 0x11111111u);
        EXPECT_EQ(flash(0x1008), 0xFFFFFFFFu) << "words without their valid bit stay";
        EXPECT_EQ(flash(0x107C), 0x33333333u);
        EXPECT_EQ(link.read32(FWBVAL), 0u);
    }
}

// The TM4C123 flags a program that asks for a 0 to 1 change; the LM3S parts
// do not. Either way the word ends as old AND new.
TEST_F(Flash, ZeroToOneProgramFlagsInvalidDataOnlyOnTheTm4c123) {
    struct Case {
        const char* what;
        uint32_t old, value;
        bool invalid;
    };
    const Case cases[] = {
        {"erased word", 0xFFFFFFFF, 0x12345678, false},
        {"the same value again", 0x12345678, 0x12345678, false},
        {"only clears bits", 0x12345678, 0x10305070, false},
        {"all zeros over anything", 0x12345678, 0x00000000, false},
        {"one bit 0 to 1", 0x00000000, 0x00000001, true},
        {"some bits 0 to 1", 0x12345678, 0xFF00FF00, true},
        {"erased value over a programmed word", 0xA5A5A5A5, 0xFFFFFFFF, true},
    };
    for (const BoardCase& b : BOARDS) {
        for (bool buffered : {false, true}) {
            if (buffered && !b.write_buffer) continue;
            open(b.name);
            for (const Case& c : cases) {
                SCOPED_TRACE(::testing::Message()
                             << b.name << (buffered ? " WRBUF, " : " WRITE, ") << c.what);
                erase(0x2000);
                link.write32(FCMISC, 0xFFFFFFFF);
                set_flash(0x2014, c.old);
                if (buffered) {
                    program_buffered(0x2000, c.value);
                } else {
                    program(0x2014, c.value);
                }
                uint32_t flags = c.invalid && b.invalid_data ? INVDRIS | PROGRIS : 0;
                EXPECT_EQ(link.read32(FCRIS), PRIS | flags);
                EXPECT_EQ(flash(0x2014), c.old & c.value);
            }
        }
    }
}

// The TM4C129 erases 16 KB sectors; the erase counts go by sector, a mass
// erase counting each once.
TEST_F(Flash, SectorEraseOnTheTm4c129) {
    open("tm4c1294ncpdt");
    for (uint32_t a : {0x3FFCu, 0x4000u, 0x7FFCu, 0x8000u, 0x80000u})
        set_flash(a, 0);
    probesim_reset_counters();
    erase(0x5000);
    EXPECT_EQ(flash(0x3FFC), 0u);
    EXPECT_EQ(flash(0x4000), 0xFFFFFFFFu);
    EXPECT_EQ(flash(0x7FFC), 0xFFFFFFFFu);
    EXPECT_EQ(flash(0x8000), 0u);
    EXPECT_EQ(probesim_flash_erases(0x4000), 1u);
    EXPECT_EQ(probesim_flash_erases(0x7FFC), 1u);
    EXPECT_EQ(probesim_flash_erases(0x3FFC), 0u);
    EXPECT_EQ(probesim_flash_erases(0x8000), 0u);
    // A sector with one protected 2 KB block is refused whole.
    link.write32(probesim::SYSCTL_BASE + probesim::FMPPE0 + 15 * 4, 0x7FFFFFFF);
    link.write32(FCMISC, 0xFFFFFFFF);
    set_flash(0xFC000, 0);
    erase(0xFC000);
    EXPECT_EQ(link.read32(FCRIS) & ARIS, ARIS);
    EXPECT_EQ(flash(0xFC000), 0u);
    link.write32(probesim::SYSCTL_BASE + probesim::FMPPE0 + 15 * 4, 0xFFFFFFFF);
    probesim_reset_counters();
    operate(FMC, MERASE, Batch());
    EXPECT_EQ(flash(0x80000), 0xFFFFFFFFu);
    for (uint32_t a : {0x0u, 0x4000u, 0x7C000u, 0x80000u, 0xFC000u})
        EXPECT_EQ(probesim_flash_erases(a), 1u) << std::hex << a;
}

// BOOTCFG's KEY bit chooses the write key of FMC and FMC2 (0xA442 when set,
// 0x71D5 when clear); a commit through FMD changes it from the next reset on.
// Writes with the other key are ignored, as on the chip.
TEST_F(Flash, WriteKeyIsTheOneBootcfgChooses) {
    constexpr uint32_t ALT = probesim::FMC_WRKEY_ALT;
    for (const char* board : {"tm4c123gh6pm", "tm4c1294ncpdt"}) {
        SCOPED_TRACE(board);
        open(board);
        EXPECT_EQ(link.read32(BOOTCFG), 0xFFFFFFFEu);
        link.write32(BOOTCFG, 0);
        EXPECT_EQ(link.read32(BOOTCFG), 0xFFFFFFFEu) << "written only by a commit";
        // The other key is ignored.
        link.write32(FMA, 0x400);
        link.write32(FMD, 0);
        link.write32(FMC, ALT | WRITE);
        EXPECT_EQ(link.read32(FMC), 0u);
        EXPECT_EQ(flash(0x400), 0xFFFFFFFFu);

        // Commit KEY = 0; a commit only clears bits.
        operate(FMC, COMT,
                Batch().write_u32(FMA, probesim::FMA_COMMIT_BOOTCFG).write_u32(FMD, 0xFFFFFFEE));
        operate(FMC, COMT,
                Batch().write_u32(FMA, probesim::FMA_COMMIT_BOOTCFG).write_u32(FMD, 0xFFFFFFFF));
        EXPECT_EQ(link.read32(BOOTCFG), 0xFFFFFFEEu);
        program(0x400, 0x11111111);
        EXPECT_EQ(flash(0x400), 0x11111111u) << "the old key until the next reset";

        probesim_target_reset(1);
        EXPECT_EQ(link.read32(BOOTCFG), 0xFFFFFFEEu);
        program(0x404, 0);
        link.write32(FMC, KEY | ERASE);
        link.write32(FMA, 0x1000);
        link.write32(FWB0, 0);
        link.write32(FMC2, KEY | 1);
        EXPECT_EQ(link.read32(FMC2), 0u);
        EXPECT_EQ(link.read32(FCRIS), 0u) << "ignored, not refused";
        EXPECT_EQ(flash(0x404), 0xFFFFFFFFu);
        EXPECT_EQ(flash(0x400), 0x11111111u);
        EXPECT_EQ(flash(0x1000), 0xFFFFFFFFu);
        operate(FMC, WRITE, Batch().write_u32(FMA, 0x404).write_u32(FMD, 0x22222222), ALT);
        operate(FMC2, 1, Batch().write_u32(FMA, 0x1000), ALT);
        EXPECT_EQ(flash(0x404), 0x22222222u);
        EXPECT_EQ(flash(0x1000), 0u);
    }
    // The LM3S parts know one key.
    open("lm3s6965");
    operate(FMC, WRITE, Batch().write_u32(FMA, 0x400).write_u32(FMD, 0));
    EXPECT_EQ(flash(0x400), 0u);
}

TEST_F(Flash, InvalidDataFlagsStayUntilFcmiscClearsThem) {
    open("tm4c123gh6pm");
    set_flash(0x400, 0);
    program(0x400, 1);
    ASSERT_EQ(link.read32(FCRIS), PRIS | INVDRIS | PROGRIS);
    EXPECT_EQ(link.read32(FCMISC), 0u) << "FCIM masks every bit";
    link.write32(FCIM, INVDRIS);
    EXPECT_EQ(link.read32(FCMISC), INVDRIS);
    // A later good program leaves the raw flags set.
    link.write32(FCMISC, PRIS);
    program(0x404, 0x12345678);
    EXPECT_EQ(link.read32(FCRIS), PRIS | INVDRIS | PROGRIS);
    link.write32(FCMISC, INVDRIS);
    EXPECT_EQ(link.read32(FCRIS), PRIS | PROGRIS);
    link.write32(FCMISC, PROGRIS | PRIS);
    EXPECT_EQ(link.read32(FCRIS), 0u);
}

TEST_F(Flash, SystemControlIdentifiesTheChip) {
    struct Case {
        const char* board;
        uint32_t dc0;
        uint32_t usecrl;
    };
    const Case cases[] = {{"lm3s811", 0x001F001F, 0x31},
                          {"lm3s6965", 0x00FF007F, 0x31},
                          {"tm4c123gh6pm", 0x007F007F, 0},
                          {"tm4c1294ncpdt", 0x03FF01FF, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        open(c.board);
        uint32_t did0 = link.read32(DID0);
        link.write32(DID0, 0);
        EXPECT_EQ(link.read32(DID0), did0) << "DID0 is read-only";
        EXPECT_EQ((did0 >> 28) & 7, 1u);
        EXPECT_EQ(link.read32(0x400FE008), c.dc0);
        EXPECT_EQ(link.read32(USECRL), c.usecrl);
        link.write32(USECRL, 49);
        EXPECT_EQ(link.read32(USECRL), 49u);
    }
}

#ifdef PROBESIM_HAVE_PROGRAMS
TEST_F(Flash, AProgramOnTheCoreProgramsFlash) {
    namespace prog = probesim_programs::flashwrite;
    for (const char* board : {"lm3s811", "tm4c123gh6pm", "tm4c1294ncpdt"}) {
        SCOPED_TRACE(board);
        link.close();
        fresh_bench(board);
        ASSERT_TRUE(load_program(prog::BIN));
        ASSERT_TRUE(link.open());
        link.power_up();
        ASSERT_TRUE(link.exchange(Batch()
                                      .write_u32(DHCSR, DHCSR_HALT)
                                      .write_u32(DEMCR, DEMCR_CATCH)
                                      .write_u32(AIRCR, AIRCR_SYSRESETREQ)));
        ASSERT_TRUE(link.halted());
        link.write32(DHCSR, DHCSR_RUN);
        ASSERT_TRUE(link.wait_halt(200));
        EXPECT_EQ(link.read_reg(15), prog::flash_done);
        EXPECT_EQ(link.read32(prog::flash_result), 0x12345678u);
        EXPECT_EQ(link.read32(0x8000), 0x12345678u);
        uint32_t erase_polls = link.read32(prog::erase_polls);
        uint32_t program_polls = link.read32(prog::program_polls);
        // The core polls at its clock while the controller is busy: a
        // 25 ms erase takes hundreds of times as many polls as a 50 us write.
        EXPECT_GT(program_polls, 5u);
        EXPECT_GT(erase_polls, 100 * program_polls);
    }
}
#endif

TEST_F(Flash, ContentsPersistInTheFlashFile) {
    namespace fs = std::filesystem;
    TempDir dir("probesim_flash");
    std::string file = dir.file("chip.bin");

    open("lm3s811");
    ASSERT_EQ(probesim_set_flash_file(file.c_str()), 1);
    ASSERT_TRUE(link.open());
    link.power_up();
    program(0x100, 0xC0FFEE00);
    link.close(); // saves
    ASSERT_EQ(fs::file_size(file), 64u * 1024);

    // Another bench on the same file sees the same chip.
    ASSERT_EQ(probesim_configure("lm3s6965"), 1);
    EXPECT_EQ(probesim_set_flash_file(file.c_str()), 0) << "256 KB chip, 64 KB file";
    EXPECT_EQ(flash(0x100), 0xFFFFFFFFu);
    EXPECT_EQ(fs::file_size(file), 64u * 1024) << "a file of another size is left alone";
    ASSERT_EQ(probesim_configure("lm3s811"), 1);
    ASSERT_EQ(probesim_set_flash_file(file.c_str()), 1);
    EXPECT_EQ(flash(0x100), 0xC0FFEE00u);

    // The same through the environment.
    ASSERT_EQ(setenv("PROBESIM_FLASH_FILE", file.c_str(), 1), 0);
    ASSERT_EQ(setenv("PROBESIM_BOARD", "lm3s811", 1), 0);
    EXPECT_EQ(probesim_reset(), 1);
    EXPECT_EQ(flash(0x100), 0xC0FFEE00u);
    unsetenv("PROBESIM_FLASH_FILE");
    unsetenv("PROBESIM_BOARD");
    ASSERT_EQ(probesim_reset(), 1);
    EXPECT_EQ(flash(0x100), 0xFFFFFFFFu);
}

TEST_F(Flash, TheFlashFileTakesTheConfiguredBoardsSize) {
    namespace fs = std::filesystem;
    TempDir dir("probesim_flash_size");
    std::string file = dir.file("chip.bin");

    // The bench starts on the default board and is then configured with
    // another: the file is that board's flash.
    ASSERT_EQ(setenv("PROBESIM_FLASH_FILE", file.c_str(), 1), 0);
    ASSERT_EQ(probesim_reset(), 1);
    ASSERT_EQ(probesim_configure("lm3s811"), 1);
    set_flash(0x100, 0xC0FFEE00);
    ASSERT_EQ(probesim_configure("lm3s811"), 1); // saves the changed flash
    EXPECT_EQ(fs::file_size(file), 64u * 1024);
    EXPECT_EQ(flash(0x100), 0xC0FFEE00u);
    // A board of another size in between leaves the file alone.
    ASSERT_EQ(probesim_configure("lm3s6965"), 1);
    EXPECT_EQ(flash(0x100), 0xFFFFFFFFu) << "a 64 KB file is not a 256 KB chip's flash";
    ASSERT_EQ(probesim_configure("lm3s811"), 1);
    EXPECT_EQ(flash(0x100), 0xC0FFEE00u);
    unsetenv("PROBESIM_FLASH_FILE");
    ASSERT_EQ(probesim_reset(), 1);
}

// The program time per board: an LM3S part programs a word per program time,
// a Tiva part an aligned double word, so a full buffered write takes 16 and
// a lone word, or two words of one pair, one.
TEST(FlashProgramTime, FollowsTheBoardsProgramUnit) {
    struct Case {
        const char* board;
        bool buffered;
        uint32_t valid; // FWB words written
        uint32_t times; // program times the operation takes
    };
    const Case cases[] = {
        {"lm3s6965", false, 0, 1},
        {"tm4c123gh6pm", false, 0, 1},
        {"tm4c123gh6pm", true, 0xFFFFFFFF, 16},
        {"tm4c123gh6pm", true, 0x00000003, 1},
        {"tm4c123gh6pm", true, 0x00000006, 2},
        {"tm4c1294ncpdt", true, 0x80000020, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.board) + (c.buffered ? " WRBUF " : " WRITE ") +
                     std::to_string(c.valid));
        const probesim::Board& board = *probesim::find_board(c.board);
        std::vector<uint8_t> flash(board.flash_size, 0xFF);
        probesim::FlashCtrl ctrl(board, flash.data());
        ctrl.write(probesim::FMA, 0x400, 0);
        if (c.buffered) {
            for (uint32_t n = 0; n < probesim::FWB_WORDS; ++n)
                if (c.valid & (1u << n)) ctrl.write(probesim::FWB0 + 4 * n, n, 0);
            ctrl.write(probesim::FMC2, KEY | 1, 0);
        } else {
            ctrl.write(probesim::FMD, 0x12345678, 0);
            ctrl.write(probesim::FMC, KEY | WRITE, 0);
        }
        const probesim::ns_t end = c.times * board.program_ns;
        EXPECT_TRUE(ctrl.busy(end - 1));
        EXPECT_FALSE(ctrl.busy(end));
    }
}
