// The algorithm loader against hand-built algorithm files, over the scripted
// adapter (what it writes to the target is replayed from the bytes sent), and
// the sector arithmetic on descriptions well-formed and malformed.
#include "probedrv/flash/flash_loader.h"
#include "probedrv/flash/flash_loader_testing.h"

#include <gtest/gtest.h>

#include "probedrv/base/errors.h"
#include "probedrv/engine/mem_cache.h"
#include "probedrv/flash/flash_exec.h"
#include "tests/flash/algo_fixture.h"

using namespace probedrv;

using namespace algo_fixture;

namespace {

class AlgoLoad : public AlgoTest {
  protected:
    // Returns -1 when flash_init fails, so that a test expecting 0 proves that it was flash_load
    // that refused. The temporary file stays in scope until flash_load has returned.
    int load(const algorithm& a) {
        elf_fixture::temp_file f(algorithm_file(a), "loader");
        if (!flash_init(&device.desc, &settings, f.path())) return -1;
        return flash_load();
    }
};

// A data size of -1 leaves that section out of the file.
struct layout_case {
    const char* what;
    size_t code;
    int data;
    int data_1;
    uint32_t page_buffer; // offset from R
};

// The page buffer starts at the next multiple of 0x200 above the end of the last section, even if
// that end is itself a multiple. Code of 0x1E0 bytes behind the 32-byte stub ends at 0x200 and
// gives 0x400; 0x20 + 0x900 + 0x30 = 0x950 gives 0xA00.
const layout_case LAYOUTS[] = {
    {"code 0x1E4 and 4 data bytes", 0x1E4, 4, -1, 0x400},
    {"code ending on 0x200 exactly", 0x1E0, -1, -1, 0x400},
    {"code, data and second data", 0x1E0, 0x20, 0x10, 0x400},
    {"data ending just below 0x400", 0x3D0, 0x0F, -1, 0x400},
    {"code longer than one block command", 0x900, 0x30, -1, 0xA00},
};

TEST_F(AlgoLoad, PlacesStubCodeDataPageBufferAndStack) {
    for (const layout_case& c : LAYOUTS) {
        SCOPED_TRACE(c.what);
        // Each case on a fresh target: nothing of the last load is in place.
        reset_flash_module();
        probe.reset();
        algorithm a;
        a.code_size = c.code;
        a.data_size = c.data;
        a.data_1_size = c.data_1;
        ASSERT_EQ(load(a), 1) << error_message();
        const target_model t = replay(probe.writes());
        ASSERT_FALSE(t.garbled);

        EXPECT_EQ(t.bytes(R, EXEC_STUB_SIZE),
                  std::vector<uint8_t>(exec_stub, exec_stub + EXEC_STUB_SIZE));
        EXPECT_EQ(t.bytes(R + 32, c.code), pattern(c.code, 0x11));
        uint32_t next = R + 32 + static_cast<uint32_t>(c.code);
        if (c.data >= 0) {
            EXPECT_EQ(t.bytes(next, c.data), pattern(c.data, 0x55));
            // r9 = R + 32 + the PrgData address field (the code size here).
            EXPECT_EQ(t.regs.at(9), R + 32 + c.code);
            next += c.data;
        }
        if (c.data_1 >= 0) {
            EXPECT_EQ(t.bytes(next, c.data_1), pattern(c.data_1, 0x99));
            next += c.data_1;
        }
        EXPECT_FALSE(t.written(next)) << "nothing behind the last section";
        EXPECT_EQ(flash_module().page_buffer_address, R + c.page_buffer);
        EXPECT_EQ(t.regs.at(13), R + RAM_SIZE - 4);
        for (uint32_t len : t.block_lengths)
            EXPECT_LE(len, 1024u);
    }
}

// Vendors' linkers emit the initialised and the zero-initialised data as two
// sections "PrgData", the second taking no room in the file: its recorded
// offset is the next section's (DevDscr's here).
// A second load of the same algorithm finds its stub and code in place while
// nothing can have written that RAM, and gives it fresh data; after a write
// of the host's (or any change the read cache sees) it places everything.
TEST_F(AlgoLoad, CodeInPlaceIsLoadedOnlyWhileNothingCouldChangeIt) {
    reset_flash_module();
    algorithm a;
    a.code_size = 0x1E4;
    a.data_size = 4;
    ASSERT_EQ(load(a), 1) << error_message();
    probe.reset();
    ASSERT_EQ(load(a), 1) << error_message();
    target_model t = replay(probe.writes());
    EXPECT_FALSE(t.written(R)) << "stub";
    EXPECT_FALSE(t.written(R + 32)) << "code";
    EXPECT_EQ(t.bytes(R + 32 + 0x1E4, 4), pattern(4, 0x55));

    cache_update(R + 0x100, std::vector<uint8_t>(4, 0).data(), 4);
    probe.reset();
    ASSERT_EQ(load(a), 1) << error_message();
    t = replay(probe.writes());
    EXPECT_EQ(t.bytes(R + 32, 0x1E4), pattern(0x1E4, 0x11));

    // Another algorithm in the same place: its own code goes.
    a.code_size = 0x1E0;
    probe.reset();
    ASSERT_EQ(load(a), 1) << error_message();
    t = replay(probe.writes());
    EXPECT_EQ(t.bytes(R + 32, 0x1E0), pattern(0x1E0, 0x11));
}

// The layout alone writes nothing, and no function of the algorithm can be
// called on it (its RAM may hold anything) until a load has placed it.
TEST_F(AlgoLoad, TheLayoutAloneWritesNothingAndCallsNothing) {
    reset_flash_module();
    elf_fixture::temp_file f(algorithm_file(algorithm{}), "layout");
    ASSERT_EQ(flash_init(&device.desc, &settings, f.path()), 1);
    probe.reset();
    ASSERT_EQ(flash_load_layout(), 1) << error_message();
    EXPECT_TRUE(probe.calls_of(SC_WRITE).empty());
    EXPECT_NE(flash_module().page_buffer_address, 0u);
    EXPECT_NE(algo_address(ALGO_INIT), ALGO_ABSENT);
    reset_errors();
    EXPECT_EQ(algo_init(0, 0, 1), 0);
    EXPECT_EQ(last_error(), ERR_FLASH_FUNC_MISSING);
    EXPECT_EQ(run_algo_chain(1, 1, [](uint32_t) {
                  return algo_call{algo_address(ALGO_ERASE_SECTOR), 0, 0, 0};
              }, {}), 0);
    EXPECT_TRUE(probe.calls_of(SC_WRITE).empty());

    ASSERT_EQ(flash_load(), 1) << error_message();
    EXPECT_EQ(replay(probe.writes()).bytes(R + 32, algorithm{}.code_size),
              pattern(algorithm{}.code_size, 0x11));
    EXPECT_TRUE(flash_module().code_in_place);
}

// Vendors' linkers emit the initialised and the zero-initialised data as two
// sections "PrgData", the second taking no room in the file: its recorded
// offset is the next section's (DevDscr's here).
TEST_F(AlgoLoad, LoadsEveryPrgDataSectionAtItsOwnAddress) {
    algorithm a;
    a.code_size = 0x1E4;
    a.data_size = 4;
    a.bss_size = 0x240;
    ASSERT_EQ(load(a), 1) << error_message();
    const target_model t = replay(probe.writes());
    ASSERT_FALSE(t.garbled);
    EXPECT_EQ(t.bytes(R + 32 + 0x1E4, 4), pattern(4, 0x55));
    // The file holds no bytes for this section, so the loader has to write the 0x240 zeros itself;
    // target RAM cannot be relied on to be zero.
    EXPECT_EQ(t.bytes(R + 32 + 0x1E8, 0x240), std::vector<uint8_t>(0x240, 0));
    EXPECT_FALSE(t.written(R + 32 + 0x1E8 + 0x240));
    // r9 is the static base: the first section's address.
    EXPECT_EQ(t.regs.at(9), R + 32 + 0x1E4);
    // The page buffer lies above the zero-initialised data (which ends at
    // R + 0x448), not above the initialised data alone.
    EXPECT_EQ(flash_module().page_buffer_address, R + 0x600);
}

// A "PrgData" header (section 2) that lies: nothing may be left out or
// written over the code.
TEST_F(AlgoLoad, RefusesDataSectionsItCannotPlace) {
    // In a 32-bit ELF section header, offset 20 is the size and offset 12 the address.
    const struct {
        const char* what;
        uint32_t field; // offset in the section header
        uint32_t value;
    } rows[] = {
        {"more bytes than the file holds", 20, 0x100000},
        {"placed inside the code", 12, 0x100},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        reset_errors();
        probe.reset();
        std::vector<uint8_t> file = algorithm_file(algorithm{});
        // Offset 32 of the ELF header holds the file offset of the section header table; each
        // header takes 40 bytes, so section 2 starts 80 bytes into the table.
        const uint32_t table = elf_fixture::get32(file, 32);
        elf_fixture::put32(file, table + 2 * 40 + r.field, r.value);
        elf_fixture::temp_file f(file, "loader");
        // flash_init still accepts the file: the sections are checked only by flash_load, and
        // before anything is sent.
        ASSERT_EQ(flash_init(&device.desc, &settings, f.path()), 1);
        EXPECT_EQ(flash_load(), 0);
        EXPECT_EQ(last_error(), ERR_FLASH_FILE_PARSE);
        EXPECT_TRUE(probe.calls_of(SC_WRITE).empty());
    }
}

// Other tests rely on this layout: the code begins at R + 32, right behind these bytes, and calls
// enter at R + 4. A change to the stub has to keep both or move them together.
TEST_F(AlgoLoad, StubBytesAreTheCallSequence) {
    const uint8_t expected[32] = {0x00, 0xBE, 0x00, 0x00, 0x10, 0xB5, 0x04, 0x46, 0x08, 0x46, 0x11,
                                  0x46, 0x1A, 0x46, 0xA0, 0x47, 0x04, 0x46, 0xFF, 0xF7, 0xF5, 0xFF,
                                  0x20, 0x46, 0x10, 0xBD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(exec_stub, expected, sizeof expected), 0);
}

// Function addresses are the symbol's value plus the code's place in RAM, except ALGO_EXEC, which
// points into the stub. A missing EraseChip is no load error; it only becomes one when the
// function is called.
TEST_F(AlgoLoad, ResolvesFunctionsAndLeavesMissingOnesAbsent) {
    algorithm a;
    a.erase_chip = false;
    ASSERT_EQ(load(a), 1);
    EXPECT_EQ(algo_address(ALGO_EXEC), R + 4);
    EXPECT_EQ(algo_address(ALGO_INIT), R + 32 + SYM_INIT);
    EXPECT_EQ(algo_address(ALGO_UNINIT), R + 32 + SYM_UNINIT);
    EXPECT_EQ(algo_address(ALGO_ERASE_SECTOR), R + 32 + SYM_ERASE_SECTOR);
    EXPECT_EQ(algo_address(ALGO_PROGRAM_PAGE), R + 32 + SYM_PROGRAM_PAGE);
    EXPECT_EQ(algo_address(ALGO_VERIFY), R + 32 + SYM_VERIFY);
    EXPECT_EQ(algo_address(ALGO_ERASE_CHIP), ALGO_ABSENT);
    EXPECT_EQ(last_error(), ERR_OK);
}

// r9 is the static base of the data, so without PrgData there is nothing to set it to. The stack
// pointer, r13, is then the one register written.
TEST_F(AlgoLoad, WithoutPrgDataLeavesR9Alone) {
    algorithm a;
    a.data_size = -1;
    ASSERT_EQ(load(a), 1);
    const target_model t = replay(probe.writes());
    EXPECT_EQ(t.regs.count(9), 0u);
    EXPECT_EQ(t.register_order, std::vector<uint32_t>{13});
}

TEST_F(AlgoLoad, TakesTheDescriptionOfTheLoadedFile) {
    algorithm a;
    a.dev.address = 0x08000000;
    a.dev.size = 0x8000;
    a.dev.page = 0x200;
    ASSERT_EQ(load(a), 1);
    EXPECT_EQ(flash_module().algo_device.device_address, 0x08000000u);
    EXPECT_EQ(flash_module().algo_device.page_size, 0x200u);
}

struct failure_case {
    const char* what;
    int32_t error;
};

// Each row must fail in flash_load with its own error, before the first send, and must leave the
// function table absent so that no later call can run a half-loaded algorithm.
TEST_F(AlgoLoad, RefusesWhatCannotBeLoadedAndWritesNothing) {
    struct row {
        failure_case expect;
        algorithm a;
        uint32_t ram_count;
        uint32_t ram_size;
    };
    algorithm no_code;
    no_code.with_code = false;
    algorithm big;
    // The stub and code end at 0x1020, which puts the page buffer at 0x1200.
    big.code_size = 0x1000; // page buffer 0x1200..0x1600, then the stack: past 0x1400
    algorithm no_page;
    no_page.dev.page = 0;
    const row rows[] = {
        {{"no PrgCode", ERR_FLASH_FILE_PARSE}, no_code, 1, RAM_SIZE},
        {{"no RAM block", ERR_NO_RAM_INFO}, algorithm{}, 0, RAM_SIZE},
        {{"RAM block of size 0", ERR_NO_RAM_INFO}, algorithm{}, 1, 0},
        {{"algorithm larger than RAM", ERR_ALGO_DOES_NOT_FIT}, big, 1, 0x1400},
        {{"page buffer in the stack", ERR_ALGO_DOES_NOT_FIT}, algorithm{}, 1, 0x800},
        {{"page size 0", ERR_ALGO_DOES_NOT_FIT}, no_page, 1, RAM_SIZE},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.expect.what);
        reset_errors();
        probe.reset();
        // Both RAM values are set for each row because the device is shared by the loop and would
        // keep those of the row before.
        device.desc.ram_block_count = r.ram_count;
        device.ram[0].size = r.ram_size;
        EXPECT_EQ(load(r.a), 0);
        EXPECT_EQ(last_error(), r.expect.error);
        EXPECT_TRUE(probe.calls_of(SC_WRITE).empty());
        EXPECT_EQ(algo_address(ALGO_INIT), ALGO_ABSENT);
    }
}

