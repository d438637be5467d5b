// DllUv3Cap end to end: a driver folder with the build tree's stamped
// configuration (our toolkit), project files naming the device, the host's
// option buffer in and out. The dialog is ended through the test hook.
#include "platform/fs.h"
#include "platform/library.h"
#include "probedrv/config/project_reader.h"
#include "probedrv/config/project_reader_testing.h"
#include "probedrv/engine/adapter.h"
#include "probedrv/engine/context.h"
#include "probedrv/base/errors.h"
#include "probedrv/host/export_guard.h"
#include "probedrv/host/setup_entry.h"
#include "probedrv/setup_ui/main_dialog.h"
#include "probedrv/setup_ui/setup_dialog.h"
#include "probedrv/setup_ui/setup_dialog_testing.h"
#include "setup_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

using namespace probedrv;

namespace {

constexpr const char* DEVICE = "LM3S6965";

// What the hook saw while the dialog was open.
struct dialog_visit {
    int calls = 0;
    int first_page = -1;
    int shown = -1;
    bool device_loaded = false;
    std::string device_name;
};

dialog_visit visit;
std::function<void(CMainDlg&)> on_dialog;

// Records the open dialog, lets the test act on it, then presses OK unless
// the action ended the dialog (on Windows an open dialog would wait for the
// user).
void dialog_hook(CMainDlg& dialog, void*) {
    ++visit.calls;
    visit.first_page = dialog.first_page();
    visit.shown = dialog.tabs().shown();
    visit.device_loaded = current_device() != nullptr;
    visit.device_name = current_settings().device_name;
    if (on_dialog) on_dialog(dialog);
    if (!dialog.ended()) dialog.on_ok();
}

std::string written_form(uint32_t clock, uint32_t reset, uint32_t run, uint32_t erase,
                         uint32_t cache, const std::vector<std::string>& algos) {
    std::string text =
        "tarvex_setcontext --link-name=\"Stellaris-ICDI-QX\" --link-clk=" + std::to_string(clock) +
        " --debug-port=0 --reset=" + std::to_string(reset) + " --ifrun=" + std::to_string(run) +
        " --erase=" + std::to_string(erase) + " --cache-code=" + std::to_string(cache);
    for (const std::string& a : algos)
        text += " --driver=\"" + a + "\"";
    return text;
}

// The host's option buffer: `size` bytes handed over, followed by guard
// bytes that must never change.
class HostBuffer {
  public:
    HostBuffer(size_t size, const std::string& text) : bytes_(size + GUARD, FILL), size_(size) {
        std::memcpy(bytes_.data(), text.c_str(), std::min(text.size() + 1, size));
    }
    char* data() { return bytes_.data(); }
    uint32_t size() const { return static_cast<uint32_t>(size_); }
    std::string text() const { return std::string(bytes_.data()); }
    bool same_as(const HostBuffer& other) const { return bytes_ == other.bytes_; }
    bool guard_intact() const {
        for (size_t i = size_; i < bytes_.size(); ++i)
            if (bytes_[i] != FILL) return false;
        return true;
    }

  private:
    static constexpr size_t GUARD = 64;
    static constexpr char FILL = '#';
    std::vector<char> bytes_;
    size_t size_;
};

class SetupEntry : public SetupTest {
  protected:
    void SetUp() override {
        SetupTest::SetUp();
        visit = dialog_visit{};
        on_dialog = nullptr;
        set_setup_dialog_hook(dialog_hook);
        driver_path_ = install_driver("driver");
        project_path_ = write_uvproj_project("proj", DEVICE);
        reset_errors();
    }
    void TearDown() override {
        set_setup_dialog_hook(nullptr);
        on_dialog = nullptr;
        SetupTest::TearDown();
    }

