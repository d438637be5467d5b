// The connect entry and the host's initialisation, with device files read
// from a toolkit laid out in a temporary driver directory.
#include <cstring>
#include <memory>

#include "e2e_fixture.h"
#include "platform/fs.h"
#include "probedrv/engine/adapter.h"
#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"
#include "probedrv/base/errors.h"
#include "probedrv/context/registry.h"
#include "probedrv/engine/cmdset.h"
#include "probedrv/host/regview.h"
#include "probedrv/flash/flash_device.h"
#include "probedrv/host/agdi_exports.h"
#include "tests/common/elf_builder.h"

using namespace probedrv;

namespace {

using e2e::DriverDir;
using e2e::Host;

TEST(Connect, OnlyCode2Connects) {
    DriverDir dir("e2e_connect_code");
    dir.write_toolkit_device("CM0TEST", "Cortex-M0");
    Host host;
    auto rec = std::make_unique<agdi_connect_rec>();
    std::memset(rec.get(), 0, sizeof *rec);
    std::strcpy(rec->driver_path, dir.driver_path().c_str());
    std::strcpy(rec->device_name, "CM0TEST");
    for (uint32_t code : {0u, 1u, 3u})
        EXPECT_EQ(EnumUvARM7(rec.get(), code), 0u);
    EXPECT_EQ(current_device(), nullptr);
    EXPECT_STREQ(driver_dir(), "");
    EXPECT_EQ(EnumUvARM7(nullptr, 2), 7u);
}

TEST(Connect, ArchitectureWithoutCoreShowsTheErrorBoxAtInit) {
    DriverDir dir("e2e_connect_m0");
    dir.write_toolkit_device("CM0TEST", "Cortex-M0");
    Host host;
    EXPECT_EQ(host.connect(dir.driver_path(), "CM0TEST"), 1u);
    ASSERT_NE(current_device(), nullptr);
    EXPECT_EQ(current_core(), nullptr);
    EXPECT_NE(current_regview(), nullptr);
    EXPECT_EQ(current_regview(), find_regview("Cortex-M0"));
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].caption, "Tarvex-MDK-Driver");
    EXPECT_EQ(host.boxes[0].text, "Error:Unknown error!");
    EXPECT_EQ(host.boxes[0].icon, plat::BoxIcon::Warning);
    EXPECT_EQ(host.regview, nullptr);
    EXPECT_EQ(AG_Init(0x0201, nullptr), 0u);
    // End of debugging without a core unloads the device and answers 1.
    EXPECT_EQ(AG_Init(0x040C, nullptr), 1u);
    EXPECT_EQ(current_device(), nullptr);
}

TEST(Connect, UnknownDeviceReportsTheLoadingError) {
    DriverDir dir("e2e_connect_unknown");
    dir.write_toolkit_device("CM0TEST", "Cortex-M0");
    Host host;
    EXPECT_EQ(host.connect(dir.driver_path(), "NOSUCHCHIP"), 1u);
    EXPECT_EQ(current_core(), nullptr);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, std::string("Error:\nInfo:") + error_message_for(last_error()));
    EXPECT_NE(last_error(), 0);
}

TEST(Connect, MissingConfigurationIsReportedAtInit) {
    DriverDir dir("e2e_connect_noconfig");
    Host host;
    EXPECT_EQ(host.connect(dir.driver_path(), "CM0TEST"), 1u);
    EXPECT_EQ(last_error(), ERR_GLOBAL_CONFIG);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Error:\nInfo:Load global config xml failed or had bad setting");
}

// What the driver's own set-up writes (ten algorithm paths of 259
// characters) is accepted; a text that does not end inside the host's
// record is refused with its reason.
TEST(Connect, OptionStringsAsLongAsTheSetupWritesAreAccepted) {
    DriverDir dir("e2e_connect_long");
    dir.write_toolkit_device("CM0TEST", "Cortex-M0");
    Host host;
    std::string options = "tarvex_setcontext --link-clk=1000000";
    for (int i = 0; i < 10; ++i)
        options += " --driver=\"" + std::string(259, 'a' + i) + "\"";
    EXPECT_EQ(host.connect(dir.driver_path(), "CM0TEST", options), 1u);
    EXPECT_NE(current_device(), nullptr);
    EXPECT_EQ(current_settings().clock_hz, 1000000u);
}

TEST(Connect, OptionStringThatDoesNotEndInItsFieldIsRefusedWithItsReason) {
    DriverDir dir("e2e_connect_unterminated");
    dir.write_toolkit_device("CM0TEST", "Cortex-M0");
    Host host;
    std::string options = "tarvex_setcontext --link-clk=1000000";
    options.append(sizeof(agdi_connect_rec::options) - options.size(), ' ');
    EXPECT_EQ(host.connect(dir.driver_path(), "CM0TEST", options), 1u);
    // Nothing was selected: the refused text stopped the connect.
    EXPECT_EQ(current_device(), nullptr);
    EXPECT_EQ(current_settings().clock_hz, 500000u);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Error:\nInfo:Option string too long");
}

TEST(Connect, OptionStringIsAppliedBeforeTheDevice) {
    DriverDir dir("e2e_connect_options");
    dir.write_toolkit_device("CM0TEST", "Cortex-M0");
    Host host;
    host.connect(dir.driver_path(), "CM0TEST",
                 "tarvex_setcontext --link-clk=2000000 --ifrun=0 --erase=2");
    EXPECT_EQ(current_settings().clock_hz, 2000000u);
    EXPECT_EQ(current_download().run_on_exit, 0u);
    EXPECT_EQ(current_download().erase_mode, 2u);
    EXPECT_STREQ(current_settings().device_name, "CM0TEST");
    EXPECT_STREQ(driver_dir(), dir.dir().c_str());
}

// Selecting the device sets its reset kind and default algorithms; what the
// option string names was chosen by the user and must outlast that.
TEST(Connect, OptionStringWinsOverTheDeviceDefaults) {
    DriverDir dir("e2e_connect_option_algo");
    dir.write_toolkit_device("CM0TEST", "Cortex-M0");
    flash_device d;
    std::memset(&d, 0xFF, sizeof d);
    d.device_address = 0;
    d.device_size = 0x8000;
    d.page_size = 0x400;
    std::vector<uint8_t> dscr(sizeof d);
    std::memcpy(dscr.data(), &d, sizeof d);
    elf_fixture::layout l;
    l.sections.push_back({"DevDscr", dscr, 0});
    const std::string algo = plat::join_path(dir.dir(), "Mine.FLM");
    const std::vector<uint8_t> file = elf_fixture::build(l).bytes;
    ASSERT_TRUE(e2e::write_file(algo, std::string(file.begin(), file.end())));
    Host host;
    host.connect(dir.driver_path(), "CM0TEST",
                 "tarvex_setcontext --reset=0 --driver=\"" + algo + "\"");
    EXPECT_EQ(current_settings().reset_type, 0u); // the device file selects 2
    EXPECT_EQ(flash_algo_count(), 1u);
    EXPECT_STREQ(current_download().algo_path[0], algo.c_str());
}

// A host path without a folder would load the adapter library from the
// current directory, which any folder the user opens can plant one in.
TEST(Connect, DriverPathWithoutAFolderIsRefused) {
    DriverDir dir("e2e_connect_nofolder");
    dir.write_toolkit_device("CM0TEST", "Cortex-M0");
    Host host;
    EXPECT_EQ(host.connect("probedrv.dll", "CM0TEST"), 1u);
    EXPECT_EQ(current_device(), nullptr);
    EXPECT_STREQ(driver_dir(), "");
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Error:\nInfo:Adapter not found");
}

} // namespace