TEST_F(AlgoLoad, FitsExactlyWithTheStackReserve) {
    // Page buffer 0x400..0x800, then the reserve, then the stack top word.
    device.ram[0].size = 0x800 + ALGO_STACK_RESERVE + 4;
    EXPECT_EQ(load(algorithm{}), 1);
    // One byte less and the same algorithm must be refused, which pins the limit from both sides.
    device.ram[0].size -= 1;
    EXPECT_EQ(load(algorithm{}), 0);
}

TEST_F(AlgoLoad, InitFailsForAMissingFileOrAnUnknownAdapter) {
    EXPECT_EQ(flash_init(&device.desc, &settings, "/no/such/algorithm.FLM"), 0);
    EXPECT_EQ(last_error(), ERR_FLASH_FILE_OPEN);

    reset_errors();
    elf_fixture::temp_file f(algorithm_file(algorithm{}), "loader");
    target_settings other = probe_settings();
    // The algorithm file is a good one here, so the error can only come from the adapter name.
    std::strcpy(other.adapter_name, "No-Such-Probe");
    EXPECT_EQ(flash_init(&device.desc, &other, f.path()), 0);
    EXPECT_EQ(last_error(), ERR_DEVICE_NOT_FOUND);
}

TEST_F(AlgoLoad, FailedSendIsReported) {
    probe.fail(SC_WRITE, 1, 0);
    EXPECT_EQ(load(algorithm{}), 0);
    EXPECT_EQ(last_error(), ERR_USB_FAILED);
}

