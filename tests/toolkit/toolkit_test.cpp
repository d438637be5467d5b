// The toolkit as the driver finds it from the build tree: the stamped global
// configuration beside the test programs, every device file and its debug
// settings, and (where the flash algorithms are built) each device's default
// algorithm describing exactly the device's flash and fitting its RAM.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "probedrv/config/device_db.h"
#include "probedrv/config/global_config.h"
#include "probedrv/engine/adapter.h"
#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"
#include "probedrv/base/errors.h"
#include "probedrv/flash/flash_device.h"
#include "probedrv/flash/flash_loader.h"
#include "tests/common/driver_state.h"

using namespace probedrv;

namespace {

// Driver state is shared by the whole process, so it is reset both before and after a test, and
// neither a preceding nor a following test sees a loaded device. A failed ASSERT in SetUp makes
// GoogleTest skip the test body but still run TearDown, so the bodies can rely on a loaded
// configuration.
class Toolkit : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_driver_state();
        // The test programs sit where the driver does: <build>/bin.
        ASSERT_EQ(set_driver_dir(plat::join_path(plat::program_dir(), "probedrv").c_str()), 1);
        // Must follow set_driver_dir, since the configuration path depends on the driver's
        // directory. The path is printed on failure to show which file was tried.
        ASSERT_EQ(load_global_config(), 1) << global_config_path();
    }
    void TearDown() override { reset_driver_state(); }
    // Valid only once SetUp has loaded the configuration, because the folder is read from
    // toolkit() at the call.
    static std::string devices_dir() {
        return plat::join_path(toolkit().TOOLKIT_CONFIG_DIR, "devices");
    }
};

// Walks the tree depth first and appends to names without clearing it. Subfolder names are dropped
// from the result, because load_device_desc takes a bare device name: a file LM3S811.xml in any
// subfolder yields "LM3S811".
void collect_device_names(const std::string& dir, std::vector<std::string>& names) {
    for (const plat::DirEntry& e : plat::list_dir(dir, "*")) {
        if (e.is_dir) {
            collect_device_names(plat::join_path(dir, e.name), names);
        } else if (e.name.size() > 4 && e.name.compare(e.name.size() - 4, 4, ".xml") == 0) {
            // The size test ahead of this keeps size() - 4 from wrapping round on short names, and
            // leaves out a file called just ".xml", which would give an empty device name.
            names.push_back(e.name.substr(0, e.name.size() - 4));
        }
    }
}

TEST_F(Toolkit, BuildTreeConfigurationNamesTheToolkit) {
    EXPECT_TRUE(plat::dir_exists(toolkit().TOOLKIT_DIR)) << toolkit().TOOLKIT_DIR;
    EXPECT_TRUE(plat::dir_exists(devices_dir().c_str())) << devices_dir();
#ifdef TOOLKIT_FLMS_BUILT
    // The flash folder is expected to exist only in builds that make the algorithms, so a build
    // without them skips this check.
    EXPECT_TRUE(plat::dir_exists(toolkit().TOOLKIT_FLASH_DIR)) << toolkit().TOOLKIT_FLASH_DIR;
#endif
}

// Expected values for one device, written here independently of the device files. Sizes are in
// bytes and must agree with the algorithm's name: 0x10000 is 64 KB, hence LM3S_64KB.FLM.
struct device_case {
    const char* name;
    const char* arch;
    uint32_t swd_id;
    uint32_t reset_clock_hz;
    uint32_t flash_size;
    uint32_t ram_size;
    // File name alone; the tests add the flash folder or search for this name within the full
    // path.
    const char* loader;
};

// Drives the two tests that compare exact values, and its length is the least number of device
// files EveryDeviceFileLoads accepts. A row added here needs its device file in the tree as well.
const device_case DEVICES[] = {
    {"LM3S811", "Cortex-M3", 0x1BA01477, 12000000, 0x10000, 0x2000, "LM3S_64KB.FLM"},
    {"LM3S6965", "Cortex-M3", 0x1BA01477, 12000000, 0x40000, 0x10000, "LM3S_256KB.FLM"},
    {"LM3S8962", "Cortex-M3", 0x1BA01477, 12000000, 0x40000, 0x10000, "LM3S_256KB.FLM"},
    {"LM3S9B92", "Cortex-M3", 0x1BA01477, 12000000, 0x40000, 0x18000, "LM3S_256KB.FLM"},
    {"LM4F120H5QR", "Cortex-M4", 0x2BA01477, 16000000, 0x40000, 0x8000, "TM4C123_256KB.FLM"},
    {"TM4C123GH6PM", "Cortex-M4", 0x2BA01477, 16000000, 0x40000, 0x8000, "TM4C123_256KB.FLM"},
    {"TM4C1294NCPDT", "Cortex-M4", 0x2BA01477, 16000000, 0x100000, 0x40000,
     "TM4C129_1024KB.FLM"},
};

