// Target memory through the Cortex-M engine on the bench: the raw block
// layer, the memory map rules and the read cache.
#include <fstream>
#include <iterator>

#include "probedrv/config/device_desc.h"
#include "probedrv/engine/context.h"
#include "probedrv/engine/core_link.h"
#include "probedrv/engine/cortex_m.h"
#include "probedrv/engine/mem_cache_testing.h"
#include "probedrv/engine/run_control.h"
#include "probedrv/base/errors.h"
#include "probedrv/engine/mem_access.h"
#include "probedrv/engine/mem_cache.h"
#include "probedrv/engine/mem_raw.h"
#include "probesim_programs.h"
#include "tests/engine/bench/bench_fixture.h"

using namespace probedrv;

namespace {

using namespace probesim_programs;
using bench::EngineBench;

// A multiple of 0x200, so RAM starts a cache block and RAM + 0x200 starts the next one.
constexpr uint32_t RAM = 0x20001000;
constexpr uint32_t SYSCTL_DID0 = 0x400FE000; // in the debug setting's extra blocks

// A file that cannot be opened gives an empty vector, which SetUp turns into a failure.
std::vector<uint8_t> file_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Starts its tests connected and halted, with the program in flash and a copy of it in image to
// compare against.
class Memory : public EngineBench {
  protected:
    void SetUp() override {
        EngineBench::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only; without this check
        // the code below would use a core that may be null.
        if (HasFatalFailure()) return;
        load_program(counter::BIN);
        connect();
        image = file_bytes(counter::BIN);
        ASSERT_FALSE(image.empty());
        image.resize(0x2000, 0xFF); // erased flash after the program
    }

    // Prefills the buffer with 0xAA, so bytes that the engine leaves unwritten do not pass for
    // zeros. A result other than `expected` fails the test, but the buffer is still returned for
    // checking.
    std::vector<uint8_t> read(uint32_t address, uint32_t length, int expected = 1) {
        std::vector<uint8_t> out(length, 0xAA);
        EXPECT_EQ(core->core_read_mem(address, out.data(), length), expected);
        return out;
    }

    // The cache list must cover the address space from 0 to 0xFFFFFFFF without gaps or overlaps. A
    // range stores just its last address; its start is the previous range's last plus one.
    void expect_cache_invariants() {
        const std::vector<cache_range_view> list = mem_cache_view();
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list.back().last, 0xFFFFFFFFu);
        uint32_t begin = 0;
        for (const cache_range_view& r : list) {
            EXPECT_GE(r.last, begin);
            // Ranges end on a 512-byte boundary: the block at 0x200 ends at 0x3FF, and 0x3FF &
            // 0x1FF is 0x1FF.
            EXPECT_EQ(r.last & 0x1FF, 0x1FFu);
            if (r.cached) {
                // A range with data is exactly one block (0x3FF - 0x200 = 0x1FF); ranges without
                // data may be longer.
                EXPECT_EQ(r.last - begin, 0x1FFu);
            }
            // Wraps to 0 after the final range, where the loop ends.
            begin = r.last + 1;
        }
    }

    // Flash starts at address 0, so an offset in here is also the target address.
    std::vector<uint8_t> image;
};

TEST_P(Memory, SixteenBytesAcrossABlockBoundaryFetchTwoBlocksOnce) {
    start_counting();
    // Eight bytes lie in the block at 0x000 and eight in the block at 0x200.
    const std::vector<uint8_t> got = read(0x1F8, 16);
    EXPECT_EQ(got, std::vector<uint8_t>(image.begin() + 0x1F8, image.begin() + 0x208));
    EXPECT_EQ(counted().writes, 1u);
    // Two block reads of 8 command bytes go out together, and two whole blocks of 512 bytes come
    // back.
    EXPECT_EQ(counted().bytes_out, 16u);
    EXPECT_EQ(counted().bytes_in, 1024u);
    EXPECT_EQ(mem_cache_block(0x000), std::vector<uint8_t>(image.begin(), image.begin() + 0x200));
    EXPECT_EQ(mem_cache_block(0x200),
              std::vector<uint8_t>(image.begin() + 0x200, image.begin() + 0x400));
    expect_cache_invariants();

    start_counting();
    // The same read again must be answered from the two cached blocks.
    EXPECT_EQ(read(0x1F8, 16), got);
    EXPECT_EQ(counted().writes, 0u);
    EXPECT_EQ(counted().reads, 0u);
}