    // A driver folder holding the build tree's stamped global configuration,
    // which names the toolkit; returns the driver's path as the host gives it.
    // Where the toolkit's flash algorithms are not built (Windows builds), the
    // flash folder is a scratch one holding a stand-in of the device's default
    // algorithm.
    std::string install_driver(const std::string& folder) {
        std::string stamped =
            plat::join_path(plat::join_path(plat::program_dir(), "Tarvex"), "TarvexConfig.xml");
        std::ifstream in(stamped, std::ios::binary);
        std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(config.find("<TOOLKIT_CONFIG_DIR>"), std::string::npos) << stamped;
#ifdef TOOLKIT_FLMS_BUILT
        flash_dir_ = TOOLKIT_FLASH_BUILD_DIR;
#else
        flash_dir_ = scratch("flash");
        write_algo("flash/LM3S_256KB.FLM", lm3s_256k);
        const std::string open = "<TOOLKIT_FLASH_DIR>", close = "</TOOLKIT_FLASH_DIR>";
        size_t from = config.find(open), to = config.find(close);
        EXPECT_TRUE(from != std::string::npos && to != std::string::npos) << config;
        if (from != std::string::npos && to != std::string::npos)
            config.replace(from + open.size(), to - from - open.size(), flash_dir_);
#endif
        write_file(scratch(folder + "/Tarvex/TarvexConfig.xml"), config);
        return scratch(folder + "/probedrv.dll");
    }

    // Blinky.dep naming the active target, and Blinky.uvproj whose second
    // target is that one.
    std::string write_uvproj_project(const std::string& folder, const std::string& device) const {
        write_dep(folder);
        std::string target = "    <Target>\n      <TargetName>%s</TargetName>\n"
                             "      <TargetOption>\n        <TargetCommonOption>\n"
                             "          <Device>%d</Device>\n        </TargetCommonOption>\n"
                             "      </TargetOption>\n    </Target>\n";
        auto fill = [&](const std::string& name, const std::string& dev) {
            std::string t = target;
            t.replace(t.find("%s"), 2, name);
            t.replace(t.find("%d"), 2, dev);
            return t;
        };
        std::string path = scratch(folder + "/Blinky.uvproj");
        write_file(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project>\n  <Targets>\n" +
                             fill("Simulator", "LM3S811") + fill("LM3S6965 Board", device) +
                             "  </Targets>\n</Project>\n");
        return path;
    }

    // Blinky.dep and only the older text project file.
    std::string write_uv2_project(const std::string& folder, const std::string& device) const {
        write_dep(folder);
        std::string path = scratch(folder + "/Blinky.Uv2");
        write_file(path, "### uVision2 Project, (C) Keil Software\n"
                         "Target (LM3S6965 Board), 0x0004 // Tools: 'ARM-ADS'\n"
                         "Options 1,0,0  // Target 'LM3S6965 Board'\n Device (" +
                             device + ")\n Vendor (Luminary Micro)\n");
        return path;
    }

    uint32_t call(uint32_t code, HostBuffer& buffer) const {
        return call(code, buffer, driver_path_, project_path_);
    }
    static uint32_t call(uint32_t code, HostBuffer& buffer, const std::string& driver,
                         const std::string& project) {
        agdi_setup_rec record{};
        record.driver_path = driver.c_str();
        record.option_size = buffer.size();
        record.options = buffer.data();
        record.project_path = project.c_str();
        return DllUv3Cap(code, &record);
    }

    // The device's default flash algorithm.
    std::vector<std::string> device_algos() const {
        return {flash_dir_ + "/LM3S_256KB.FLM"};
    }

    std::string flash_dir_;
    std::string driver_path_;
    std::string project_path_;

