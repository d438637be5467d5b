// The toolkit's flash algorithms: their FLM form as the driver reads it, and
// their behaviour when run on an emulated core against a model of the flash
// controller of the LM3S, TM4C123 and TM4C129 datasheets.
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include "probedrv/base/errors.h"
#include "probedrv/flash/elf_file.h"
#include "probedrv/flash/flash_device.h"

using namespace probedrv;

namespace {

// TOOLKIT_FLASH_BUILD_DIR has to be a string literal supplied by the build, because the
// preprocessor line joins it to "/" by literal concatenation.
std::string flm_path(const char* name) {
    return std::string(TOOLKIT_FLASH_BUILD_DIR "/") + name;
}

// One algorithm and what is expected of it. FlmForm compares these values with the file's own
// description, while FlmRun uses them to shape the emulated flash and its controller, so a wrong
// value here fails both suites.
struct flm_case {
    const char* file;
    uint32_t flash_size;
    const char* device_text;
    bool buffered; // Tiva C: programs through FWBn/FMC2, key chosen by BOOTCFG
    uint32_t sector;  // the controller's erase unit
};

// Both suites are instantiated from this table, so a new row gets the form tests and the emulated
// runs. The sector size must be a power of two, since the model finds a sector's start by masking.
const flm_case FLMS[] = {
    {"LM3S_64KB.FLM", 0x10000, "LM3S 64KB Flash", false, 0x400},
    {"LM3S_256KB.FLM", 0x40000, "LM3S 256KB Flash", false, 0x400},
    {"TM4C123_256KB.FLM", 0x40000, "TM4C123 256KB Flash", true, 0x400},
    {"TM4C129_1024KB.FLM", 0x100000, "TM4C129 1024KB Flash", true, 0x4000},
};

// Bytes per ProgramPage call; sectors are the controller's erase units.
constexpr uint32_t PROGRAM_PAGE = 0x1000;

// The names FlmRun::load resolves into entry_. FlmRun::call looks its function up with at(), which
// throws for a name that is not listed here.
const char* const ENTRY_POINTS[] = {"Init",        "UnInit",      "EraseChip",
                                    "EraseSector", "ProgramPage", "Verify"};

// GoogleTest accepts only letters, digits and underscores in a parameter name, so the text from
// the first dot on is dropped: "LM3S_64KB.FLM" becomes "LM3S_64KB". The results must also be
// unique within the table.
std::string case_name(const ::testing::TestParamInfo<flm_case>& info) {
    std::string name = info.param.file;
    return name.substr(0, name.find('.'));
}

class FlmForm : public ::testing::TestWithParam<flm_case> {};

// Checks the layout FlmRun::load relies on. With PrgCode linked at address 0, a symbol's value is
// also its offset from wherever the code is placed.
TEST_P(FlmForm, HasTheSectionsAndSymbolsOfAnAlgorithm) {
    elf_file elf;
    ASSERT_EQ(elf_open(elf, flm_path(GetParam().file).c_str()), 1);
    std::vector<uint8_t> code, data, dscr;
    elf32_section_header code_h{}, data_h{}, dscr_h{};
    ASSERT_EQ(elf_read_section(elf, "PrgCode", code, code_h), 1);
    ASSERT_EQ(elf_read_section(elf, "PrgData", data, data_h), 1);
    ASSERT_EQ(elf_read_section(elf, "DevDscr", dscr, dscr_h), 1);
    EXPECT_EQ(code_h.address, 0u);
    // The loader writes PrgData right behind PrgCode and points r9 at its address.
    EXPECT_EQ(data_h.address, code_h.size);
    // PrgData follows directly, so a whole number of words here keeps it word-aligned when PrgCode
    // is loaded at an aligned address.
    EXPECT_EQ(code_h.size % 4, 0u);
    EXPECT_EQ(dscr.size(), FLASH_DEVICE_SIZE);
    EXPECT_EQ(data_h.type, 1u) << "PrgData must carry its bytes in the file";
    for (const char* name : ENTRY_POINTS) {
        elf32_symbol sym{};
        ASSERT_EQ(elf_find_symbol(elf, name, sym), 1) << name;
        // Bit 0 of a function symbol marks Thumb state. The loader keeps it when it computes entry
        // addresses, and a Cortex-M core faults when it branches through a register to an address
        // without it.
        EXPECT_EQ(sym.value & 1, 1u) << name << " is Thumb code";
        EXPECT_LT(sym.value, code_h.size) << name;
    }
}

// The sector list should hold one entry, whose size applies from offset 0 to the end of the
// device, followed by the end marker in both fields.
TEST_P(FlmForm, DescribesTheFlash) {
    reset_errors();
    flash_device d{};
    ASSERT_EQ(flash_read_description(&d, flm_path(GetParam().file).c_str()), 1);
    EXPECT_EQ(d.version, 0x0101);
    EXPECT_STREQ(d.device_text, GetParam().device_text);
    EXPECT_EQ(d.device_type, FLASH_TYPE_ONCHIP);
    EXPECT_EQ(d.device_address, 0u);
    EXPECT_EQ(d.device_size, GetParam().flash_size);
    EXPECT_EQ(d.page_size, PROGRAM_PAGE);
    EXPECT_EQ(d.erased_value, 0xFF);
    EXPECT_EQ(d.sectors[0].sector_size, GetParam().sector);
    EXPECT_EQ(d.sectors[0].sector_offset, 0u);
    EXPECT_EQ(d.sectors[1].sector_size, FLASH_SECTOR_END);
    EXPECT_EQ(d.sectors[1].sector_offset, FLASH_SECTOR_END);
}

INSTANTIATE_TEST_SUITE_P(Toolkit, FlmForm, ::testing::ValuesIn(FLMS), case_name);

// ---------------------------------------------------------------------------
// The flash controller: FMA/FMD/FMC word writes, sector erase, mass erase,
// FCRIS access errors cleared through FCMISC; with the write buffer, FWBn and
// FMC2 WRBUF (each buffered write is logged as its window and FWBVAL) and the
// write key BOOTCFG's KEY bit chooses (writes with another key are refused and
// counted). Each operation keeps its FMC bit set for a few reads.
constexpr uint64_t FLASH_CTRL = 0x400FD000;
constexpr uint64_t SYSCTL = 0x400FE000;
constexpr uint32_t RAM = 0x20000000;
constexpr uint32_t RAM_SIZE = 0x8000;
constexpr uint32_t BOOTCFG = 0x1D0;
constexpr uint32_t BOOTCFG_KEY = 0x10;

// State of the emulated controller, shared by the four MMIO callbacks and read directly by the
// tests. Operations change the emulated flash at once; the busy bits exist just so that polling
// loops have something to wait for. The counters accumulate until a test resets them, and a new
// fixture starts with fresh ones.
struct controller {
    uc_engine* uc = nullptr;
    uint32_t flash_size = 0;
    uint32_t sector = 0;
    bool buffered = false;
    uint32_t bootcfg = 0xFFFFFFFE; // as erased: KEY set
    uint32_t fma = 0, fmd = 0, fcris = 0, fwbval = 0;
    // Data latched by writes to FWBn. Each write also sets the matching bit in fwbval, and a
    // commit clears fwbval but leaves the words here.
    uint32_t fwb[32] = {};
    uint32_t busy_reads = 0, busy_bits = 0;
    uint32_t did0 = 0;
    // Last value written at each offset. Whether an offset is present matters too: the timing test
    // uses count() to tell "never written" from "written as 0".
    std::map<uint32_t, uint32_t> sysctl_writes;
    int word_writes = 0, buffer_writes = 0, page_erases = 0, mass_erases = 0, refused = 0;
    // One committed buffer write: the 128-byte-aligned address and the mask of words marked valid.
    // Equality lets whole vectors be compared, and PrintTo makes a mismatch readable in hex.
    struct window {
        uint32_t address, valid;
        bool operator==(const window&) const = default;
        friend void PrintTo(const window& w, std::ostream* os) {
            *os << std::hex << "{0x" << w.address << ", 0x" << w.valid << "}";
        }
    };
    std::vector<window> windows;

