// fwflip against a simulated DFU library: messages, exit codes and the calls
// made into the library.
#include "tools/fwflip/device_info.h"
#include "tools/fwflip/fwflip.h"

#include "platform/fs.h"
#include "platform/library.h"
#include "tests/tools/sim_dfu.h"
#include "tests/tools/tool_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>

using tooltest::Args;
using tooltest::TempDir;

namespace {

// Printed even with --quiet once the library is loaded; failures to load the library come before
// it.
const std::string BANNER = "\nStellaris ICDI Device Firmware Switch\n";
// Compared character by character, including the blanks before line ends.
const std::string HELP = "This application may be used to switch Stellaris ICDI images \n"
                         "between a Texas Instruments original firmware and Tarvex rewrite \n"
                         "firmware.\n\n"
                         "Supported parameters are:\n\n"
                         "-t --target - Target format. can be \"ti\" or \"tarvex\" \n"
                         "-h --help   - Show this help.\n"
                         "Examples:\n\n"
                         "   fwflip --target=tarvex \n"
                         "Switch the stellaris icdi into tarvex format.\n\n"
                         "   fwflip --target=ti \n"
                         "Switch the stellaris icdi into ti original format.\n\n";
const std::string SCANNING = "Scanning USB buses for supported DFU devices...\n\n";
const std::string PRESS_KEY = "\nPress any key to exit...\n";
const std::string TO_TARVEX = "Switching Stellaris ICDI into Tarvex format...\n";
const std::string TO_TI = "Switching Stellaris ICDI into TI format....\n";
const std::string IN_DFU = "Device is already in DFU mode.\n";
// Expected when the library accepts the image and also finds the prefix. The image then goes out
// unchanged through the ordinary download call, whereas AS_BINARY below goes with the binary
// download, which takes an address.
const std::string WITH_PREFIX = "Image contains valid DFU suffix and Stellaris prefix.\n"
                                "Downloading image to flash.... ";
const std::string AS_BINARY = "Image is not fully DFU-wrapped. Downloading as binary\n"
                              "Downloading image to flash.... ";
// Appears even when the library reports a failed download; the error line then follows it.
const std::string COMPLETED = "Completed.\n";

// The printout of a device as the simulated library describes it.
std::string device_block(const char* vid_pid, const char* attributes_yes_no) {
    // Covers a device in runtime mode only. The names and the transfer size are those the
    // simulated library gives, so they must change together with it.
    return std::string("\n<<<< Device 0 >>>>\n\n") + vid_pid +
           "Device Name:   Stellaris ICDI\n"
           "Manufacturer:  Texas Instruments\n"
           "DFU Interface: DFU Interface\n"
           "Serial Num:    0E10A2B3\n"
           "Max Transfer:  1024 bytes\n"
           "Mode:          Runtime\n"
           "Attributes:\n" +
           attributes_yes_no;
}

const char* DEFAULT_ATTRIBUTES = "   Will Detach:       Yes\n"
                                 "   Manifest Tolerant: Yes\n"
                                 "   Upload Capable:    No\n"
                                 "   Download Capable:  Yes\n";
// Includes the line about switching, so it fits only runs that go on to DFU mode and not those
// where the probe already has the wanted firmware.
const std::string TI_DEVICE = device_block("VID: 0x1cbe    PID: 0x00fe\n", DEFAULT_ATTRIBUTES) +
                              "Switching device into DFU mode.\n";
const std::string TARVEX_DEVICE = device_block("VID: 0x05ac    PID: 0x2360\n", DEFAULT_ATTRIBUTES) +
                                  "Switching device into DFU mode.\n";

// Search pauses seen by the tool; past the limit the test stops the search.
struct SearchStopped {};
// Kept outside the fixture because record_sleep is a free function; SetUp clears it for each test.
std::vector<uint32_t> g_sleeps;
// High enough for the ordinary tests, yet it ends a search that would otherwise hang the test
// program.
size_t g_sleep_limit = 1000;
void record_sleep(uint32_t ms) {
    // Recorded before the limit is checked, so with a limit of 200 the list holds exactly 200
    // entries when the exception is thrown.
    g_sleeps.push_back(ms);
    if (g_sleeps.size() >= g_sleep_limit) throw SearchStopped{};
}

struct Result {
    int code;
    std::string out;
    // What the tool did not read from its input, which shows whether it waited for a key and how
    // much it consumed.
    std::string input_left;
};

// The fixture opens the same library file that the tool loads by path. The system's loader gives
// both one copy, so the script set here steers the tool's calls and their log can be read after
// the tool has ended.
class Fwflip : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim_) << plat::last_library_error();
        setup_ = sim_.function<SimDfuSetupFn>("sim_dfu_setup");
        log_ = sim_.function<SimDfuLogFn>("sim_dfu_log");
        // Both functions must be found before a test runs, since run() and log() call them without
        // checking.
        ASSERT_TRUE(setup_ && log_);
        g_sleeps.clear();
        g_sleep_limit = 1000;
        env_.program_dir = dir_.path().string();
        env_.dfu_library = SIM_DFU_PATH;
        // Replaces the real pause, so searches run at full speed and their pauses can be counted.
        env_.sleep = record_sleep;
    }

    // Hands the current script to the library before each run, which also starts the log afresh:
    // tests that run the tool twice still expect one close for the second run.
    Result run(std::vector<std::string> args, const std::string& input = "") {
        setup_(&script);
        Args a(std::move(args));
        std::ostringstream out;
        std::istringstream in(input);
        int code = run_fwflip(a.argc(), a.argv(), out, in, env_);
        // Must come after the tool has finished, as it drains the rest of the input.
        std::string left(std::istreambuf_iterator<char>(in), {});
        return {code, out.str(), left};
    }

    SimDfuLog log() {
        SimDfuLog l;
        log_(&l);
        return l;
    }

    std::string add_image(const std::string& name, const std::string& bytes) {
        std::string path = dir_.file(name);
        tooltest::write_file(path, bytes);
        return path;
    }

    // Built from the recorded length and not up to a terminator, so an image may contain zero
    // bytes.
    std::string image_sent() {
        SimDfuLog l = log();
        return std::string(reinterpret_cast<const char*>(l.image), l.length);
    }

    // Keeps its settings from one run to the next within a test, so a test that runs the tool
    // several times must set back what it no longer wants.
    SimDfuScript script;
    TempDir dir_{"fwflip_test"};
    FwflipEnv env_;

  private:
    // Stays open for the whole test, which keeps the log readable after the tool has released the
    // library. The two function pointers below point into it.
    plat::Library sim_{SIM_DFU_PATH};
    SimDfuSetupFn setup_ = nullptr;
    SimDfuLogFn log_ = nullptr;
};