  private:
    void write_dep(const std::string& folder) const {
        write_file(scratch(folder + "/Blinky.dep"),
                   "Dependencies for Project 'Blinky', Target 'LM3S6965 Board': (DO NOT MODIFY "
                   "!)\nF (.\\Startup.s)(0x4A5C1B2E)(--cpu Cortex-M3 -g)\n");
    }
};

TEST(SetupEntryCodes, QuestionsAndUnknownCodesDoNotReadTheRecord) {
    struct Case {
        uint32_t code;
        uint32_t result;
    };
    const Case cases[] = {{2, 7}, {100, 1}, {0, 0}, {3, 0}, {101, 0}, {111, 0}, {0xFFFFFFFF, 0}};
    reset_errors();
    for (const Case& c : cases) {
        // A setup would rebuild the settings and call the dialog.
        current_settings().clock_hz = 1234;
        EXPECT_EQ(DllUv3Cap(c.code, nullptr), c.result) << c.code;
        EXPECT_EQ(current_settings().clock_hz, 1234u) << c.code;
    }
    EXPECT_EQ(last_error(), 0);
}

TEST(SetupEntryCodes, SetupWithoutRecordRecordsTheFailure) {
    for (uint32_t code : {1u, 110u}) {
        reset_errors();
        EXPECT_EQ(DllUv3Cap(code, nullptr), 1u);
        EXPECT_EQ(last_error(), ERR_HOST_REQUEST_FAILED);
    }
    reset_errors();
}

// Both project formats give the device; its defaults fill an empty option
// string, and the device is unloaded once the text is written back.
TEST_F(SetupEntry, ProjectDeviceDefaultsReachTheHostBuffer) {
    struct Case {
        uint32_t code;
        bool uv2;
        int page;
    };
    const Case cases[] = {{1, false, SETUP_PAGE_DEBUG},
                          {110, false, SETUP_PAGE_FLASH_DOWNLOAD},
                          {1, true, SETUP_PAGE_DEBUG}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << (c.uv2 ? " .Uv2" : " .uvproj"));
        std::string folder = c.uv2 ? "uv2proj" : "proj";
        std::string project =
            c.uv2 ? write_uv2_project(folder, DEVICE) : write_uvproj_project(folder, DEVICE);
        reset_project_device();
        reset_errors();
        visit = dialog_visit{};
        HostBuffer buffer(2048, "");

        EXPECT_EQ(call(c.code, buffer, driver_path_, project), 1u);

        // Cortex-M3 parts reset through SYSRESETREQ by default.
        EXPECT_EQ(buffer.text(), written_form(500000, 2, 1, 1, 0, device_algos()));
        EXPECT_TRUE(buffer.guard_intact());
        EXPECT_EQ(visit.calls, 1);
        EXPECT_EQ(visit.first_page, c.page);
        EXPECT_EQ(visit.shown, c.page);
        EXPECT_TRUE(visit.device_loaded);
        EXPECT_EQ(visit.device_name, DEVICE);
        EXPECT_EQ(current_device(), nullptr);
        EXPECT_STREQ(driver_dir(), scratch("driver").c_str());
        EXPECT_EQ(last_error(), 0) << error_message();
    }
}

// The device is selected before the text is applied, so the text's reset
// kind and algorithms win; its other values come back as given.
TEST_F(SetupEntry, HostOptionsWinOverTheDeviceDefaults) {
    std::string algo = write_algo("my algos/LM3S 256.FLM", lm3s_256k);
    std::string in = "tarvex_setcontext --link-clk=1000000 --reset=1 --ifrun=0 --erase=2 -C 1 "
                     "--driver=\"" +
                     algo + "\"";
    for (uint32_t code : {1u, 110u}) {
        HostBuffer buffer(1024, in);
        reset_errors();
        EXPECT_EQ(call(code, buffer), 1u);
        EXPECT_EQ(buffer.text(), written_form(1000000, 1, 0, 2, 1, {algo})) << code;
        EXPECT_EQ(last_error(), 0) << error_message();
    }
}

TEST_F(SetupEntry, DialogOutcomeIsWhatTheHostGetsBack) {
    struct Case {
        const char* name;
        bool cancel;
        uint32_t clock;
        uint32_t reset;
        uint32_t cache;
    };
    // The dialog picks 2 MHz, HW RESET and no code caching, then ends.
    const Case cases[] = {{"OK", false, 2000000, 0, 1}, {"Cancel", true, 300000, 1, 0}};
    for (const Case& c : cases) {
        on_dialog = [&](CMainDlg& dialog) {
            dialog.debug_page().on_clock_changed(0);
            dialog.debug_page().on_reset_changed(0);
            dialog.debug_page().on_cache_clicked(false);
            if (c.cancel) dialog.on_cancel();
        };
        HostBuffer buffer(1024, "tarvex_setcontext --link-clk=300000 --reset=1");
        EXPECT_EQ(call(1, buffer), 1u) << c.name;
        EXPECT_EQ(buffer.text(), written_form(c.clock, c.reset, 1, 1, c.cache, device_algos()))
            << c.name;
    }
}