    // Flash is mapped at address 0, so a flash offset is also the emulator address. A misaligned
    // or out-of-range address leaves memory alone and raises the access bit in fcris, which stays
    // set until code writes that bit to offset 0x014.
    void program(uint32_t address, uint32_t word) {
        if (address % 4 || address >= flash_size) {
            fcris |= 1;
            return;
        }
        uint32_t old;
        uc_mem_read(uc, address, &old, 4);
        // Old and new contents are ANDed, as in real flash: writing 0x0F over 0xF0 leaves 0x00. A
        // test that programs the same place twice therefore has to erase it in between.
        old &= word; // programming only clears bits
        uc_mem_write(uc, address, &old, 4);
    }
    // Fills memory directly without touching the counters, so tests and SetUp can use it to
    // prepare flash without disturbing what they later count.
    void erase(uint32_t address, uint32_t size) {
        std::vector<uint8_t> ff(size, 0xFF);
        uc_mem_write(uc, address, ff.data(), size);
    }
    // The next three status reads report the operation's bit and the fourth reads 0, so code that
    // polls has to go round its loop before it sees completion.
    void start(uint32_t bits) {
        busy_bits = bits;
        busy_reads = 3;
    }
    // Key expected in the top half of a command word. Erased BOOTCFG 0xFFFFFFFE has bit 0x10 set
    // and gives 0xA442; 0xFFFFFFEE has it clear and gives 0x71D5 on buffered parts.
    uint32_t key() const { return buffered && (bootcfg & BOOTCFG_KEY) == 0 ? 0x71D5 : 0xA442; }
    void write_fmc(uint32_t value) {
        // A wrong key changes neither flash, busy bits nor fcris, so the refusal shows up in this
        // counter and in the unchanged flash contents.
        if ((value >> 16) != key()) {
            ++refused;
            return;
        }
        if (value & 1) {
            ++word_writes;
            program(fma, fmd);
            start(1);
        } else if (value & 2) {
            ++page_erases;
            // The erase address may lie anywhere in the sector: with 0x400-byte sectors, 0x604 &
            // ~0x3FF erases from 0x400. An address past the end flags an access error instead, but
            // still goes busy like a real operation.
            if (fma >= flash_size)
                fcris |= 1;
            else
                erase(fma & ~(sector - 1), sector);
            start(2);
        } else if (value & 4) {
            ++mass_erases;
            erase(0, flash_size);
            start(4);
        }
    }
    void write_fmc2(uint32_t value) {
        if (!buffered) return;
        if ((value >> 16) != key()) {
            ++refused;
            return;
        }
        if (value & 1) {
            ++buffer_writes;
            // The low seven bits of FMA are ignored, so bit n of fwbval refers to the word at
            // block + 4n. With FMA 0x2040 the block is 0x2000, and bit 16 is the word at 0x2040.
            uint32_t block = fma & ~0x7Fu;
            windows.push_back({block, fwbval});
            for (uint32_t n = 0; n < 32; ++n) {
                if (fwbval & (1u << n)) program(block + 4 * n, fwb[n]);
            }
            // Clearing the mask keeps words of this window from being programmed again by the next
            // commit, which may be for a different block.
            fwbval = 0;
            start(1);
        }
    }
    // FMC and FMC2 share one countdown, and a read uses up a step even when the mask hides the
    // active bit.
    uint32_t read_busy(uint32_t register_bits) {
        if (busy_reads == 0) return 0;
        --busy_reads;
        return busy_bits & register_bits;
    }
};

// Unicorn passes the offset from the start of the mapped region, not the absolute address.
// Registers that are not modelled read as 0, as do the write-buffer registers on parts without the
// buffer.
uint64_t ctrl_read(uc_engine*, uint64_t offset, unsigned, void* user) {
    controller& c = *static_cast<controller*>(user);
    switch (offset) {
    case 0x000:
        return c.fma;
    case 0x004:
        return c.fmd;
    case 0x008:
        return c.read_busy(0x7);
    case 0x00C:
        return c.fcris;
    case 0x020:
        return c.buffered ? c.read_busy(0x1) : 0;
    case 0x030:
        return c.buffered ? c.fwbval : 0;
    default:
        if (c.buffered && offset >= 0x100 && offset < 0x180) return c.fwb[(offset - 0x100) / 4];
        return 0;
    }
}

void ctrl_write(uc_engine*, uint64_t offset, unsigned, uint64_t value, void* user) {
    controller& c = *static_cast<controller*>(user);
    const uint32_t v = static_cast<uint32_t>(value);
    switch (offset) {
    case 0x000:
        c.fma = v;
        break;
    case 0x004:
        c.fmd = v;
        break;
    case 0x008:
        c.write_fmc(v);
        break;
    case 0x014:
        // Write-one-to-clear: bits set in the value drop out of fcris and the others remain.
        c.fcris &= ~v;
        break;
    case 0x020:
        c.write_fmc2(v);
        break;
    default:
        if (c.buffered && offset >= 0x100 && offset < 0x180) {
            // Offset 0x13C is word 15, so it fills fwb[15] and sets bit 15 of fwbval. Storing a
            // word is what marks it valid, even if its value is 0xFFFFFFFF.
            c.fwb[(offset - 0x100) / 4] = v;
            c.fwbval |= 1u << ((offset - 0x100) / 4);
        }
    }
}

// DID0 and BOOTCFG come from fields the tests set, so a write to those offsets cannot change what
// the algorithm reads back. Other offsets return the last value written, or 0.
uint64_t sysctl_read(uc_engine*, uint64_t offset, unsigned, void* user) {
    controller& c = *static_cast<controller*>(user);
    if (offset == 0) return c.did0;
    if (offset == BOOTCFG && c.buffered) return c.bootcfg;
    auto it = c.sysctl_writes.find(static_cast<uint32_t>(offset));
    return it == c.sysctl_writes.end() ? 0 : it->second;
}

void sysctl_write(uc_engine*, uint64_t offset, unsigned, uint64_t value, void* user) {
    static_cast<controller*>(user)->sysctl_writes[static_cast<uint32_t>(offset)] =
        static_cast<uint32_t>(value);
}

// Places an algorithm in RAM as the driver's loader does (call stub, PrgCode,
// PrgData, r9 and the stack) and calls its functions through the stub.
class FlmRun : public ::testing::TestWithParam<flm_case> {
  protected:
    // Mapping comes before the initial erase, which writes through the emulator. The callbacks
    // hold a pointer to ctrl_, which stays valid because TearDown closes the engine before the
    // fixture is destroyed.
    void SetUp() override {
        ASSERT_EQ(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_),
                  UC_ERR_OK);
        // The CPU model has to be chosen before the first memory or register call, since Unicorn
        // sets up the core on first use.
        uc_ctl_set_cpu_model(uc_,
                             GetParam().buffered ? UC_CPU_ARM_CORTEX_M4 : UC_CPU_ARM_CORTEX_M3);
        ctrl_.uc = uc_;
        ctrl_.flash_size = GetParam().flash_size;
        ctrl_.sector = GetParam().sector;
        ctrl_.buffered = GetParam().buffered;
        ctrl_.did0 = GetParam().buffered ? 0x10050000 : 0x10010000; // Blizzard / Fury
        ASSERT_EQ(uc_mem_map(uc_, 0, ctrl_.flash_size, UC_PROT_ALL), UC_ERR_OK);
        ASSERT_EQ(uc_mem_map(uc_, RAM, RAM_SIZE, UC_PROT_ALL), UC_ERR_OK);
        ASSERT_EQ(uc_mmio_map(uc_, FLASH_CTRL, 0x1000, ctrl_read, &ctrl_, ctrl_write, &ctrl_),
                  UC_ERR_OK);
        ASSERT_EQ(uc_mmio_map(uc_, SYSCTL, 0x1000, sysctl_read, &ctrl_, sysctl_write, &ctrl_),
                  UC_ERR_OK);
        ctrl_.erase(0, ctrl_.flash_size);
        load();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so uc_ may still be null
        // if the engine never opened.
        if (uc_) uc_close(uc_);
    }