TEST_F(Fwflip, LibraryFailuresComeBeforeTheBannerAndIgnoreQuietAndWait) {
    // The last line names the library and, for a name the system searches,
    // where it looked.
    const std::string in_folder = dir_.file(plat::shared_library_name("lmdfuqx"));
    // A bare name without a folder, which the system looks up along its own search path.
    const std::string by_name = plat::shared_library_name("lmdfuqx_not_here");
    const struct {
        std::string library;
        std::string reason;
    } missing[] = {
#if defined(_WIN32)
        {in_folder, "there is no " + in_folder + "\n"},
        {by_name, by_name + " was not found in " + plat::program_dir() + ", "},
#else
        {in_folder, in_folder + ": cannot open shared object file"},
        {by_name, by_name + ": cannot open shared object file"},
#endif
    };
    const std::string not_found =
        "The driver for the USB Device Firmware Upgrade device cannot be found.\n"
        "Before running this program, please connect the DFU device to this system\n"
        "and install the device driver when prompted by Windows. \n";
    Result r;
    for (const auto& m : missing) {
        SCOPED_TRACE(m.library);
        env_.dfu_library = m.library;
        // Quiet and wait are both given, yet the message is printed and the "x" stays unread, so
        // neither option has any effect on a library failure.
        r = run({"-q", "-w", "--target=ti"}, "x");
        EXPECT_EQ(r.code, 10);
        EXPECT_EQ(r.out.substr(0, not_found.size()), not_found);
        // Only the fixed text is compared exactly; the reason after it is searched for, because
        // its full wording depends on the system.
        EXPECT_NE(r.out.find(m.reason, not_found.size()), std::string::npos) << r.out;
        EXPECT_EQ(r.out.back(), '\n');
        EXPECT_EQ(r.input_left, "x");
    }

    // This library can be loaded but lacks a function the tool needs, which gives a code of its
    // own, 11, and the name of the function.
    env_.dfu_library = SIM_DFU_INCOMPLETE_PATH;
    r = run({"-q", "-w"}, "x");
    EXPECT_EQ(r.code, 11);
    EXPECT_EQ(r.out, "The driver for the USB Device Firmware Upgrade device was found but appears\n"
                     "to be a version which this program does not support.\n" +
                         std::string(SIM_DFU_INCOMPLETE_PATH) +
                         " lacks the function LMDFUStatusGet\n");

    env_.dfu_library = SIM_DFU_PATH;
    // A result other than 0 from the library's start-up call ends the run with 12, before any
    // device is opened.
    script.init_result = 3;
    r = run({"-q", "-w"}, "x");
    EXPECT_EQ(r.code, 12);
    EXPECT_EQ(r.out, "An error was reported while attempting to load the device driver for the \n"
                     "USB Device Firmware Upgrade device.\n");
    EXPECT_EQ(log().init_calls, 1);
    EXPECT_EQ(log().open_calls, 0);
}