TEST_P(Memory, UnreadableMemoryGivesZerosWithoutTraffic) {
    start_counting();
    EXPECT_EQ(read(0x30000000, 4, 0), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(counted().writes, 0u);
}

TEST_P(Memory, ExtraBlocksAreReadLiveEveryTime) {
    const uint32_t did0 = sim.peek32(SYSCTL_DID0);
    for (int i = 0; i < 2; ++i) {
        start_counting();
        // The call returns 0 for this address although it delivers the register's value, so the
        // data is checked separately.
        const std::vector<uint8_t> got = read(SYSCTL_DID0, 4, 0);
        EXPECT_EQ(got[0] | (got[1] << 8) | (got[2] << 16) | (uint32_t{got[3]} << 24), did0);
        // One exchange of just the four bytes in both rounds shows that the first read left
        // nothing in the cache.
        EXPECT_EQ(counted().writes, 1u);
        EXPECT_EQ(counted().bytes_in, 4u);
    }
    EXPECT_TRUE(mem_cache_block(SYSCTL_DID0 & ~0x1FFu).empty());
}

TEST_P(Memory, WritesGoThroughTheCache) {
    // Brings the block into the cache; without it the later read would fetch from the target and
    // prove nothing about the cached copy.
    read(RAM, 16);
    const uint8_t data[4] = {1, 2, 3, 4};
    ASSERT_EQ(core->core_write_mem(RAM + 4, data, 4), 1);
    // The target is little-endian, so the bytes 1, 2, 3, 4 read back as 0x04030201.
    EXPECT_EQ(sim.peek32(RAM + 4), 0x04030201u);
    start_counting();
    const std::vector<uint8_t> got = read(RAM, 16);
    EXPECT_EQ(counted().writes, 0u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 4, got.begin() + 8),
              std::vector<uint8_t>(data, data + 4));
}