// Sector arithmetic.

flash_device make_device(uint32_t address, uint32_t size, std::vector<flash_sector> runs) {
    // The 0xFF fill ends the list of runs behind the last one given. At most FLASH_SECTOR_RUNS
    // runs fit, and the loop does not check this.
    flash_device d;
    std::memset(&d, 0xFF, sizeof d);
    d.device_address = address;
    d.device_size = size;
    for (size_t i = 0; i < runs.size(); ++i)
        d.sectors[i] = runs[i];
    return d;
}

// Offsets in `starts` are relative to the device address. Indexes at or past `count` are listed on
// purpose: they must give a bounded answer too.
struct sector_case {
    const char* what;
    uint32_t size;
    std::vector<flash_sector> runs;
    uint32_t count;
    std::vector<std::pair<uint32_t, uint32_t>> starts; // index, offset
    std::vector<std::pair<uint32_t, uint32_t>> sizes;  // index, size
};

// In the first row 0x10000 / 0x1000 = 16 small sectors are followed by 0x30000 / 0x8000 = 6 large
// ones, 22 in all; index 22 and beyond gives the device end. In the row with a run before the
// offset reached, four sectors lead to 0x4000, where the third run's offset 0x2000 has already
// been passed. It takes over at once, and the 0x800 run yields no sector.
const sector_case SECTOR_CASES[] = {
    {"two runs",
     0x40000,
     {{0x1000, 0x0}, {0x8000, 0x10000}},
     22,
     {{0, 0}, {15, 0xF000}, {16, 0x10000}, {21, 0x38000}, {22, 0x40000}, {1000, 0x40000}},
     {{15, 0x1000}, {16, 0x8000}, {22, 0x8000}}},
    {"device not a multiple of the sector",
     0x2800,
     {{0x1000, 0}},
     3,
     {{2, 0x2000}, {3, 0x3000}},
     {{2, 0x1000}, {9, 0x1000}}},
    {"first run not at offset 0",
     0x8000,
     {{0x1000, 0x2000}},
     6,
     {{0, 0x2000}, {5, 0x7000}, {6, 0x8000}},
     {{0, 0x1000}}},
    {"zero-size runs are ignored",
     0x8000,
     {{0, 0}, {0x1000, 0}, {0, 0x4000}},
     8,
     {{7, 0x7000}, {8, 0x8000}},
     {{7, 0x1000}, {8, 0x1000}}},
    {"only zero-size runs", 0x8000, {{0, 0}, {0, 0x1000}}, 0, {{0, 0}, {5, 0}}, {{0, 0}}},
    {"no runs at all", 0x8000, {}, 0, {{0, 0}}, {{3, 0}}},
    {"a run before the offset reached switches at once",
     0x8000,
     {{0x1000, 0}, {0x800, 0x4000}, {0x2000, 0x2000}},
     6,
     {{3, 0x3000}, {4, 0x4000}, {5, 0x6000}, {6, 0x8000}},
     {{4, 0x2000}}},
    {"runs beyond the device end",
     0x2000,
     {{0x1000, 0}, {0x800, 0x4000}},
     2,
     {{2, 0x2000}},
     {{1, 0x1000}, {2, 0x800}}},
    {"one-byte sectors over 4 GB",
     0xFFFFFFFF,
     {{1, 0}},
     0xFFFFFFFF,
     {{0x80000000, 0x80000000}},
     {{0x12345678, 1}}},
};