struct CommandCase {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string out;
};

TEST_F(Fwflip, CommandLineErrorsAndHelp) {
    // The image must exist, so that the address cases fail on the address and not on a missing
    // file.
    tooltest::write_file(dir_.file("image.bin"), "abc");
    const std::string image = dir_.file("image.bin");
    // Joined with the same platform helper the test program uses elsewhere, so that the separator
    // in the expected message is the system's own.
    const std::string ti_image =
        plat::join_path(dir_.path().string(), "stellaris_icdi_main_ti.bin");
    // Two rows are less obvious: "-qh" hides the help but not the banner, and 0xFFFFFFFF is
    // refused because in 32 bits it is the same value as -1. The expected text also fixes the
    // order of banner, error, help and key prompt.
    const CommandCase cases[] = {
        {"no arguments", {}, "", 0, BANNER + HELP},
        {"help", {"--help"}, "", 0, BANNER + HELP},
        {"help quietly", {"-qh"}, "", 0, BANNER},
        {"help then wait", {"-h", "-w"}, "k", 0, BANNER + HELP + PRESS_KEY},
        {"target in upper case",
         {"--target=TI"},
         "",
         1,
         BANNER + "Error: Error target argment. \n" + HELP},
        {"short target is no option", {"-t", "ti"}, "", 1, BANNER + "Error: Invalid file name.\n"},
        {"image file missing",
         {"--target=ti"},
         "",
         1,
         BANNER + "Error: Can not open file \"" + ti_image + "\".\n"},
        {"quiet silences errors", {"-q", "--target=ti"}, "", 1, BANNER},
        {"address -1", {"-f", image, "-a", "-1"}, "", 1, BANNER + "Please specify the address\n"},
        {"address not a number",
         {"-f", image, "--address=12zz"},
         "",
         1,
         BANNER + "Please specify the address\n"},
        {"address beyond 32 bits",
         {"-f", image, "--address=0x100000000"},
         "",
         1,
         BANNER + "Please specify the address\n"},
        {"all ones is -1",
         {"-f", image, "-a", "0xFFFFFFFF"},
         "",
         1,
         BANNER + "Please specify the address\n"},
        {"error then wait",
         {"-w", "--target=xx"},
         "\n",
         1,
         BANNER + "Error: Error target argment. \n" + HELP + PRESS_KEY},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = run(c.args, c.input);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        // Each of these cases must end before the tool looks for a device.
        EXPECT_EQ(log().open_calls, 0);
    }
}