    // RAM holds the 32-byte stub, then PrgCode, then PrgData, then the page buffer, with the stack
    // growing down from the top. The image is loaded once per test, so whatever the algorithm
    // keeps in PrgData during Init is still there for later calls.
    void load() {
        static const uint8_t stub[32] = {0x00, 0xBE, 0x00, 0x00, 0x10, 0xB5, 0x04, 0x46,
                                         0x08, 0x46, 0x11, 0x46, 0x1A, 0x46, 0xA0, 0x47,
                                         0x04, 0x46, 0xFF, 0xF7, 0xF5, 0xFF, 0x20, 0x46,
                                         0x10, 0xBD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        elf_file elf;
        ASSERT_EQ(elf_open(elf, flm_path(GetParam().file).c_str()), 1);
        std::vector<uint8_t> code, data;
        elf32_section_header code_h{}, data_h{};
        ASSERT_EQ(elf_read_section(elf, "PrgCode", code, code_h), 1);
        ASSERT_EQ(elf_read_section(elf, "PrgData", data, data_h), 1);
        uc_mem_write(uc_, RAM, stub, sizeof stub);
        uc_mem_write(uc_, RAM + 32, code.data(), code.size());
        uc_mem_write(uc_, RAM + 32 + code.size(), data.data(), data.size());
        // r9 is the base for the algorithm's data. It is set here and not in call(), so the
        // algorithm has to preserve it from one call to the next.
        uint32_t r9 = RAM + 32 + data_h.address;
        uc_reg_write(uc_, UC_ARM_REG_R9, &r9);
        for (const char* name : ENTRY_POINTS) {
            elf32_symbol sym{};
            ASSERT_EQ(elf_find_symbol(elf, name, sym), 1);
            // The symbol's Thumb bit carries through the sum, because RAM + 32 is even.
            entry_[name] = RAM + 32 + sym.value;
        }
        // Rounds to the next 512-byte boundary strictly above the image: an end at 0x200003E0
        // gives 0x20000400, and an end exactly at 0x20000400 gives 0x20000600. The alignment lets
        // the range test choose misalignment by adding to buffer_.
        buffer_ = (RAM + 32 + static_cast<uint32_t>(code.size() + data.size())) / 512 * 512 + 512;
    }

    // Runs one algorithm function to completion and returns its r0. The stub takes the function's
    // address in r0 and its arguments in r1 to r3, which is one register later than the function
    // itself expects them. The stack pointer is reset on each call.
    uint32_t call(const char* name, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
        uint32_t sp = RAM + RAM_SIZE - 4, r0 = entry_.at(name);
        uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
        uc_reg_write(uc_, UC_ARM_REG_R0, &r0);
        uc_reg_write(uc_, UC_ARM_REG_R1, &a);
        uc_reg_write(uc_, UC_ARM_REG_R2, &b);
        uc_reg_write(uc_, UC_ARM_REG_R3, &c);
        // Starts at the stub's code after its first word, with bit 0 selecting Thumb, and stops on
        // reaching RAM. There is no time limit, but one million instructions end a function that
        // hangs.
        uc_err err = uc_emu_start(uc_, (RAM + 4) | 1, RAM, 0, 1000000);
        EXPECT_EQ(err, UC_ERR_OK) << name << ": " << uc_strerror(err);
        uint32_t pc = 0, result = 0;
        uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
        // Running out of instructions is not an error to Unicorn, so the program counter is what
        // shows whether the function really returned.
        EXPECT_EQ(pc, RAM) << name << " did not return to the stub";
        uc_reg_read(uc_, UC_ARM_REG_R0, &result);
        return result;
    }

    // ProgramPage through the page buffer, as the download does.
    uint32_t program(uint32_t address, const std::vector<uint8_t>& bytes) {
        uc_mem_write(uc_, buffer_, bytes.data(), bytes.size());
        return call("ProgramPage", address, static_cast<uint32_t>(bytes.size()), buffer_);
    }
    // Overwrites the same buffer program() uses, so the comparison is against the bytes passed
    // here and not against leftovers from programming.
    uint32_t verify(uint32_t address, const std::vector<uint8_t>& bytes) {
        uc_mem_write(uc_, buffer_, bytes.data(), bytes.size());
        return call("Verify", address, static_cast<uint32_t>(bytes.size()), buffer_);
    }
    // Reads the emulated memory directly, so a result does not depend on the algorithm's own
    // Verify.
    std::vector<uint8_t> flash(uint32_t address, size_t size) {
        std::vector<uint8_t> out(size);
        uc_mem_read(uc_, address, out.data(), size);
        return out;
    }
    // Each byte is 7 more than the last, modulo 256. As 7 is odd, a value does not recur within
    // 256 bytes, so data shifted by a few bytes or words is noticed.
    static std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
        std::vector<uint8_t> out(size);
        for (size_t i = 0; i < size; ++i)
            out[i] = static_cast<uint8_t>(seed + i * 7);
        return out;
    }

