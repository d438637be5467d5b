/*
 * Stages both sides of an end-to-end run: an installation written to a temporary folder, and a
 * host that drives the linked-in driver through EnumUvARM7 and AG_Init. Driver callbacks carry no
 * pointer to a host object, so they find the live host through one file-level pointer that its
 * constructor sets and its destructor clears. Register view, commands and message boxes that come
 * back are stored in that host's fields, where tests read them. A test lays out its files first
 * and then connects.
 */
#include "e2e_fixture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/fs.h"
#include "platform/msgbox_testing.h"
#include "probedrv/host/agdi_exports.h"
#include "tests/common/driver_state.h"
#include "tests/common/toolkit_files.h"

namespace e2e {

namespace fs = std::filesystem;

namespace {

// Holds one host at a time: a second one would take over the callbacks, and the first destructor
// to run would clear the pointer for both.
Host* g_host = nullptr;

uintptr_t host_callback(uint32_t code, void* arg) {
    if (!g_host) return 0;
    switch (code) {
    case HOST_CB_TARGET_INFO:
        // The driver gets the address of the field itself, so a test may fill in info before
        // connecting.
        return reinterpret_cast<uintptr_t>(&g_host->info);
    case HOST_CB_REGVIEW:
        g_host->regview = static_cast<const agdi_regview_desc*>(arg);
        return 0;
    case HOST_CB_COMMAND:
        // Copies the text, so the entry does not depend on the driver's buffer afterwards.
        g_host->commands.emplace_back(static_cast<const char*>(arg));
        return 0;
    default:
        return 0;
    }
}

void capture(const char* caption, const char* text, plat::BoxIcon icon) {
    if (g_host) g_host->boxes.push_back({caption, text, icon});
}

} // namespace

// dir_ is read from tmp_, which works because tmp_ is declared first in the class.
DriverDir::DriverDir(const std::string& name) : tmp_(name), dir_(tmp_.path().string()) {}

std::string DriverDir::driver_path() const {
    return tmp_.file(plat::shared_library_name("probedrv"));
}

void DriverDir::write_config(const std::string& toolkit, const std::string& config_dir,
                             const std::string& flash_dir) {
    write_file(plat::join_path(plat::join_path(dir_, "Tarvex"), "TarvexConfig.xml"),
               global_config_xml(toolkit, config_dir, flash_dir));
}

void DriverDir::write_toolkit_device(const std::string& device, const std::string& arch) {
    const std::string toolkit = plat::join_path(dir_, "toolkit");
    const std::string config = plat::join_path(toolkit, "config");
    const std::string flash = plat::join_path(toolkit, "flash");
    // Creates the toolkit folder on the way; the flash folder stays empty, so the device has no
    // algorithm file there.
    fs::create_directories(flash);
    write_config(toolkit, config, flash);
    const std::string debug_file = plat::join_path(plat::join_path(config, "debug"), arch + ".xml");
    write_file(
        debug_file,
        "<?xml version=\"1.0\"?>\n<Debugger>\n  <Debug>\n    <Arch>" + arch +
            "</Arch>\n    <SWD support=\"true\">\n      <ExpectedID>0x0BB11477</ExpectedID>\n"
            "    </SWD>\n    <JTAG support=\"false\"/>\n    <Reset>\n"
            "      <HwReset support=\"true\"/>\n"
            "      <SoftSysReset support=\"true\" select=\"true\"/>\n"
            "      <SoftVectReset support=\"false\"/>\n    </Reset>\n"
            "    <SystemResetClkFreq>8000000</SystemResetClkFreq>\n  </Debug>\n</Debugger>\n");
    const std::string devices = plat::join_path(plat::join_path(config, "devices"), "Test");
    write_file(
        plat::join_path(devices, device + ".xml"),
        "<?xml version=\"1.0\"?>\n<Device>\n  <Name>" + device +
            "</Name>\n  <Vendor>Test</Vendor>\n  <Family>Test</Family>\n"
            "  <DebugSetting>$TOOLKIT_CONFIG_DIR$" +
            std::string(1, plat::PATH_SEP) + "debug" + std::string(1, plat::PATH_SEP) + arch +
            ".xml</DebugSetting>\n"
            "  <Flash>\n    <Block name=\"IROM1\" addr=\"0x0\" size=\"0x8000\" read=\"true\" "
            "write=\"false\" execute=\"true\"/>\n  </Flash>\n"
            "  <Ram>\n    <Block name=\"IRAM1\" addr=\"0x20000000\" size=\"0x1000\" read=\"true\" "
            "write=\"true\" execute=\"true\"/>\n  </Ram>\n</Device>\n");
}

Host::Host() {
    // Clears what an earlier test left in the driver's globals before this host starts listening.
    reset_driver_state();
    g_host = this;
    plat::set_message_box_hook(capture);
}

Host::~Host() {
    // Runs while the pointer and the hook are still set, so whatever the driver reports while
    // unloading still reaches this object.
    end();
    plat::set_message_box_hook(nullptr);
    g_host = nullptr;
    reset_driver_state();
}

uint32_t Host::connect(const std::string& driver_path, const std::string& device,
                       const std::string& options) {
    auto rec = std::make_unique<agdi_connect_rec>();
    std::memset(rec.get(), 0, sizeof *rec);
    // Copying one byte less than the field into a zeroed record keeps the terminator, unlike the
    // options below.
    std::strncpy(rec->driver_path, driver_path.c_str(), sizeof rec->driver_path - 1);
    // A text as long as the field fills it without a terminator.
    std::memcpy(rec->options, options.data(), std::min(options.size(), sizeof rec->options));
    std::strncpy(rec->device_name, device.c_str(), sizeof rec->device_name - 1);
    // Refused paths and option strings must answer 7 here too; their failure shows in the result
    // of AG_Init 0x0100.
    EXPECT_EQ(EnumUvARM7(rec.get(), 2), 7u);
    AG_Init(0x030E, nullptr);
    AG_Init(0x030F, &pc);
    AG_Init(0x0312, reinterpret_cast<void*>(&host_callback));
    return AG_Init(0x0100, nullptr);
}

void Host::end() {
    // The destructor calls this as well, so a test that ends the session itself sends 0x040C
    // twice.
    AG_Init(0x040C, nullptr);
}

} // namespace e2e