TEST_F(Fwflip, ProbeAlreadyInTheWantedFormat) {
    // The images must exist even though nothing is sent, because a missing target image ends the
    // run before the search for a device.
    add_image("stellaris_icdi_main_ti.bin", "TI");
    add_image("stellaris_icdi_main_tarvex.bin", "TV");
    script.mode = SIM_TI_FIRMWARE;
    Result r = run({"--target=ti"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, BANNER + TO_TI + SCANNING + "Stellaris ICDI is already in TI format.\n");
    SimDfuLog l = log();
    EXPECT_EQ(l.close_calls, 1);
    // The device is closed with a reset although nothing was switched or downloaded.
    EXPECT_EQ(l.last_close_reset, 1);
    EXPECT_EQ(l.mode_switches, 0);
    EXPECT_EQ(l.download_calls + l.download_bin_calls, 0);

    script.mode = SIM_TARVEX_FIRMWARE;
    r = run({"--target", "tarvex"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              BANNER + TO_TARVEX + SCANNING + "Stellaris ICDI is already in Tarvex format.\n");
    EXPECT_EQ(log().close_calls, 1);
    // The tool must not try to open a device under an identity the simulation does not expect.
    EXPECT_EQ(log().bad_identity_opens, 0);
}

TEST_F(Fwflip, SwitchesTiFirmwareToTarvex) {
    std::string image = add_image("stellaris_icdi_main_tarvex.bin", "TARVEX-IMAGE");
    script.mode = SIM_TI_FIRMWARE;
    Result r = run({"--target=tarvex"});
    EXPECT_EQ(r.code, 0);
    // The whole output in order: the banner, the search, the device while still in runtime mode,
    // the switch, then the download from DFU mode.
    EXPECT_EQ(r.out, BANNER + TO_TARVEX + SCANNING + TI_DEVICE + IN_DFU + "Downloading " + image +
                         " to device...\n" + WITH_PREFIX + COMPLETED);
    SimDfuLog l = log();
    EXPECT_EQ(l.mode_switches, 1);
    EXPECT_EQ(l.params_calls, 1);
    EXPECT_EQ(l.download_calls, 1);
    EXPECT_EQ(l.download_bin_calls, 0);
    EXPECT_EQ(image_sent(), "TARVEX-IMAGE");
    EXPECT_EQ(l.skip, 0);
    // The tool tells the library to ignore the IDs in the image even though no option asked for
    // it.
    EXPECT_EQ(l.ignore_ids, 1);
    EXPECT_EQ(l.window, 0);
    // Only the DFU-mode handle is closed; the switched runtime one is left.
    EXPECT_EQ(l.close_calls, 1);
    // The handle closed is the one from the last open, which is the DFU-mode device.
    EXPECT_EQ(l.last_close_handle, l.last_open_handle);
    EXPECT_EQ(l.bad_identity_opens, 0);
    EXPECT_EQ(l.string_length_not_256, 0);
}

TEST_F(Fwflip, SwitchesTarvexFirmwareToTiWithSkip) {
    add_image("stellaris_icdi_main_ti.bin", "TI-IMAGE");
    script.mode = SIM_TARVEX_FIRMWARE;
    Result r = run({"-s", "--target=ti"});
    EXPECT_EQ(r.code, 0);
    // Only the output up to the DFU-mode line is compared; the messages of the download are
    // covered by the test above.
    EXPECT_EQ(r.out.substr(0, (BANNER + TO_TI + SCANNING + TARVEX_DEVICE + IN_DFU).size()),
              BANNER + TO_TI + SCANNING + TARVEX_DEVICE + IN_DFU);
    EXPECT_EQ(image_sent(), "TI-IMAGE");
    EXPECT_EQ(log().skip, 1);
}

TEST_F(Fwflip, TargetReplacesTheFileOption) {
    add_image("stellaris_icdi_main_tarvex.bin", "FROM-TARGET");
    std::string other = add_image("other.bin", "OTHER");
    // The image chosen by --target is sent although -f names a file that exists too.
    Result r = run({"-f", other, "--target=tarvex"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(image_sent(), "FROM-TARGET");
}

TEST_F(Fwflip, PlainBinaryGoesToTheGivenAddress) {
    std::string file = add_image("app.bin", "PLAIN-BINARY");
    script.mode = SIM_TARVEX_FIRMWARE;
    // The library rejects the image as a DFU file, which makes the tool send it as a plain binary
    // and not give up.
    script.valid_result = -1; // no DFU suffix
    Result r = run({"-f", file, "-a", "0x2000"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, BANNER + SCANNING + TARVEX_DEVICE + IN_DFU + "Downloading " + file +
                         " to device...\n" + AS_BINARY + COMPLETED);
    SimDfuLog l = log();
    EXPECT_EQ(l.download_bin_calls, 1);
    EXPECT_EQ(l.address, 0x2000u);
    EXPECT_EQ(l.skip, 0);
    EXPECT_EQ(l.window, 0);
    EXPECT_EQ(image_sent(), "PLAIN-BINARY");
}

TEST_F(Fwflip, AddressForms) {
    std::string file = add_image("app.bin", "B");
    script.valid_result = -1;
    const struct {
        std::vector<std::string> args;
        uint32_t address;
    } cases[] = {
        {{"-f", file}, 0x1800},
        {{"-f", file, "-a", "010"}, 8},
        {{"-f", file, "-a", "4096"}, 4096},
        {{"-a0x4000", "-f", file}, 0x4000},
        {{"--addr=0x3000", "-f", file, "-a", "0x5000"}, 0x5000},
    };
    for (const auto& c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(log().address, c.address);
    }
}

TEST_F(Fwflip, DfuImageWithoutPrefixLosesItsSuffix) {
    std::string body = "0123456789";
    std::string suffix(16, 'S');
    // A DFU suffix holds its own length in the fifth byte from its end, here index 11 of 16. The
    // file has 26 bytes, and taking off 16 leaves the ten digits of the body.
    suffix[16 - 5] = 16; // the suffix's own length
    std::string file = add_image("app.dfu", body + suffix);
    script.valid_result = 0;
    // A valid DFU image without the Stellaris prefix takes the binary route, so its suffix has to
    // be cut off before sending.
    script.stellaris_prefix = 0;
    Result r = run({"--file", file});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find(AS_BINARY + COMPLETED), std::string::npos) << r.out;
    EXPECT_EQ(image_sent(), body);
    EXPECT_EQ(log().address, 0x1800u);

    // A suffix length larger than the file cuts nothing.
    std::string odd(4, 'x');
    // The file now has 5 bytes, and the fifth from the end, its first, claims a suffix of 200. As
    // that is more than the file holds, all 5 bytes are sent. The value also exceeds 127, so it
    // must be read as unsigned.
    odd.insert(odd.begin(), static_cast<char>(200));
    file = add_image("odd.dfu", odd);
    r = run({"--file", file});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(image_sent(), odd);
}

TEST_F(Fwflip, DownloadFailures) {
    std::string file = add_image("app.bin", "DATA");
    // Common to all four failures below: the device has been found and switched before anything
    // goes wrong.
    const std::string head =
        BANNER + SCANNING + TI_DEVICE + IN_DFU + "Downloading " + file + " to device...\n";

    // Unlike the -1 used elsewhere, this result rejects the image outright: exit code 14 and no
    // download call, but the device is still closed.
    script.valid_result = -5;
    Result r = run({"-f", file});
    EXPECT_EQ(r.code, 14);
    EXPECT_EQ(r.out, head + "This image does not appear to be valid for the target device.\n"
                            "Use -d to disregard embedded IDs\n");
    EXPECT_EQ(log().download_calls + log().download_bin_calls, 0);
    EXPECT_EQ(log().close_calls, 1);

    // Accepted with a prefix, so the ordinary download is the call that fails here.
    script.valid_result = 0;
    script.stellaris_prefix = 1;
    script.download_result = -7;
    r = run({"-f", file});
    EXPECT_EQ(r.code, 13);
    EXPECT_EQ(r.out, head + WITH_PREFIX + COMPLETED +
                         "Error SIM_ERR(-7) (-7) reported during file download\n");
    EXPECT_EQ(log().close_calls, 1);

    // Neither 0 nor the -5 above, so the image goes out as a binary. A positive result of the
    // download counts as an error just as the negative one did.
    script.valid_result = 2;
    script.download_result = 4;
    r = run({"-f", file});
    EXPECT_EQ(r.code, 13);
    EXPECT_EQ(r.out, head + AS_BINARY + COMPLETED +
                         "Error SIM_ERR(4) (4) reported during file download\n");

    std::string missing = dir_.file("missing.bin");
    // Back to the defaults, so that the missing file is the only thing wrong.
    script = SimDfuScript{};
    r = run({"-f", missing});
    // The same code as for a missing library, so the number alone does not tell the two apart. A
    // file given with -f is opened only after the switch, whereas a missing --target image ends
    // the run before the search.
    EXPECT_EQ(r.code, 10);
    EXPECT_EQ(r.out, BANNER + SCANNING + TI_DEVICE + IN_DFU + "Downloading " + missing +
                         " to device...\nUnable to open file " + missing + ". Does it exist?\n");
    EXPECT_EQ(log().close_calls, 1);
}

TEST_F(Fwflip, MissingFileQuietWithWait) {
    Result r = run({"-q", "-w", "-f", dir_.file("missing.bin")}, "x\nmore");
    EXPECT_EQ(r.code, 10);
    // Quiet hides the error but not the key prompt, since the program does stop and wait.
    EXPECT_EQ(r.out, BANNER + PRESS_KEY);
    // The wait takes a single character and leaves the line end behind.
    EXPECT_EQ(r.input_left, "\nmore");
}

TEST_F(Fwflip, WaitSkipsZeroCharactersAndEndsAtEndOfInput) {
    // The length is given because the text starts with zero characters and would otherwise be
    // taken as empty. Two zeros are skipped, "y" ends the wait, and the remaining 5 of the 8
    // characters stay unread.
    Result r = run({"-w", "-h"}, std::string("\0\0y rest", 8));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.input_left, " rest");
    // With no input at all the wait must end by itself and not loop.
    r = run({"-wh"}, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, BANNER + HELP + PRESS_KEY);
}

TEST_F(Fwflip, QuietSwitchPrintsOnlyTheBanner) {
    add_image("stellaris_icdi_main_tarvex.bin", "IMG");
    Result r = run({"--quiet", "--target=tarvex"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, BANNER);
    // Quiet changes the output only; the image is still sent.
    EXPECT_EQ(image_sent(), "IMG");
}

TEST_F(Fwflip, FlashParametersUnreadable) {
    std::string file = add_image("app.bin", "DATA");
    // The parameters are read after the switch to DFU mode and before the image, so a failure here
    // stops the run with nothing downloaded.
    script.params_result = -3;
    Result r = run({"-f", file});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, BANNER + SCANNING + TI_DEVICE + IN_DFU +
                         "Error SIM_ERR(-3) (-3) reading flash parameters.\n");
    EXPECT_EQ(log().close_calls, 1);
    EXPECT_EQ(log().download_calls + log().download_bin_calls, 0);

    // Without TI's extensions the parameters are not asked for.
    script.ti_extensions = false;
    // params_result is still -3, so this run can succeed only if the tool does not ask for the
    // parameters.
    r = run({"-f", file});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(log().params_calls, 0);
}

TEST_F(Fwflip, DeviceStuckInRuntimeMode) {
    std::string file = add_image("app.bin", "DATA");
    // The device opened after the switch still describes itself as being in runtime mode. The tool
    // prints that second description and ends with code 1; it does not try to switch again.
    script.dfu_reports_runtime = true;
    Result r = run({"-f", file});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, BANNER + SCANNING + TI_DEVICE +
                         device_block("VID: 0x1cbe    PID: 0x00ff\n", DEFAULT_ATTRIBUTES) +
                         "Device is in runtime mode. Please run the application again to switch "
                         "to DFU mode before attempting any other operation\n");
    EXPECT_EQ(log().close_calls, 1);
    EXPECT_EQ(log().download_calls + log().download_bin_calls, 0);
}

TEST_F(Fwflip, SearchesPauseBetweenAttempts) {
    std::string file = add_image("app.bin", "DATA");
    // Three rounds of both identities before the probe is plugged in, then
    // three DFU-identity attempts while it re-enumerates.
    script.mode = SIM_TARVEX_FIRMWARE;
    // Six failed opens are three rounds of two identities, with one pause after each round. The
    // three failed attempts at the DFU identity add three more pauses, which makes six in all.
    script.absent_opens = 6;
    script.reenumerate_opens = 3;
    Result r = run({"-f", file});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(g_sleeps, std::vector<uint32_t>(6, 10));
    // Six failed opens, then two in the round that finds the probe, whose identity is the second
    // one tried, then three failed DFU attempts and the one that succeeds.
    EXPECT_EQ(log().open_calls, 6 + 2 + 4);
    EXPECT_EQ(log().dfu_identity_opens, 4);
}

TEST_F(Fwflip, NeverGivesUpWaitingForTheDfuDevice) {
    std::string file = add_image("app.bin", "DATA");
    // The DFU device never appears, so the exception from record_sleep is the only way out. 200
    // attempts against 200 pauses show that the tool pauses once after each failed attempt.
    script.never_reenumerates = true;
    g_sleep_limit = 200;
    EXPECT_THROW(run({"-f", file}), SearchStopped);
    EXPECT_EQ(g_sleeps, std::vector<uint32_t>(200, 10));
    EXPECT_EQ(log().dfu_identity_opens, 200);
}

TEST_F(Fwflip, UnreadableStringsAndOtherOptions) {
    std::string file = add_image("app.bin", "DATA");
    script.strings_fail = true;
    // Just the upload bit is set, so that line alone says Yes.
    script.attributes = 0x02;
    // Unknown options are reported by the option library and passed over;
    // options may follow other arguments.
    Result r = run({"stray", "--bogus", "-e", "-f", file});
    EXPECT_EQ(r.code, 0);
    std::string block = std::string("\n<<<< Device 0 >>>>\n\n") + "VID: 0x1cbe    PID: 0x00fe\n" +
                        "Device Name:   <<Unknown>>\n"
                        "Manufacturer:  <<Unknown>>\n"
                        "DFU Interface: <<Unknown>>\n"
                        "Serial Num:    <<Unknown>>\n"
                        "Max Transfer:  1024 bytes\n"
                        "Mode:          Runtime\n"
                        "Attributes:\n"
                        "   Will Detach:       No\n"
                        "   Manifest Tolerant: No\n"
                        "   Upload Capable:    Yes\n"
                        "   Download Capable:  No\n";
    // Only the start is compared, up to the attributes; what the tool prints after them is tested
    // elsewhere.
    EXPECT_EQ(r.out.substr(0, BANNER.size() + SCANNING.size() + block.size()),
              BANNER + SCANNING + block);
}

// The DFU-mode lines of the printout, through a stand-in string reader.
int DFU_CALL fixed_string(DfuHandle, uint8_t index, char* text, uint32_t* length) {
    // Writes the string's index as its text, so the printout shows which index was asked for on
    // which line. *length is the room in the buffer, which snprintf respects.
    std::snprintf(text, *length, "S%d", index);
    return 0;
}

TEST(FwflipDeviceInfo, DecodesTheRecordAndPrintsDfuModeDetails) {
    // Numbers of more than one byte are stored low byte first: 0xBE, 0x1C is 0x1CBE, and 0x00,
    // 0x04 is 0x0400, or 1024. The attribute byte 0x0F sets all four attributes.
    uint8_t record[DFU_INFO_SIZE] = {0xBE, 0x1C, 0xFF, 0x00, 0, 0, 0, 0, 0x00,
                                     0x04, 0x0F, 5,    6,    7, 8, 1, 1};
    // The revision is printed as a letter and a number: 2 counts from A and gives C, and the 7
    // below stays as it is, hence "C7".
    record[24] = 2;
    record[25] = 7;
    // The name fills its ten bytes, so decoding must stop by length and not look for a terminator.
    std::memcpy(record + 26, "ABCDEFGHIJ", 10); // ten letters, no terminator
    DeviceInfo info = decode_device_info(record);
    EXPECT_EQ(info.vendor, 0x1CBE);
    EXPECT_EQ(info.product, 0x00FF);
    EXPECT_EQ(info.max_transfer, 1024);
    EXPECT_EQ(info.target, "ABCDEFGHIJ");

    dfu_api api{};
    // The only entry filled in. print_device must call nothing else in the library, and the null
    // handle passed to it does no harm because fixed_string ignores it.
    api.device_ascii_string_get = fixed_string;
    std::ostringstream out;
    print_device(api, nullptr, info, ToolOutput{out, false});
    // The string numbers show the mapping: the record stores 5, 6, 7, 8 for manufacturer, device
    // name, serial number and interface, but the printout puts the device name first and the
    // interface before the serial number.
    EXPECT_EQ(out.str(), "\n<<<< Device 0 >>>>\n\n"
                         "VID: 0x1cbe    PID: 0x00ff\n"
                         "Device Name:   S6\n"
                         "Manufacturer:  S5\n"
                         "DFU Interface: S8\n"
                         "Serial Num:    S7\n"
                         "Max Transfer:  1024 bytes\n"
                         "Mode:          DFU\n"
                         "TI Extensions: Supported\n"
                         "Target:        ABCDEFGHIJ revision C7\n"
                         "Attributes:\n"
                         "   Will Detach:       Yes\n"
                         "   Manifest Tolerant: Yes\n"
                         "   Upload Capable:    Yes\n"
                         "   Download Capable:  Yes\n");

    // Clears the flag for TI's extensions. The text searched for below has "Attributes:" directly
    // after that line, so it also proves that the Target line is left out.
    record[15] = 0;
    std::ostringstream plain;
    print_device(api, nullptr, decode_device_info(record), ToolOutput{plain, false});
    EXPECT_NE(plain.str().find("TI Extensions: Not Supported\nAttributes:\n"), std::string::npos);

    std::ostringstream quiet;
    // With quiet set the same record prints nothing at all.
    print_device(api, nullptr, info, ToolOutput{quiet, true});
    EXPECT_EQ(quiet.str(), "");
}

} // namespace