TEST_P(Memory, WriteAcrossTwoCachedBlocksUpdatesBoth) {
    read(RAM, 1024);
    const uint8_t data[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    // The first two bytes end the block at RAM, and the other four begin the block at RAM + 0x200.
    ASSERT_EQ(core->core_write_mem(RAM + 0x1FE, data, 6), 1);
    const std::vector<uint8_t> first = mem_cache_block(RAM);
    const std::vector<uint8_t> second = mem_cache_block(RAM + 0x200);
    ASSERT_EQ(first.size(), 512u);
    ASSERT_EQ(second.size(), 512u);
    EXPECT_EQ(first[0x1FE], 0x11);
    EXPECT_EQ(first[0x1FF], 0x22);
    EXPECT_EQ(std::vector<uint8_t>(second.begin(), second.begin() + 4),
              std::vector<uint8_t>(data + 2, data + 6));
    EXPECT_EQ(sim.peek_bytes(RAM + 0x1FE, 6), std::vector<uint8_t>(data, data + 6));
}

TEST_P(Memory, ReadOnlyMemoryIsNotWritten) {
    const uint8_t data[4] = {0, 0, 0, 0};
    start_counting();
    // Flash is refused here and so is an address outside the memory map, both before anything is
    // sent.
    EXPECT_EQ(core->core_write_mem(0x100, data, 4), 0);
    EXPECT_EQ(core->core_write_mem(0x30000000, data, 4), 0);
    EXPECT_EQ(counted().writes, 0u);
    EXPECT_EQ(sim.peek_bytes(0x100, 4),
              std::vector<uint8_t>(image.begin() + 0x100, image.begin() + 0x104));
}

// The missing blocks of one read go out in exchanges of as many block reads
// as the answer ring holds below the probe's 12 KB buffer: 19 of 512 bytes.
TEST_P(Memory, CacheFetchesMissingBlocksInExchangesTheBufferHolds) {
    const uint32_t flash_end = GetParam().flash_size;
    struct Row {
        const char* what;
        bool dropped;          // the list keeps a record per dropped block
        uint32_t cached_first; // a block read before, 0: none
        // Expected exchanges and bytes: 64 KB is 128 blocks, six exchanges of 19 make 114 and a
        // seventh takes the last 14. With the second of four blocks cached, runs of one and two
        // blocks remain, hence 2 exchanges and 3 * 0x200 = 0x600 bytes. At the end of flash one
        // block is fetched and the next is filled with zeros.
        uint32_t address;
        uint32_t length;
        uint32_t readable; // bytes from `address` in readable memory
        uint64_t writes;
        uint64_t bytes_in;
    } rows[] = {
        {"64 KB of flash", false, 0, 0, 0x10000, 0x10000, 7, 0x10000},
        {"64 KB over records of dropped blocks", true, 0, 0, 0x10000, 0x10000, 7, 0x10000},
        {"a cached block splits the run", false, RAM + 0x200, RAM, 0x800, 0x800, 2, 0x600},
        {"unreadable memory ends the run, zeros without a read", false, 0, flash_end - 0x200,
         0x400, 0x200, 1, 0x200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Keeps blocks that an earlier row fetched from lowering the counts of this one.
        reset_mem_cache();
        if (row.dropped) {
            read(row.address, row.length);
            cache_drop_all();
        }
        // Four bytes are enough, because a cached read fetches the whole block.
        if (row.cached_first) read(row.cached_first, 4);
        start_counting();
        const std::vector<uint8_t> got = read(row.address, row.length);
        EXPECT_EQ(counted().writes, row.writes);
        EXPECT_EQ(counted().bytes_in, row.bytes_in);
        // Only the readable part is taken from the bench; the rest of the request must come back
        // as zeros.
        std::vector<uint8_t> expected = sim.peek_bytes(row.address, row.readable);
        expected.resize(row.length, 0);
        EXPECT_EQ(got, expected);
        // The unreadable block is expected in the cache too, with its zeros.
        for (uint32_t block = row.address; block < row.address + row.length; block += 0x200)
            EXPECT_EQ(mem_cache_block(block).size(), 512u) << block;
        expect_cache_invariants();
    }
}

TEST_P(Memory, AFailedExchangeKeepsTheBlocksOfTheEarlierOnes) {
    ASSERT_EQ(sim.set_faults("fail:read:2"), 1);
    std::vector<uint8_t> buffer(0x10000, 0xAA);
    EXPECT_EQ(core->core_read_mem(0, buffer.data(), 0x10000), 0);
    // The buffer is zeroed as a whole, even though the first exchange had delivered its 19 blocks.
    EXPECT_EQ(buffer, std::vector<uint8_t>(0x10000, 0));
    EXPECT_EQ(last_error(), ERR_USB_FAILED);
    // Blocks 0 to 18 came with the first exchange and stay cached. Block 19 is the first of the
    // failed exchange, and 0xFE00 is the last block of the request.
    EXPECT_EQ(mem_cache_block(18 * 0x200), sim.peek_bytes(18 * 0x200, 0x200));
    EXPECT_TRUE(mem_cache_block(19 * 0x200).empty());
    EXPECT_TRUE(mem_cache_block(0xFE00).empty());
    expect_cache_invariants();
}

TEST_P(Memory, RawReadOfFiveBlocksIsOneExchange) {
    std::vector<uint8_t> got(5000, 0xAA);
    start_counting();
    ASSERT_EQ(core->core_read_mem_raw(0, got.data(), 5000), 1);
    EXPECT_EQ(counted().writes, 1u);
    // Five commands of 8 bytes each leave in one write.
    EXPECT_EQ(counted().bytes_out, 5u * 8u);
    EXPECT_EQ(counted().bytes_in, 5000u);
    EXPECT_EQ(got, sim.peek_bytes(0, 5000));
}

TEST_P(Memory, RawWriteStreamsThroughTheCommandQueue) {
    std::vector<uint8_t> data(20000);
    // i * 7 alone repeats every 256 bytes; adding i >> 8 shifts each page by one (data[0] is 0,
    // data[256] is 1), so data written to the wrong page shows up.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    start_counting();
    ASSERT_EQ(core->core_write_mem_raw(0x20002000, data.data(), 20000), 1);
    // 20000 data bytes plus twenty commands of 8 bytes, 20160 in total.
    EXPECT_EQ(counted().bytes_out, 20000u + 20u * 8u);
    EXPECT_EQ(sim.peek_bytes(0x20002000, 20000), data);
    // An empty write counts as success.
    EXPECT_EQ(core->core_write_mem_raw(0x20002000, data.data(), 0), 1);
}

// With code 0 the flash block survives the step and costs no bytes to read again; with code 1 it
// is fetched anew. RAM is fetched anew under both codes, since the program may have changed it.
TEST_P(Memory, CacheCodeDecidesWhatSurvivesAHalt) {
    struct halt_case {
        uint32_t cache_code;
        uint64_t flash_bytes_after; // to read the flash block again
    };
    for (const halt_case c : {halt_case{0, 0}, halt_case{1, 512}}) {
        SCOPED_TRACE(c.cache_code);
        current_settings().cache_code = c.cache_code;
        read(0x100, 16);
        read(RAM, 16);
        ASSERT_EQ(core->core_step(), 1);
        start_counting();
        read(0x100, 16);
        EXPECT_EQ(counted().bytes_in, c.flash_bytes_after);
        start_counting();
        read(RAM, 16);
        EXPECT_EQ(counted().bytes_in, 512u);
        expect_cache_invariants();
    }
}

TEST_P(Memory, RangesPastTheTopOfTheAddressSpaceAreRefused) {
    std::vector<uint8_t> buffer(64, 0xAA);
    const uint8_t data[32] = {};
    start_counting();
    // 0xFFFFFFF0 + 32 passes the top by 16 bytes and would wrap to address 0x10. The cached read
    // zeros the 32 bytes asked for and leaves the rest of the buffer alone.
    EXPECT_EQ(core->core_read_mem(0xFFFFFFF0, buffer.data(), 32), 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 32),
              std::vector<uint8_t>(32, 0));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 32, buffer.end()),
              std::vector<uint8_t>(32, 0xAA));
    // Refilled because the raw read, unlike the cached one, must leave the buffer untouched when
    // it refuses.
    std::fill(buffer.begin(), buffer.end(), 0xAA);
    EXPECT_EQ(core->core_read_mem_raw(0xFFFFFFF0, buffer.data(), 32), 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xAA));
    EXPECT_EQ(core->core_write_mem(0xFFFFFFF0, data, 32), 0);
    EXPECT_EQ(core->core_write_mem_raw(0xFFFFFFF0, data, 32), 0);
    EXPECT_EQ(counted().writes, 0u);
    // A refused range is not a link failure: no error is recorded and the session stays open.
    EXPECT_EQ(last_error(), 0);
    EXPECT_EQ(core->core_poll(), CORE_HALTED);
}

