// The erase and download commands over a fake flash driver, and how AG_Init
// reports them.
#include "host_fixture.h"

#include <cstring>
#include <string>

#include "probedrv/config/device_desc.h"
#include "probedrv/base/errors.h"
#include "probedrv/flash/flash_device.h"
#include "probedrv/host/agdi_exports.h"
#include "probedrv/host/download_flow.h"

using namespace probedrv;

namespace {

// The one sector size of the fake devices, so a device of 0x10000 bytes has 16 sectors, numbered 0
// to 15.
constexpr uint32_t SECTOR = 0x1000;

// What ff_read_description reports for one algorithm path. A path without an entry counts as
// unreadable.
struct FakeDevice {
    const char* path;
    uint32_t address;
    uint32_t size;
};

struct FakeFlash {
    std::vector<FakeDevice> devices;
    // Log of the driver calls in order, as text. The tests compare the whole list, so an extra,
    // missing or reordered call fails them. Reading a description isn't logged.
    std::vector<std::string> calls;
    std::string failing_program_path; // flash_program fails for this algorithm
    // Path given to the latest init. Programming calls carry no path, so this is how ff_program
    // knows which algorithm it stands for.
    std::string current;
    bool load_fails = false;
};

FakeFlash g_flash;

int ff_init(const device_desc*, target_settings*, const char* path) {
    g_flash.current = path;
    g_flash.calls.push_back(std::string("init ") + path);
    return 1;
}
int ff_load() {
    g_flash.calls.push_back("load");
    return g_flash.load_fails ? 0 : 1;
}
void ff_unused() {}
// flags holds one entry per sector, and the log names the indexes that are set: flags for 1, 3 and
// 4 give "sectors 1 3 4". If none is set, the entry is just "sectors".
int ff_erase_sectors(const uint32_t* flags, uint32_t count, const flash_progress*) {
    std::string call = "sectors";
    for (uint32_t i = 0; i < count; ++i)
        if (flags[i]) call += " " + std::to_string(i);
    g_flash.calls.push_back(call);
    return 1;
}
int ff_erase_range(uint32_t start, uint32_t size, const flash_progress*) {
    g_flash.calls.push_back("range " + std::to_string(start) + " " + std::to_string(size));
    return 1;
}
int ff_erase_chip(const flash_progress*) {
    g_flash.calls.push_back("chip");
    return 1;
}
// Logs the first data byte as well as address and length. The image bytes count upwards, so that
// byte shows which part of the image was passed: 64 means offset 0x40.
int ff_program(uint32_t address, const uint8_t* data, uint32_t length, const flash_progress*) {
    g_flash.calls.push_back("program " + std::to_string(address) + " " + std::to_string(length) +
                            " first " + std::to_string(data[0]));
    // The result is decided after logging, so a failed attempt still shows up in the list of
    // calls.
    return g_flash.current == g_flash.failing_program_path ? 0 : 1;
}
int ff_read_description(flash_device* dst, const char* path) {
    for (const FakeDevice& d : g_flash.devices) {
        if (std::strcmp(d.path, path) == 0) {
            std::memset(dst, 0, sizeof *dst);
            dst->device_address = d.address;
            dst->device_size = d.size;
            // A table of one entry, sectors of SECTOR bytes from offset 0, followed by the end
            // marker that closes it.
            dst->sectors[0] = {SECTOR, 0};
            dst->sectors[1] = {FLASH_SECTOR_END, FLASH_SECTOR_END};
            return 1;
        }
    }
    return 0;
}

// Filled by position, so the order must follow the members of flash_ops. ff_program fills two
// slots of the same type; calls through either are logged alike.
const flash_ops FAKE_FLASH_OPS = {
    ff_init,        ff_load,       ff_unused,  ff_unused,  ff_erase_sectors,
    ff_erase_range, ff_erase_chip, ff_program, ff_program, ff_read_description,
};

// Flash is described by the algorithms; the device adds its RAM.
const memory_block RAM_BLOCK{"IRAM1", 0x20000000, 0x10000, MEM_READ | MEM_WRITE};
// Global because the driver is given its address. SetUp overwrites it for each test.
device_desc g_device{};

// Sets up two adjoining flash devices and one RAM block, then lets a test list algorithms and
// image blocks before it runs a command.
class FlashCommandTest : public HostTest {
  protected:
    void SetUp() override {
        // Comes first because it resets the driver's modules. The device, the flash driver and the
        // erase mode set below would otherwise be at risk of being undone.
        HostTest::SetUp();
        g_device = device_desc{};
        g_device.ram_block_count = 1;
        g_device.ram_blocks = &RAM_BLOCK;
        set_current_device(&g_device);
        g_flash = FakeFlash{};
        // a.FLM covers 0x0 to 0xFFFF and b.FLM 0x10000 to 0x1FFFF, so flash has no gap and ends
        // just below 0x20000.
        g_flash.devices = {{"a.FLM", 0x0, 0x10000}, {"b.FLM", 0x10000, 0x10000}};
        set_current_flash(&FAKE_FLASH_OPS);
        // Default for the tests: erase only the sectors that the image touches. Tests of modes 0
        // and 2 override it.
        current_download().erase_mode = 1;
        // Room for the data of the largest block the cases give.
        image_.resize(0x1000);
        // Byte i holds i modulo 256, which ties the "first" value in the log to an offset: a block
        // given offset 0x80 logs 128.
        for (size_t i = 0; i < image_.size(); ++i)
            image_[i] = static_cast<uint8_t>(i);
    }
    // Fills the slots from index 0. The order matters, because the commands go through the
    // algorithms in it.
    void algorithms(std::initializer_list<const char*> paths) {
        int i = 0;
        for (const char* p : paths)
            std::strcpy(current_download().algo_path[i++], p);
    }
    // Blocks point into image_ rather than copying it, so image_ must not be resized once a block
    // has been added.
    void block(uint32_t start, uint32_t size, uint32_t offset = 0) {
        fake_host().blocks.push_back({start, size, image_.data() + offset});
    }
    // The block of size 0 that ends the chain: alone, the host has no image.
    void end_of_image() { fake_host().blocks.push_back({0, 0, nullptr}); }
    std::vector<std::string> calls() const { return g_flash.calls; }