// Refused, not cut: a buffer one byte short of the text and its terminator
// keeps the host's text, even where the setup would have split it in place.
TEST_F(SetupEntry, BufferTooSmallForTheTextIsLeftAlone) {
    std::string algo = write_algo("algos/LM3S.FLM", lm3s_256k);
    std::string in = "tarvex_setcontext --driver=\"" + algo + "\"";
    const std::string out = written_form(500000, 2, 1, 1, 0, {algo});
    struct Case {
        size_t size;
        bool fits;
    };
    const Case cases[] = {{out.size() + 1, true}, {out.size(), false}, {in.size() + 1, false}};
    for (uint32_t code : {1u, 110u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "code " << code << " size " << c.size);
            HostBuffer buffer(c.size, in);
            const HostBuffer before = buffer;
            reset_errors();
            EXPECT_EQ(call(code, buffer), 1u);
            if (c.fits) {
                EXPECT_EQ(buffer.text(), out);
                EXPECT_EQ(last_error(), 0) << error_message();
            } else {
                EXPECT_TRUE(buffer.same_as(before)) << buffer.text();
                EXPECT_EQ(last_error(), ERR_HOST_REQUEST_FAILED);
            }
            EXPECT_TRUE(buffer.guard_intact());
            EXPECT_EQ(current_device(), nullptr);
        }
    }
}

// A text without its terminator inside the buffer is not applied (nothing is
// read past the buffer); the settings written back are the device's.
TEST_F(SetupEntry, UnterminatedHostTextIsNotApplied) {
    HostBuffer buffer(512, std::string(600, 'x'));
    EXPECT_EQ(call(1, buffer), 1u);
    EXPECT_EQ(buffer.text(), written_form(500000, 2, 1, 1, 0, device_algos()));
    EXPECT_TRUE(buffer.guard_intact());
}

// Nothing found: no configuration, no project, a bad option string. The
// dialog still opens, the defaults without a device go back, result 1.
TEST_F(SetupEntry, MissingPiecesLeaveDefaults) {
    std::string bare_driver = scratch("bare/probedrv.dll");
    std::filesystem::create_directories(scratch("bare"));
    HostBuffer buffer(1024, "not_an_option_string --reset=1");
    EXPECT_EQ(call(1, buffer, bare_driver, scratch("nowhere/Blinky.uvproj")), 1u);
    EXPECT_EQ(visit.calls, 1);
    EXPECT_FALSE(visit.device_loaded);
    EXPECT_EQ(buffer.text(), written_form(500000, 0, 1, 1, 0, {}));
    EXPECT_EQ(last_error(), ERR_GLOBAL_CONFIG);
}

TEST_F(SetupEntry, NeverLoadsTheAdapterLibrary) {
    // A library that leaves a marker file when anything loads it stands in
    // for the adapter library beside the driver.
    const std::string marker = LOAD_MARKER_PATH;
    const std::string stand_in = plat::join_path(
        scratch("driver"), adapter_library_file(*find_adapter(DEFAULT_ADAPTER_NAME)));
    std::filesystem::copy_file(LOAD_MARKER_PLUGIN, stand_in);
    std::filesystem::remove(marker);

    for (uint32_t code : {1u, 110u, 2u, 100u}) {
        HostBuffer buffer(1024, "tarvex_setcontext --link-name=\"Stellaris-ICDI-QX\"");
        call(code, buffer);
        EXPECT_FALSE(plat::file_exists(marker.c_str())) << code;
        EXPECT_EQ(bound_adapter().module, nullptr) << code;
    }

    // The marker works: loading the stand-in leaves it.
    plat::LibHandle lib = plat::load_library(stand_in.c_str());
    ASSERT_NE(lib, nullptr);
    plat::free_library(lib);
    EXPECT_TRUE(plat::file_exists(marker.c_str()));
    std::filesystem::remove(marker);
}

#if !defined(_WIN32)
// No exception reaches the host: one thrown while the dialog is open is
// recorded, the device is still unloaded and the host's buffer keeps its
// text. (On Windows a throw would leave the dialog's window behind.)
TEST_F(SetupEntry, ExceptionInsideTheSetupStaysInside) {
    on_dialog = [](CMainDlg&) { throw std::runtime_error("dialog failed"); };
    HostBuffer buffer(1024, "tarvex_setcontext --reset=1");
    const HostBuffer before = buffer;
    EXPECT_EQ(call(1, buffer), 1u);
    EXPECT_TRUE(buffer.same_as(before));
    EXPECT_EQ(last_error(), ERR_HOST_REQUEST_FAILED);
    EXPECT_EQ(current_device(), nullptr);
}
#endif

} // namespace