TEST_F(Toolkit, DevicesFromTheDatasheets) {
    for (const device_case& c : DEVICES) {
        SCOPED_TRACE(c.name);
        // An ASSERT leaves the whole test, not just this round, so the devices after a failing one
        // are not tried. TearDown then clears the device left loaded.
        ASSERT_EQ(load_device_desc(c.name), 1) << last_error();
        const device_desc& d = *loaded_device();
        EXPECT_STREQ(d.name, c.name);
        EXPECT_STREQ(d.vendor, "Texas Instruments");

        ASSERT_NE(d.debug, nullptr);
        const debug_desc& dbg = *d.debug;
        EXPECT_STREQ(dbg.arch_name, c.arch);
        ASSERT_EQ(dbg.swd->support, 1u);
        // The count is asserted before the first entry is read, so a device file without an ID
        // fails here and does not lead to a read of a missing entry. The TAP checks below follow
        // the same pattern.
        ASSERT_EQ(dbg.swd->expected_id_count, 1);
        EXPECT_EQ(dbg.swd->expected_ids[0], c.swd_id);
        ASSERT_EQ(dbg.jtag->support, 1u);
        ASSERT_EQ(dbg.jtag->tap_count, 1u);
        const tap_desc& tap = dbg.jtag->taps[0];
        EXPECT_EQ(tap.ir_length, 4u);
        // 0xE is binary 1110, which just fits the four-bit instruction register checked above.
        EXPECT_EQ(tap.ir_idcode, 0xEu);
        ASSERT_EQ(tap.expected_id_count, 1);
        // The JTAG ID is the same for all the devices and differs from the SWD ID, which depends
        // on the core in the table.
        EXPECT_EQ(tap.expected_ids[0], 0x4BA00477u);
        EXPECT_EQ(dbg.jtag->selected_tap, 0u);
        EXPECT_EQ(dbg.default_reset_type, RESET_SYSTEM);
        // With flags of 0 or 1, a sum of 3 means that all three reset types are supported.
        EXPECT_EQ(dbg.hw_reset_supported + dbg.sys_reset_supported + dbg.vect_reset_supported, 3u);
        EXPECT_EQ(dbg.reset_clock_hz, c.reset_clock_hz);

        ASSERT_EQ(d.flash_block_count, 1u);
        EXPECT_EQ(d.flash_blocks[0].start, 0u);
        EXPECT_EQ(d.flash_blocks[0].size, c.flash_size);
        // Compared for equality, so a stray MEM_WRITE on flash fails as surely as a missing
        // MEM_EXEC.
        EXPECT_EQ(d.flash_blocks[0].attributes, MEM_READ | MEM_EXEC);
        ASSERT_EQ(d.ram_block_count, 1u);
        EXPECT_EQ(d.ram_blocks[0].start, 0x20000000u);
        EXPECT_EQ(d.ram_blocks[0].size, c.ram_size);
        EXPECT_EQ(d.ram_blocks[0].attributes, MEM_READ | MEM_WRITE | MEM_EXEC);

        // The SRAM's bit-band alias, the peripherals (with theirs) and the
        // private peripheral bus: live, readable and writable.
        ASSERT_EQ(d.extra_block_count, 3u);
        // On Cortex-M the alias gives each bit of the first 1 MB of SRAM a 32-bit word, so it
        // spans 32 MB: 0x22000000 up to 0x24000000.
        EXPECT_EQ(d.extra_blocks[0].start, 0x22000000u);
        EXPECT_EQ(d.extra_blocks[0].size, 0x02000000u);
        // Runs from 0x40000000 up to 0x60000000, which takes in the peripherals' own bit-band
        // alias at 0x42000000.
        EXPECT_EQ(d.extra_blocks[1].start, 0x40000000u);
        EXPECT_EQ(d.extra_blocks[1].size, 0x20000000u);
        EXPECT_EQ(d.extra_blocks[2].start, 0xE0000000u);
        EXPECT_EQ(d.extra_blocks[2].size, 0x00100000u);
        for (uint32_t i = 0; i < d.extra_block_count; ++i)
            EXPECT_EQ(d.extra_blocks[i].attributes, MEM_READ | MEM_WRITE);

        ASSERT_EQ(d.loader_count, 1u);
        // The path is compared as text, so the separator before the file name must be a forward
        // slash on Windows too.
        EXPECT_EQ(std::string(d.loader_paths[0]),
                  std::string(toolkit().TOOLKIT_FLASH_DIR) + "/" + c.loader);
        // Released in each round, so that the next device starts with none loaded.
        free_device_desc();
    }
    // Catches an error recorded by a call whose own result was not checked.
    EXPECT_EQ(last_error(), ERR_OK);
}

