// A configuration file stamped by cfgstamp, read back by the driver.
#include "tools/cfgstamp/cfgstamp.h"

#include "platform/fs.h"
#include "probedrv/config/global_config.h"
#include "probedrv/engine/adapter.h"
#include "tests/common/driver_state.h"
#include "tests/tools/tool_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace probedrv;

using tooltest::Args;
using tooltest::TempDir;

namespace {

// All three elements are present with a placeholder text, since cfgstamp refuses a file that lacks
// an element it is asked to write.
const char* const SHIPPED = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<GlobalConfig>\n"
                            "    <TOOLKIT_DIR>notset</TOOLKIT_DIR>\n"
                            "    <TOOLKIT_CONFIG_DIR>notset</TOOLKIT_CONFIG_DIR>\n"
                            "    <TOOLKIT_FLASH_DIR>notset</TOOLKIT_FLASH_DIR>\n"
                            "</GlobalConfig>\n";

// Gives the driver a directory of its own in a temporary folder, so stamping never touches the
// build tree's configuration.
class StampedConfig : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_driver_state();
        std::filesystem::create_directories(dir_.path() / "Tarvex");
        // Has to come before the file is written, because global_config_path() depends on the
        // driver's directory.
        ASSERT_EQ(set_driver_dir(dir_.file("probedrv.dll").c_str()), 1);
        tooltest::write_file(global_config_path(), SHIPPED);
    }
    void TearDown() override { reset_driver_state(); }

    // Adds the target file to the given options and expects status 0. The tool's output becomes
    // the failure message.
    void stamp(std::vector<std::string> dirs) {
        std::vector<std::string> args = {"-g", global_config_path()};
        args.insert(args.end(), dirs.begin(), dirs.end());
        Args a(args);
        std::ostringstream out;
        EXPECT_EQ(run_cfgstamp(a.argc(), a.argv(), out), 0) << out.str();
    }

    // A folder that exists: cfgstamp writes no other.
    std::string folder(const std::string& name) {
        std::filesystem::create_directories(dir_.path() / name);
        return dir_.file(name);
    }

    TempDir dir_{"cfgstamp_driver_test"};
};

TEST_F(StampedConfig, DriverReadsTheStampedDirectories) {
    EXPECT_EQ(load_global_config(), 0); // as shipped: "notset"

#if defined(_WIN32)
    // Windows does not allow < or > in file names, so only the ampersand is tried there.
    const std::string kit_name = "R&D kit";
#else
    const std::string kit_name = "R&D <kit>";
#endif
    // The kit folder is made first and the other two inside it, so all three paths carry the
    // characters that XML must escape.
    const std::string kit = folder(kit_name), config = folder(kit_name + "/config"),
                      flash = folder(kit_name + "/flash");
    stamp({"-k", kit, "-c", config, "-f", flash});
    ASSERT_EQ(load_global_config(), 1);
    EXPECT_STREQ(toolkit().TOOLKIT_DIR, kit.c_str());
    EXPECT_EQ(toolkit().TOOLKIT_CONFIG_DIR, config);
    EXPECT_EQ(toolkit().TOOLKIT_FLASH_DIR, flash);

    // Stamped again: only the folder given changes.
    const std::string moved = folder("moved config");
    // This time -c replaces a real path and not the placeholder, and the two settings left out
    // must keep their earlier values.
    stamp({"-c", moved});
    ASSERT_EQ(load_global_config(), 1);
    EXPECT_STREQ(toolkit().TOOLKIT_DIR, kit.c_str());
    EXPECT_EQ(toolkit().TOOLKIT_CONFIG_DIR, moved);
    EXPECT_EQ(toolkit().TOOLKIT_FLASH_DIR, flash);
}

} // namespace
