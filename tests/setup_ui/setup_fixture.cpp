/*
 * Gives the setup page tests a known global state and the files they read. SetUp and TearDown
 * reset the driver state around each test, while the helpers write algorithm files, junk and a
 * configuration below the test's scratch folder. Nothing points the driver at that folder until
 * use_flash_dir runs.
 */
#include "setup_fixture.h"

#include "platform/fs.h"
#include "probedrv/config/global_config.h"
#include "probedrv/context/option_string.h"
#include "probedrv/engine/adapter.h"
#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"
#include "probedrv/base/errors.h"
#include "probedrv/flash/flash_device.h"
#include "tests/common/driver_state.h"
#include "tests/common/toolkit_files.h"
#include "tests/common/elf_builder.h"

#include <cstring>

using namespace probedrv;

void SetupTest::SetUp() {
    reset_driver_state();
    init_settings();
    reset_errors(); // no global configuration here (error 10)
}

void SetupTest::TearDown() {
    reset_driver_state();
}

std::string SetupTest::scratch(const std::string& relative) const {
    return root_.file(relative);
}

std::string SetupTest::write_algo(const std::string& relative, const algo_fixture& algo) const {
    flash_device dev;
    // Zeroing first keeps device_text terminated, as strncpy copies at most one byte less than its
    // size.
    std::memset(&dev, 0, sizeof dev);
    dev.version = 0x0101;
    std::strncpy(dev.device_text, algo.text, sizeof dev.device_text - 1);
    dev.device_type = algo.type;
    dev.device_address = algo.address;
    dev.device_size = algo.size;
    dev.page_size = 1024;
    dev.erased_value = 0xFF;
    dev.sectors[0] = {0x400, 0};
    // The end pair closes the sector table after its single entry.
    dev.sectors[1] = {FLASH_SECTOR_END, FLASH_SECTOR_END};
    std::vector<uint8_t> record(sizeof dev);
    std::memcpy(record.data(), &dev, sizeof dev);

    elf_fixture::layout l;
    l.sections.push_back({"PrgCode", {0x70, 0x47}, 0});
    l.sections.push_back({"DevDscr", record, 4});
    std::vector<uint8_t> bytes = elf_fixture::build(l).bytes;
    std::string path = scratch(relative);
    // Building the string from a range keeps the zero bytes of the binary image.
    write_file(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

std::string SetupTest::write_junk(const std::string& relative) const {
    std::string path = scratch(relative);
    write_file(path, "not an algorithm");
    return path;
}

void SetupTest::use_flash_dir(const std::string& dir) const {
    std::string driver = scratch("driver");
    write_file(plat::join_path(plat::join_path(driver, "Tarvex"), "TarvexConfig.xml"),
               global_config_xml(scratch("kit"), scratch("kit"), dir));
    // The driver folder must be set before loading, which finds the configuration written above
    // through it. A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_EQ(set_driver_dir(plat::join_path(driver, "probedrv.dll").c_str()), 1);
    ASSERT_EQ(load_global_config(), 1);
    ASSERT_STREQ(toolkit().TOOLKIT_FLASH_DIR, dir.c_str());
}

std::string SetupTest::option_string() const {
    char text[4096];
    if (!format_option_string(text, sizeof text)) return "<does not fit>";
    return text;
}