    uc_engine* uc_ = nullptr;
    controller ctrl_;
    std::map<std::string, uint32_t> entry_;
    uint32_t buffer_ = 0;
};

TEST_P(FlmRun, ProgramsVerifiesAndErasesSectors) {
    const uint32_t sector = GetParam().sector;
    // The page starts 0x400 before the end of the second sector.
    const uint32_t at = 2 * sector - 0x400;
    ASSERT_EQ(call("Init", 0, 12000000, 2), 0u);
    const std::vector<uint8_t> page = pattern(PROGRAM_PAGE, 3);
    ASSERT_EQ(program(at, page), 0u);
    EXPECT_EQ(flash(at, PROGRAM_PAGE), page);
    EXPECT_EQ(flash(at - 4, 4), std::vector<uint8_t>(4, 0xFF));
    EXPECT_EQ(flash(at + PROGRAM_PAGE, 4), std::vector<uint8_t>(4, 0xFF));
    // Verify returns the end address when everything matches and otherwise the address of the
    // first difference, so success is not 0 as it is for the other functions.
    EXPECT_EQ(verify(at, page), at + PROGRAM_PAGE);
    std::vector<uint8_t> other = page;
    other[0xABC] ^= 1;
    EXPECT_EQ(verify(at, other), at + 0xABC);
    ASSERT_EQ(call("UnInit", 2), 0u);

    // An address inside the second sector erases that sector whole, and
    // nothing of the page outside it.
    ASSERT_EQ(call("Init", 0, 12000000, 1), 0u);
    ASSERT_EQ(call("EraseSector", sector + sector / 2 + 4), 0u);
    std::vector<uint8_t> expected = page;
    for (uint32_t a = at; a < at + PROGRAM_PAGE; ++a) {
        if (a >= sector && a < 2 * sector) expected[a - at] = 0xFF;
    }
    EXPECT_EQ(flash(at, PROGRAM_PAGE), expected);
    EXPECT_EQ(flash(sector, sector), std::vector<uint8_t>(sector, 0xFF));
    EXPECT_EQ(ctrl_.page_erases, 1);
    EXPECT_EQ(ctrl_.refused, 0);
    if (GetParam().buffered) {
        EXPECT_EQ(ctrl_.word_writes, 0);
        // The page starts on a 128-byte boundary, so 0x1000 bytes take exactly 32 buffered writes.
        // An unaligned start would need one more, as windows_of shows.
        EXPECT_EQ(ctrl_.buffer_writes, static_cast<int>(PROGRAM_PAGE / 128));
    } else {
        EXPECT_EQ(ctrl_.word_writes, static_cast<int>(PROGRAM_PAGE / 4));
    }
}