    std::vector<uint8_t> image_;
};

using Calls = std::vector<std::string>;

// Mode 0 succeeds without so much as an init call, provided there is an image.
TEST_F(FlashCommandTest, EraseModeZeroWithAnImageTouchesNothing) {
    algorithms({"a.FLM"});
    current_download().erase_mode = 0;
    block(0x0, 0x100);
    EXPECT_EQ(flash_erase_command(), 1);
    EXPECT_TRUE(calls().empty());
}

// A first record of size 0 means "no image", and then every listed device is erased whole, even in
// mode 0.
TEST_F(FlashCommandTest, EraseWithoutImageErasesEveryChip) {
    algorithms({"a.FLM", "b.FLM"});
    current_download().erase_mode = 0;
    end_of_image();
    EXPECT_EQ(flash_erase_command(), 1);
    EXPECT_EQ(calls(), (Calls{"init a.FLM", "load", "chip", "init b.FLM", "load", "chip"}));
}

// Here the host returns no record at all, unlike the size-0 record of the test above. Modes 0 and
// 1 then succeed without doing anything, and only mode 2 erases the chips.
TEST_F(FlashCommandTest, EraseWithoutAnyBlockRecordErasesOnlyAFullChip) {
    const struct {
        uint32_t mode;
        Calls calls;
    } rows[] = {
        {0, {}},
        {1, {}},
        {2, {"init a.FLM", "load", "chip", "init b.FLM", "load", "chip"}},
    };
    for (const auto& r : rows) {
        // Gives each row an empty call log and empty algorithm slots.
        SetUp();
        algorithms({"a.FLM", "b.FLM"});
        current_download().erase_mode = r.mode;
        EXPECT_EQ(flash_erase_command(), 1) << r.mode;
        EXPECT_EQ(calls(), r.calls) << r.mode;
    }
}

// Sector numbers count from the start of the device: 0x12000 - 0x10000 = 0x2000, which is sector 2
// of b.FLM. The block at 0x3F00 ends at 0x40FF, so it touches sector 3 and sector 4.
TEST_F(FlashCommandTest, EraseAffectedErasesTheSectorsOfEveryBlockOnce) {
    algorithms({"a.FLM", "b.FLM"});
    block(0x1000, 0x80);
    block(0x1800, 0x80);       // the same sector again
    block(0x3F00, 0x200);      // across sectors 3 and 4
    block(0x20000000, 0x100);  // RAM: no sector
    block(0x12000, 0x80);      // the second device's sector 2
    EXPECT_EQ(flash_erase_command(), 1);
    EXPECT_EQ(calls(), (Calls{"init a.FLM", "load", "sectors 1 3 4", "init b.FLM", "load",
                              "sectors 2"}));
}

// The affected sectors are worked out before the algorithm is loaded, so a.FLM doesn't even get an
// init.
TEST_F(FlashCommandTest, EraseAffectedSkipsAnAlgorithmWithoutAffectedSectors) {
    algorithms({"a.FLM", "b.FLM"});
    block(0x10000, 0x10);
    EXPECT_EQ(flash_erase_command(), 1);
    EXPECT_EQ(calls(), (Calls{"init b.FLM", "load", "sectors 0"}));
}

// The two causes are tested one after the other: first a driver without algorithms, then an
// algorithm without a driver. Each alone is enough to fail.
TEST_F(FlashCommandTest, EraseFailsWithoutDriverOrAlgorithms) {
    block(0x0, 0x10);
    EXPECT_EQ(flash_erase_command(), 0); // no algorithm files
    algorithms({"a.FLM"});
    set_current_flash(nullptr);
    EXPECT_EQ(flash_erase_command(), 0);
}

// Consecutive blocks in one device share a single init and load. The RAM block is skipped without
// failing the command, and the log gives addresses in decimal: 0x100 is 256 and 0x10000 is 65536.
TEST_F(FlashCommandTest, DownloadProgramsEachBlockInTheDeviceThatHoldsIt) {
    algorithms({"a.FLM", "b.FLM"});
    block(0x100, 0x40);
    block(0x200, 0x40, 0x40);
    block(0x20000100, 0x10); // RAM: left to the host
    block(0x10000, 0x10, 0x80);
    EXPECT_EQ(flash_download_command(), 1);
    EXPECT_EQ(calls(),
              (Calls{"init a.FLM", "load", "program 256 64 first 0", "program 512 64 first 64",
                     "init b.FLM", "load", "program 65536 16 first 128"}));
}

// The block runs from 0xFFC0 to 0x1003F and is cut at 0x10000 into two parts of 64 bytes. The
// second part must take its data from offset 64, hence "first 64".
TEST_F(FlashCommandTest, DownloadWritesABlockAcrossTwoDevicesThroughBoth) {
    algorithms({"a.FLM", "b.FLM"});
    block(0xFFC0, 0x80);
    EXPECT_EQ(flash_download_command(), 1);
    EXPECT_EQ(calls(), (Calls{"init a.FLM", "load", "program 65472 64 first 0", "init b.FLM",
                              "load", "program 65536 64 first 64"}));
}

// Nothing of such an image may be dropped: both commands refuse it before
// they touch the target, and the message names what lies outside.
TEST_F(FlashCommandTest, ImageDataOutsideFlashAndRamFailsBeforeAnythingIsDone) {
    // The message names only the part outside: 0x1FF00 + 0x200 ends at 0x200FF, but flash ends at
    // 0x1FFFF, so the range starts at 0x20000. The last row ends at 0xFFFFFFFF, where start + size
    // wraps to 0 in 32 bits, so a plain comparison of 32-bit ends would miss it.
    const struct {
        const char* what;
        uint32_t start, size;
        const char* range;
    } rows[] = {
        {"past the end of flash", 0x1FF00, 0x200, "0x00020000..0x000200FF"},
        {"wholly outside", 0x30000, 0x100, "0x00030000..0x000300FF"},
        {"past the end of RAM", 0x2000FF00, 0x200, "0x20010000..0x200100FF"},
        {"from flash into RAM", 0x1FFF0, 0x20, "0x00020000..0x0002000F"},
        {"past the address space", 0xFFFFFF00, 0x100, "0xFFFFFF00..0xFFFFFFFF"},
    };
    for (const auto& r : rows) {
        for (uint32_t mode : {1u, 2u}) {
            SCOPED_TRACE(std::string(r.what) + ", erase mode " + std::to_string(mode));
            SetUp();
            algorithms({"a.FLM", "b.FLM"});
            current_download().erase_mode = mode;
            // A valid block comes first, so an implementation that checked blocks only as it
            // reached them would already have logged calls.
            block(0x0, 0x10);
            block(r.start, r.size);
            EXPECT_EQ(flash_erase_command(), 0);
            EXPECT_EQ(flash_download_command(), 0);
            EXPECT_TRUE(calls().empty());
            EXPECT_EQ(last_error(), ERR_IMAGE_OUTSIDE_FLASH);
            EXPECT_EQ(std::string(error_message()),
                      std::string("Image data outside flash: ") + r.range);
        }
    }
}

TEST_F(FlashCommandTest, DownloadFallsBackToTheNextAlgorithmThatCoversTheBlock) {
    // A second algorithm for the same range as a.FLM. Its turn comes only when programming through
    // a.FLM has failed, and it then gets the whole block again.
    g_flash.devices.push_back({"a2.FLM", 0x0, 0x10000});
    algorithms({"a.FLM", "a2.FLM"});
    g_flash.failing_program_path = "a.FLM";
    block(0x100, 0x10);
    EXPECT_EQ(flash_download_command(), 1);
    EXPECT_EQ(calls(), (Calls{"init a.FLM", "load", "program 256 16 first 0", "init a2.FLM", "load",
                              "program 256 16 first 0"}));
}

// Each row breaks one condition of an otherwise working download. An empty image is a failure
// here, whereas erasing in mode 1 without any block succeeds.
TEST_F(FlashCommandTest, DownloadFailures) {
    struct Row {
        const char* what;
        bool with_block;
        bool with_algorithm;
        const char* failing;
        bool load_fails;
        const char* bad_path;
    } rows[] = {
        {"empty image", false, true, "", false, nullptr},
        {"no algorithm", true, false, "", false, nullptr},
        {"every covering algorithm fails", true, true, "a.FLM", false, nullptr},
        {"loading fails", true, true, "", true, nullptr},
        {"description unreadable", true, true, "", false, "missing.FLM"},
    };
    for (const Row& r : rows) {
        SetUp();
        if (r.with_algorithm) algorithms({r.bad_path ? r.bad_path : "a.FLM"});
        if (r.with_block) block(0x100, 0x10);
        // An empty string matches no algorithm path, so in those rows programming itself would
        // succeed.
        g_flash.failing_program_path = r.failing;
        g_flash.load_fails = r.load_fails;
        EXPECT_EQ(flash_download_command(), 0) << r.what;
    }
}

// The two levels report success in opposite ways: the commands return 1, while AG_Init returns 0
// for 0x0313 (erase) and 0x0314 (download).
TEST_F(FlashCommandTest, InitReportsDoneOnTheStatusLine) {
    algorithms({"a.FLM"});
    block(0x100, 0x10);
    EXPECT_EQ(AG_Init(0x0313, nullptr), 0u);
    EXPECT_EQ(AG_Init(0x0314, nullptr), 0u);
    EXPECT_EQ(fake_host().status_texts,
              (std::vector<std::string>{"Erase Done.", "Programming Done."}));
    EXPECT_TRUE(fake_host().boxes.empty());
    EXPECT_TRUE(fake_core().disconnects.empty());
}

// No algorithm is listed, so both commands fail. The first disconnect leaves the core idle, yet
// the second failure disconnects again; unlike 0x040C, this path doesn't skip an idle core.
TEST_F(FlashCommandTest, InitReportsFailureAndDisconnectsWithReset) {
    block(0x100, 0x10);
    EXPECT_EQ(AG_Init(0x0313, nullptr), 1u);
    EXPECT_EQ(AG_Init(0x0314, nullptr), 1u);
    ASSERT_EQ(fake_host().boxes.size(), 2u);
    EXPECT_EQ(fake_host().boxes[0].text, "Error:Flash Erase error found! \r\n");
    EXPECT_EQ(fake_host().boxes[1].text, "Error:Flash download error found! \r\n");
    EXPECT_EQ(fake_host().boxes[0].caption, "Tarvex-MDK-Driver");
    EXPECT_EQ(fake_core().disconnects, (std::vector<uint32_t>{1, 1}));
    EXPECT_TRUE(fake_host().status_texts.empty());
}

// The recorded message follows the fixed text after its line break. Where no reason is recorded,
// as in the test above, the text ends there.
TEST_F(FlashCommandTest, FailureBoxNamesTheRecordedReason) {
    algorithms({"a.FLM"});
    block(0x40000, 0x10);
    EXPECT_EQ(AG_Init(0x0314, nullptr), 1u);
    ASSERT_EQ(fake_host().boxes.size(), 1u);
    EXPECT_EQ(fake_host().boxes[0].text, "Error:Flash download error found! \r\n"
                                         "Image data outside flash: 0x00040000..0x0004000F");
}

// The second step would take the position beyond the total of 0x3000, so it is held there. abort()
// sends the same PROGRESS_END as end(), even when the job has already ended.
TEST_F(FlashCommandTest, ProgressRecordsForTheHost) {
    host_flash_progress.start(0x3000, "Program");
    host_flash_progress.step(0x1000);
    host_flash_progress.step(0x4000); // never past the total
    host_flash_progress.end();
    host_flash_progress.abort();
    const auto& p = fake_host().progress;
    // An ASSERT, because the lines below index the records.
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p[0].job, PROGRESS_START);
    EXPECT_EQ(p[0].low, 0);
    EXPECT_EQ(p[0].high, 0x3000);
    EXPECT_EQ(p[0].position, 0);
    EXPECT_EQ(fake_host().progress_labels[0], "Program");
    EXPECT_EQ(p[1].job, PROGRESS_STEP);
    EXPECT_EQ(p[1].position, 0x1000);
    EXPECT_EQ(p[2].position, 0x3000);
    EXPECT_EQ(p[3].job, PROGRESS_END);
    EXPECT_EQ(p[4].job, PROGRESS_END);
}

} // namespace