TEST(SectorArithmetic, WalksRunsWithoutLoopingOnMalformedDescriptions) {
    for (const sector_case& c : SECTOR_CASES) {
        SCOPED_TRACE(c.what);
        const flash_device d = make_device(0x08000000, c.size, c.runs);
        EXPECT_EQ(sector_count(d), c.count);
        for (const auto& [index, offset] : c.starts)
            EXPECT_EQ(sector_start(d, index), 0x08000000u + offset) << "start of " << index;
        for (const auto& [index, size] : c.sizes)
            EXPECT_EQ(sector_size(d, index), size) << "size of " << index;
    }
}

TEST(SectorArithmetic, AllFiveHundredTwelveRunsAreRead) {
    std::vector<flash_sector> runs;
    // Each run covers 0x100 bytes: even ones hold two sectors of 0x80, odd ones a single sector of
    // 0x100. That is three sectors per pair of runs, 256 * 3 = 768, so index 767 is the single
    // sector of run 511. The list is full, so no end marker stops the walk.
    for (uint32_t i = 0; i < FLASH_SECTOR_RUNS; ++i)
        runs.push_back({i % 2 ? 0x100u : 0x80u, i * 0x100});
    const flash_device d = make_device(0, FLASH_SECTOR_RUNS * 0x100, runs);
    EXPECT_EQ(sector_count(d), 512u / 2 * 3);
    EXPECT_EQ(sector_size(d, 767), 0x100u);
    EXPECT_EQ(sector_start(d, 767), 511u * 0x100);
}

} // namespace