// The buffered writes a range needs: one per 128-byte window it touches, with
// FWBVAL naming exactly its words there (a partial last word is one word).
std::vector<controller::window> windows_of(uint32_t address, uint32_t size) {
    std::vector<controller::window> out;
    for (uint32_t word = address; word < address + size; word += 4) {
        const uint32_t window = word & ~0x7Fu;
        if (out.empty() || out.back().address != window) out.push_back({window, 0});
        out.back().valid |= 1u << ((word & 0x7F) / 4);
    }
    return out;
}

// One ProgramPage call to try. Offsets from the end let the same case fit each flash size in the
// table.
struct range_case {
    const char* what;
    uint32_t address; // from the end of flash when `from_end`
    bool from_end;
    uint32_t size;
    uint32_t misalign; // of the buffer: 0 loads whole words
};

// Whole words and the byte path alike program exactly the bytes given; the
// last partial word is padded as erased, and nothing around the range moves.
TEST_P(FlmRun, ProgramsExactlyTheRangeGiven) {
    const range_case cases[] = {
        {"a page across sectors, off a window boundary", 0x2040, false, PROGRAM_PAGE, 0},
        {"a page from an unaligned buffer", 0x2040, false, PROGRAM_PAGE, 1},
        {"a page ending one byte short", 0x3000, false, PROGRAM_PAGE - 1, 0},
        {"a short range ending in the last sector", 0x1C0, true, 0x106, 0},
        {"a few bytes from an unaligned buffer", 0x5078, false, 0x47, 3},
        {"one word", 0x607C, false, 4, 0},
        {"one byte", 0x6080, false, 1, 2},
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases overlap, and the first two program identical bytes at the same place. Without this
        // erase the second would pass even if ProgramPage did nothing.
        ctrl_.erase(0, ctrl_.flash_size);
        ctrl_.word_writes = 0;
        ctrl_.windows.clear();
        const uint32_t at = c.from_end ? GetParam().flash_size - c.address : c.address;
        const std::vector<uint8_t> bytes = pattern(c.size, static_cast<uint8_t>(c.size));
        ASSERT_EQ(call("Init", 0, 16000000, 2), 0u);
        // Misalign 3 gives three zero bytes, the data, then eight more zeros. Zeros are the
        // telling filler: a stray one programmed next to the range clears bits and breaks the 0xFF
        // checks.
        std::vector<uint8_t> staged(c.misalign, 0x00);
        staged.insert(staged.end(), bytes.begin(), bytes.end());
        staged.resize(staged.size() + 8, 0x00); // what follows must not be programmed
        uc_mem_write(uc_, buffer_, staged.data(), staged.size());
        ASSERT_EQ(call("ProgramPage", at, c.size, buffer_ + c.misalign), 0u);

        // End of the last word touched. For 0x47 bytes at 0x5078 the data ends at 0x50BF and end
        // is 0x50C0, so the check below covers one padding byte and the word after it.
        const uint32_t end = (at + c.size + 3) & ~3u;
        EXPECT_EQ(flash(at, c.size), bytes);
        EXPECT_EQ(flash(at + c.size, end - at - c.size + 4),
                  std::vector<uint8_t>(end - at - c.size + 4, 0xFF));
        EXPECT_EQ(flash(at - 4, 4), std::vector<uint8_t>(4, 0xFF));
        if (GetParam().buffered) {
            // Compares order, addresses and masks, so a window written twice or a word marked
            // valid outside the range fails even when the flash contents look right.
            EXPECT_EQ(ctrl_.windows, windows_of(at, c.size));
        } else {
            EXPECT_EQ(ctrl_.word_writes, static_cast<int>((c.size + 3) / 4));
        }
    }
    // A start address off a word boundary is refused.
    EXPECT_NE(program(0x402, pattern(8, 1)), 0u);
}