// Every device file of the tree loads, and its default algorithm covers
// exactly the device's flash and fits, page buffer and stack included, into
// the first RAM block, where the loader places it.
TEST_F(Toolkit, EveryDeviceFileLoads) {
    std::vector<std::string> names;
    collect_device_names(devices_dir(), names);
    // A lower bound, so device files can be added without touching this test. It also keeps an
    // empty or misplaced folder from passing with no rounds run.
    ASSERT_GE(names.size(), std::size(DEVICES));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ASSERT_EQ(load_device_desc(name.c_str()), 1) << last_error();
        const device_desc& d = *loaded_device();
        // The name inside the file must match the file's own name, letter case included.
        EXPECT_STREQ(d.name, name.c_str());
        ASSERT_NE(d.debug, nullptr);
        EXPECT_NE(d.debug->arch_name, nullptr);
        ASSERT_GE(d.flash_block_count, 1u);
        ASSERT_GE(d.ram_block_count, 1u);
        ASSERT_GE(d.loader_count, 1u);
#ifdef TOOLKIT_FLMS_BUILT
        // Loader i is checked against flash block i, so a device file must list its algorithms in
        // the same order as its flash blocks.
        for (uint32_t i = 0; i < d.loader_count; ++i) {
            flash_device algo{};
            ASSERT_EQ(flash_read_description(&algo, d.loader_paths[i]), 1) << d.loader_paths[i];
            EXPECT_EQ(algo.device_address, d.flash_blocks[i].start);
            EXPECT_EQ(algo.device_size, d.flash_blocks[i].size);
            algo_footprint footprint{};
            // Success is a null return here, unlike the 1 returned by the calls around it.
            ASSERT_EQ(algo_read_footprint(d.loader_paths[i], footprint), nullptr);
            // Equality passes: an algorithm may use the first RAM block to its last byte.
            EXPECT_LE(footprint.ram_needed, d.ram_blocks[0].size) << d.loader_paths[i];
        }
#endif
        free_device_desc();
    }
    EXPECT_EQ(last_error(), ERR_OK);
}

TEST_F(Toolkit, DeviceNamesAreFoundWithoutRegardToCase) {
    EXPECT_EQ(load_device_desc("tm4c123gh6pm"), 1);
    ASSERT_NE(loaded_device()->name, nullptr);
    // The name reported is in upper case although the request was in lower case, so code comparing
    // names must not expect its own spelling back.
    EXPECT_STREQ(loaded_device()->name, "TM4C123GH6PM");
}

#ifdef TOOLKIT_FLMS_BUILT
// The way a debug session starts: the device selected by name, its default
// algorithms taken into the download list (which checks each description).
TEST_F(Toolkit, SelectedDeviceTakesItsDefaultAlgorithm) {
    for (const device_case& c : DEVICES) {
        SCOPED_TRACE(c.name);
        // Settings are initialised before each selection; the count of 1 below fails if an
        // algorithm of the preceding device is still listed.
        init_settings();
        ASSERT_EQ(select_device(c.name), 1);
        ASSERT_EQ(add_default_algos(), 1);
        ASSERT_EQ(flash_algo_count(), 1u);
        // Looks for the file name anywhere in the path, so this test does not depend on the
        // folder.
        EXPECT_NE(std::strstr(current_download().algo_path[0], c.loader), nullptr);
        // 0x400FD000 lies in the peripheral block and 0xE000EDF0 in the private peripheral bus
        // block. MEM_EXTRA is not among the attributes of the loaded description; it shows up once
        // the device is selected and the memory map is asked.
        EXPECT_EQ(mem_attributes(0x400FD000), MEM_READ | MEM_WRITE | MEM_EXTRA);
        EXPECT_EQ(mem_attributes(0xE000EDF0), MEM_READ | MEM_WRITE | MEM_EXTRA);
        unload_device();
    }
    EXPECT_EQ(last_error(), ERR_OK);
}
#endif

} // namespace