TEST_P(Memory, CachedReadEndingAtTheTopOfTheAddressSpace) {
    // A device whose readable memory reaches 0xFFFFFFFF (the bench refuses
    // the accesses and answers zeros).
    const device_desc* loaded = current_device();
    device_desc device = *loaded;
    // The added block ends exactly at 0xFFFFFFFF. The device keeps a pointer to this local array,
    // so both must outlive their use as the current device.
    const memory_block ram[] = {loaded->ram_blocks[0], {"TOP", 0xFFFFF000, 0x1000, 7}};
    device.ram_blocks = ram;
    device.ram_block_count = 2;
    set_current_device(&device);
    std::vector<uint8_t> buffer(24, 0xAA);
    // 0xFFFFFFF0 + 16 is 2^32, which is 0 in 32 bits. The range is still valid and must not be
    // refused as wrapped.
    EXPECT_EQ(core->core_read_mem(0xFFFFFFF0, buffer.data(), 16), 1);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 16),
              std::vector<uint8_t>(16, 0));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 16, buffer.end()),
              std::vector<uint8_t>(8, 0xAA));
    EXPECT_EQ(mem_cache_view().back().last, 0xFFFFFFFFu);
    EXPECT_TRUE(mem_cache_view().back().cached);
    expect_cache_invariants();
    // The replacement is a local variable, so the loaded device has to be current again before the
    // test returns.
    set_current_device(loaded);
}

TEST_P(Memory, NothingWhileIdle) {
    ASSERT_EQ(core->core_disconnect(0), 1);
    std::vector<uint8_t> buffer(8, 0xAA);
    // Without a connection even an address in flash gives 0 and a zeroed buffer.
    EXPECT_EQ(core->core_read_mem(0x100, buffer.data(), 8), 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(8, 0));
    EXPECT_EQ(core->core_write_mem(RAM, buffer.data(), 8), 0);
}

INSTANTIATE_TEST_SUITE_P(Boards, Memory, testing::ValuesIn(bench::BOARDS), bench::board_name);

} // namespace