// Uses the first address past the flash, where the model performs no erase or write and raises the
// access bit in fcris.
TEST_P(FlmRun, RefusedOperationsFail) {
    ASSERT_EQ(call("Init", 0, 12000000, 1), 0u);
    EXPECT_NE(call("EraseSector", GetParam().flash_size), 0u);
    ASSERT_EQ(call("Init", 0, 12000000, 2), 0u);
    EXPECT_NE(program(GetParam().flash_size, pattern(16, 1)), 0u);
    // A failure does not stick to the next operation.
    EXPECT_EQ(program(0, pattern(16, 1)), 0u);
}

TEST_P(FlmRun, EraseChipErasesEverything) {
    ASSERT_EQ(call("Init", 0, 12000000, 2), 0u);
    ASSERT_EQ(program(0, pattern(64, 1)), 0u);
    // Programs both ends of the flash, so an erase that misses the start or the end of the device
    // is caught.
    ASSERT_EQ(program(GetParam().flash_size - 64, pattern(64, 2)), 0u);
    ASSERT_EQ(call("Init", 0, 12000000, 1), 0u);
    ASSERT_EQ(call("EraseChip"), 0u);
    EXPECT_EQ(ctrl_.mass_erases, 1);
    EXPECT_EQ(flash(0, 64), std::vector<uint8_t>(64, 0xFF));
    EXPECT_EQ(flash(GetParam().flash_size - 64, 64), std::vector<uint8_t>(64, 0xFF));
}

// The expected value is the clock in MHz, rounded up, minus one: 12 MHz gives 11, 12.5 MHz rounds
// to 13 and gives 12, and 6 MHz gives 5. A clock of 0 must leave the register unwritten.
TEST_P(FlmRun, InitSetsTheFlashTimingWhereThePartHasIt) {
    const bool has_usecrl = !GetParam().buffered;
    ASSERT_EQ(call("Init", 0, 12000000, 2), 0u);
    if (has_usecrl) {
        EXPECT_EQ(ctrl_.sysctl_writes[0x140], 11u);
        // Indexing the map creates a missing entry and old writes linger, so it is emptied before
        // a later count() can mean "not written by this Init".
        ctrl_.sysctl_writes.clear();
        // Rounded up: pulses stay long enough.
        ASSERT_EQ(call("Init", 0, 12500000, 2), 0u);
        EXPECT_EQ(ctrl_.sysctl_writes[0x140], 12u);
        ctrl_.sysctl_writes.clear();
        ASSERT_EQ(call("Init", 0, 0, 2), 0u);
        EXPECT_EQ(ctrl_.sysctl_writes.count(0x140), 0u);
        // A Tempest-class part times its flash itself.
        ctrl_.did0 = 0x10040000;
        ASSERT_EQ(call("Init", 0, 50000000, 2), 0u);
        EXPECT_EQ(ctrl_.sysctl_writes.count(0x140), 0u);
        // Sandstorm parts have the first DID0 format, without a class.
        ctrl_.did0 = 0x00000000;
        ASSERT_EQ(call("Init", 0, 6000000, 2), 0u);
        EXPECT_EQ(ctrl_.sysctl_writes[0x140], 5u);
    } else {
        EXPECT_EQ(ctrl_.sysctl_writes.count(0x140), 0u);
    }
}

// The Tiva C parts take the write key BOOTCFG chooses; the algorithm reads it
// in Init and programs and erases with it.
TEST_P(FlmRun, UsesTheWriteKeyBootcfgChooses) {
    if (!GetParam().buffered) GTEST_SKIP() << "the LM3S parts have one key";
    for (uint32_t bootcfg : {0xFFFFFFFEu, 0xFFFFFFEEu}) {
        SCOPED_TRACE(bootcfg);
        ctrl_.bootcfg = bootcfg;
        ctrl_.refused = 0;
        // The seed differs between passes (0xFE, then 0xEE), so the second pass matches only if
        // the sector was really erased with the second key before programming.
        const std::vector<uint8_t> bytes = pattern(256, static_cast<uint8_t>(bootcfg));
        ASSERT_EQ(call("Init", 0, 16000000, 1), 0u);
        ASSERT_EQ(call("EraseSector", 0), 0u);
        ASSERT_EQ(call("Init", 0, 16000000, 2), 0u);
        ASSERT_EQ(program(0x80, bytes), 0u);
        EXPECT_EQ(flash(0x80, bytes.size()), bytes);
        EXPECT_EQ(ctrl_.refused, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Toolkit, FlmRun, ::testing::ValuesIn(FLMS), case_name);

} // namespace
