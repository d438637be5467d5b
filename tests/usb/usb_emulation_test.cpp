// The real USB path on Linux: probehost and fwflip with the real adapter
// library and DFU layer, through libusb and usbfs, against emulated probes on
// a umockdev bus (usbemu), each with a bench behind it; and dfu-util, an
// independent DFU client, against the same emulated boot loader.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/random_bytes.h"
#include "tests/common/temp_dir.h"
#include "tests/common/test_files.h"

#include "probesim_programs.h"

namespace {

namespace fs = std::filesystem;

// usbemu's status when umockdev cannot run on this machine.
constexpr int CANNOT_RUN = 77;
constexpr uint32_t APP_START = 0x1800;
constexpr uint32_t IMAGE_SIZE = 64 * 1024;
constexpr uint32_t IMAGE_BASE = 0x10000;
// A command that meets a fault ends within the transport's time limit (5 s)
// and the time a session takes to start and end.
constexpr double FAULT_LIMIT_S = 20;

struct Outcome {
    int status = -1;
    std::string out, err;
    double seconds = 0;
};

// TEXT in single quotes for the shell.
std::string sq(const std::string& text) {
    return "'" + text + "'";
}

const std::string PROBEHOST = sq(PROBEHOST_PATH);

// Runs a shell command line; its output is kept apart by stream.
Outcome shell(const std::string& line) {
    const TempDir dir("usb_emulation_run");
    const std::string out = dir.file("out"), err = dir.file("err");
    const auto start = std::chrono::steady_clock::now();
    const int raw = std::system(
        ("(" + line + ") > " + sq(out) + " 2> " + sq(err) + " < /dev/null").c_str());
    Outcome o;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    o.out = read_file(out);
    o.err = read_file(err);
    return o;
}

// COMMAND (a shell script) with emulated probes, as users run it.
Outcome emulated(const std::string& options, const std::string& command) {
    const TempDir dir("usb_emulation_script");
    const std::string script = dir.write("run.sh", command + "\n");
    return shell("USBEMU=" + sq(USBEMU_PATH) + " bash " + sq(USB_EMULATED_SCRIPT) + " " +
                 options + " -- sh " + sq(script));
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Waits (as a user would) until the probe is back on the bus.
std::string wait_for(const std::string& serial, const std::string& firmware = "Tarvex") {
    return "for i in $(seq 200); do " + PROBEHOST + " list | grep -q '^" + serial + " .*" +
           firmware + "' && break; sleep 0.05; done; ";
}

std::vector<uint8_t> bytes_of(const std::string& path, uint32_t offset, uint32_t length) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes(length);
    f.seekg(offset);
    f.read(reinterpret_cast<char*>(bytes.data()), length);
    if (f.gcount() != static_cast<std::streamsize>(length)) bytes.clear();
    return bytes;
}

// The report's value of `key` for the probe.
std::string reported(const std::string& report, const std::string& serial,
                     const std::string& key) {
    std::istringstream lines(read_file(report));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(serial + " ", 0) != 0) continue;
        const size_t at = line.find(" " + key + "=");
        if (at == std::string::npos) return {};
        const size_t start = at + key.size() + 2;
        return line.substr(start, line.find(' ', start) - start);
    }
    return {};
}

// The bulk transfers a clean session of probehost ARGS makes, on a probe
// whose flash `flash_dir` keeps ("" for none).
unsigned long transfers_of(const std::string& args, const std::string& flash_dir = "") {
    const TempDir dir("usb_emulation_count");
    const std::string report = dir.file("report");
    std::string copy;
    if (!flash_dir.empty()) {
        // Counted on a copy: the count must not change the flash the faulted
        // session starts from.
        copy = dir.file("flash");
        fs::copy(flash_dir, copy);
    }
    const std::string command = sq(USBEMU_PATH) + " --report " + sq(report) +
                                (copy.empty() ? "" : " --flash-dir " + sq(copy)) + " -- " +
                                PROBEHOST + " -q --device LM3S6965 " + args;
    // A run that is stopped at its time-out fails; its transfers count all
    // the same.
    shell(command);
    const std::string n = reported(report, "EMU0001", "bulk_transfers");
    return n.empty() ? 0 : std::stoul(n);
}

// A bulk transfer half-way through the command of `args`: past the connect
// and short of the disconnect, whatever the driver's flows cost.
unsigned long midway(const std::string& args, const std::string& flash_dir = "") {
    const unsigned long around = transfers_of("info", flash_dir);
    const unsigned long whole = transfers_of(args, flash_dir);
    return whole > around + 10 ? (around + whole) / 2 : 0;
}

// Time figures differ between the bench's modelled clock and the wall clock.
std::string without_times(const std::string& text) {
    static const std::regex TIME(R"( in [0-9]+\.[0-9]+ s( \([0-9.]+ KB/s\))?( \(modelled\))?)");
    return std::regex_replace(text, TIME, " in T");
}

class UsbEmulation : public ::testing::Test {
  protected:
    // Whether usbemu runs here at all: only umockdev's own refusal (status
    // 77, with its reason) skips the tests; any other failure fails them.
    static void SetUpTestSuite() { start_ = shell(sq(USBEMU_PATH) + " -- true"); }
    void SetUp() override {
        if (start_.status == CANNOT_RUN)
            GTEST_SKIP() << "umockdev cannot run here: " << start_.err;
        ASSERT_EQ(start_.status, 0) << "usbemu failed to start: " << start_.err;
    }

    TempDir dir_{"usb_emulation"};

  private:
    static inline Outcome start_;
};

// The same session through the real adapter library and through the bench's
// own: the same results, the same flash.
TEST_F(UsbEmulation, SessionsMatchTheBenchAdapterLibrary) {
    const std::vector<uint8_t> image = random_bytes(IMAGE_SIZE, 27);
    const std::string bin = dir_.write("image.bin", std::string(image.begin(), image.end()));
    const std::string elf = probesim_programs::counter::ELF;
    const std::string commands =
        " -q --symbols " + sq(elf) + " -c " + sq("flash " + elf) + " -c " +
        sq("flash " + bin + " 0x10000") + " -c " + sq("verify " + bin + " 0x10000") +
        " -c 'reset --halt' -c 'break break_here' -c run -c 'step 2' -c regs -c 'read 0x10000 64'";
    for (const std::string board : {"lm3s6965", "tm4c123gh6pm"}) {
        SCOPED_TRACE(board);
        const std::string sim_flash = dir_.file(board + ".sim");
        const Outcome bench =
            shell("PROBESIM_FLASH_FILE=" + sq(sim_flash) + " " + PROBEHOST + " --sim " +
                  board + commands);
        ASSERT_EQ(bench.status, 0) << bench.err;

        std::string device = board;
        for (char& c : device)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::string flash_dir = dir_.file(board);
        fs::create_directories(flash_dir);
        const std::string report = dir_.file(board + ".report");
        const Outcome usb = emulated("--board " + board + " --flash-dir " + sq(flash_dir) +
                                         " --report " + sq(report),
                                     PROBEHOST + " --device " + device + commands);
        ASSERT_EQ(usb.status, 0) << usb.err;
        EXPECT_EQ(without_times(usb.out), without_times(bench.out));
        EXPECT_TRUE(has(usb.out, "verify: 65536 bytes match")) << usb.out;
        EXPECT_TRUE(read_file(sim_flash) == read_file(flash_dir + "/EMU0001.flash"));
        // The bytes went through the emulated bus, not around it.
        EXPECT_NE(reported(report, "EMU0001", "bulk_transfers"), "0");
    }
}

// A probe pulled during a flash, a run and a read: the command fails within
// the transport's time limit naming the lost probe; once the probe is back a
// new session connects.
TEST_F(UsbEmulation, UnpluggedProbeIsNamedAndComesBack) {
    const std::vector<uint8_t> image = random_bytes(IMAGE_SIZE, 28);
    const std::string bin = dir_.write("image.bin", std::string(image.begin(), image.end()));
    const std::string flash_dir = dir_.file("flash");
    fs::create_directories(flash_dir);
    const std::string keep = " --flash-dir " + sq(flash_dir);
    // The running program for the run.
    ASSERT_EQ(emulated(keep, PROBEHOST + " -q --device LM3S6965 flash " +
                                 sq(probesim_programs::counter::ELF))
                  .status,
              0);
    struct Case {
        const char* name;
        std::string command;
        std::string counted; // the command as its transfers are counted
    };
    const std::string flash = "flash " + sq(bin) + " 0x10000";
    const std::string read = "read 0x20000000 0x10000 -o " + sq(dir_.file("ram.bin"));
    // The run goes on until it is stopped; a short one is counted.
    const Case cases[] = {
        {"flash", flash, flash},
        {"run", "-c 'reset --halt' -c 'run --timeout 30'", "-c 'reset --halt' -c 'run --timeout 1'"},
        {"read", read, read},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned long pull_at = midway(c.counted, flash_dir);
        ASSERT_GT(pull_at, 0u);
        // The command itself fails, not the connect or a step before it.
        const std::string failed = std::string("probehost: ") + c.name + " failed: ";
        const Outcome o = emulated(
            keep + " --unplug-after " + std::to_string(pull_at),
            "start=$(date +%s%N); " + PROBEHOST + " -q --device LM3S6965 " + c.command +
                "; echo \"exit=$? ms=$((($(date +%s%N) - start) / 1000000))\"; " +
                wait_for("EMU0001") + PROBEHOST + " -q --device LM3S6965 info; echo \"exit2=$?\"");
        EXPECT_TRUE(has(o.err, failed)) << o.err;
        EXPECT_TRUE(has(o.err, "probehost: probe EMU0001 was unplugged: it is ")) << o.err;
        EXPECT_TRUE(has(o.out, "exit=1 ")) << o.out;
        EXPECT_TRUE(has(o.err, "usbemu: EMU0001 pulled out")) << o.err;
        EXPECT_TRUE(has(o.err, "usbemu: EMU0001 plugged back in")) << o.err;
        EXPECT_TRUE(has(o.out, "exit2=0")) << o.out << o.err;
        const size_t ms = o.out.find("ms=");
        ASSERT_NE(ms, std::string::npos);
        EXPECT_LT(std::stod(o.out.substr(ms + 3)) / 1000, FAULT_LIMIT_S);
    }
}

// Faults of the USB link below the probe: a stalled endpoint fails the
// command at once and the next session works; a transfer never answered fails
// it at the transport's time limit; a short packet is absorbed.
TEST_F(UsbEmulation, LinkFaultsFailCleanlyOrAreAbsorbed) {
    const std::vector<uint8_t> image = random_bytes(IMAGE_SIZE, 29);
    const std::string bin = dir_.write("image.bin", std::string(image.begin(), image.end()));
    struct Case {
        const char* fault;
        bool flash_succeeds;
    };
    const unsigned long at = midway("flash " + sq(bin) + " 0x10000");
    ASSERT_GT(at, 0u);
    for (const Case c : {Case{"stall", false}, Case{"timeout", false}, Case{"short", true}}) {
        SCOPED_TRACE(c.fault);
        const Outcome o = emulated(
            std::string("--fault ") + c.fault + ":" + std::to_string(at),
            "start=$(date +%s%N); " + PROBEHOST + " -q --device LM3S6965 flash " + sq(bin) +
                " 0x10000; echo \"exit=$? ms=$((($(date +%s%N) - start) / 1000000))\"; " +
                PROBEHOST + " -q --device LM3S6965 verify " + sq(bin) +
                " 0x10000; echo \"exit2=$?\"");
        EXPECT_TRUE(has(o.out, c.flash_succeeds ? "exit=0 " : "exit=1 ")) << o.out << o.err;
        // The next session connects either way; its verify tells whether the
        // flash was done.
        EXPECT_TRUE(has(o.out, c.flash_succeeds ? "exit2=0" : "exit2=1")) << o.out << o.err;
        if (c.flash_succeeds) {
            EXPECT_TRUE(has(o.out, "verify: 65536 bytes match")) << o.out;
        } else {
            EXPECT_TRUE(has(o.err, "flash failed: ")) << o.err;
            EXPECT_TRUE(has(o.err, "verify: ") && has(o.err, " differ")) << o.err;
        }
        const size_t ms = o.out.find("ms=");
        ASSERT_NE(ms, std::string::npos);
        EXPECT_LT(std::stod(o.out.substr(ms + 3)) / 1000, FAULT_LIMIT_S);
    }
}

// A probe that runs TI's firmware, or waits in DFU mode, is listed as such,
// and a session says what to do instead of only that no adapter was found.
TEST_F(UsbEmulation, OtherFirmwareIsNamed) {
    struct Case {
        const char* option;
        const char* listed;
        const char* advice;
    };
    for (const Case c :
         {Case{"--ti-firmware", "TI firmware",
               "the probe runs TI's firmware; switch it with `fwflip --target tarvex`"},
          Case{"--dfu", "DFU mode", "the probe waits in DFU mode"}}) {
        SCOPED_TRACE(c.option);
        const Outcome o = emulated(c.option, PROBEHOST + " list; " + PROBEHOST +
                                                 " --device LM3S6965 info; echo \"exit=$?\"");
        EXPECT_TRUE(std::regex_search(o.out, std::regex(std::string("EMU0001 +") + c.listed)))
            << o.out;
        EXPECT_TRUE(has(o.out, "exit=3")) << o.out;
        EXPECT_TRUE(has(o.err, std::string("probehost: ") + c.advice)) << o.err;
    }
}

// A device node this user may not open: probehost and fwflip name the udev
// rules and how to install them; neither waits for ever.
TEST_F(UsbEmulation, PermissionDeniedNamesTheUdevRules) {
    const std::string tools = dir_.file("tools");
    fs::create_directories(tools);
    fs::copy_file(FWFLIP_PATH, tools + "/fwflip");
    const Outcome o = emulated("--ti-firmware --no-access --firmware-dir " + sq(tools),
                               PROBEHOST + " list; " + PROBEHOST +
                                   " --device LM3S6965 info; echo \"exit=$?\"; timeout 20 " +
                                   sq(tools + "/fwflip") + " --target tarvex; " +
                                   "echo \"fwflip=$?\"");
    if (o.status == CANNOT_RUN) GTEST_SKIP() << o.err;
    EXPECT_TRUE(has(o.out, "(unknown)")) << o.out;
    EXPECT_TRUE(has(o.out, "exit=3")) << o.out;
    EXPECT_TRUE(has(o.err, "may not open /dev/bus/usb/001/002")) << o.err;
    EXPECT_TRUE(has(o.err, "60-tarvex-icdi.rules /etc/udev/rules.d/")) << o.err;
    EXPECT_TRUE(has(o.out, "fwflip=1")) << o.out;
    EXPECT_TRUE(has(o.out, "may not open it:\ninstall the udev rules")) << o.out;
}

// Four probes: each listed, one chosen by serial number (only its bench sees
// traffic), an unknown one refused with the list of those attached.
TEST_F(UsbEmulation, FourProbesListedAndOneChosenBySerial) {
    const std::string report = dir_.file("report");
    const Outcome o = emulated(
        "--probes 4 --report " + sq(report),
        PROBEHOST + " list; " + PROBEHOST +
            " -q --device LM3S6965 --probe EMU0003 write32 0x20000000 0x12345678 "
            "; echo \"exit=$?\"; " +
            PROBEHOST + " --device LM3S6965 --probe EMU0009 info; echo \"exit2=$?\"");
    for (const char* serial : {"EMU0001", "EMU0002", "EMU0003", "EMU0004"})
        EXPECT_TRUE(std::regex_search(o.out, std::regex(std::string(serial) + " +Tarvex firmware")))
            << serial << "\n"
            << o.out;
    EXPECT_TRUE(has(o.out, "exit=0")) << o.out << o.err;
    for (const char* serial : {"EMU0001", "EMU0002", "EMU0004"})
        EXPECT_EQ(reported(report, serial, "bulk_transfers"), "0") << serial;
    EXPECT_NE(reported(report, "EMU0003", "bulk_transfers"), "0");
    EXPECT_TRUE(has(o.out, "exit2=3")) << o.out;
    EXPECT_TRUE(has(o.err, "no probe with serial number EMU0009 on the USB bus (attached: "))
        << o.err;
}

// A production line: every probe flashed at once, one of them pulled out on
// the way; a line per probe and a failing status.
TEST_F(UsbEmulation, ProductionLineFlashesEveryProbeAndReportsTheFailedOne) {
    const std::vector<uint8_t> image = random_bytes(IMAGE_SIZE, 30);
    const std::string bin = dir_.write("image.bin", std::string(image.begin(), image.end()));
    const std::string flash_dir = dir_.file("flash");
    fs::create_directories(flash_dir);
    const unsigned long at = midway("flash " + sq(bin) + " 0x10000");
    ASSERT_GT(at, 0u);
    const Outcome o = emulated("--probes 4 --fault 3:unplug:" + std::to_string(at) +
                                   " --flash-dir " + sq(flash_dir),
                               PROBEHOST + " --device LM3S6965 --probe all flash " + sq(bin) +
                                   " 0x10000");
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    for (const char* serial : {"EMU0001", "EMU0002", "EMU0004"}) {
        SCOPED_TRACE(serial);
        EXPECT_TRUE(std::regex_search(
            o.out, std::regex(std::string(serial) +
                              R"(: ok in [0-9.]+ s \(host CPU [0-9.]+ s\): flash: 65536 bytes)")))
            << o.out;
        EXPECT_TRUE(bytes_of(flash_dir + "/" + serial + ".flash", IMAGE_BASE, IMAGE_SIZE) ==
                    image);
    }
    EXPECT_TRUE(has(o.out, "EMU0003: FAILED (exit 1) in ")) << o.out;
    EXPECT_TRUE(has(o.out, "probe EMU0003 was unplugged: it is ")) << o.out;
    EXPECT_TRUE(has(o.out, "production line: 3 of 4 probe(s) passed")) << o.out;
}

// fwflip on Linux switches a probe from TI's firmware to ours through its own
// DFU layer: the image lands at the application address, the probe comes
// back with our firmware, a second run finds it done and a session connects.
TEST_F(UsbEmulation, FwflipSwitchesTheFirmware) {
    const std::string tools = dir_.file("tools");
    const std::string flash_dir = dir_.file("flash");
    fs::create_directories(tools);
    fs::create_directories(flash_dir);
    fs::copy_file(FWFLIP_PATH, tools + "/fwflip");
    const std::string fwflip = sq(tools + "/fwflip");
    const Outcome o = emulated(
        "--ti-firmware --firmware-dir " + sq(tools) + " --flash-dir " + sq(flash_dir),
        fwflip + " --target tarvex; echo \"exit=$?\"; " + wait_for("EMU0001") + fwflip +
            " --target tarvex; echo \"exit2=$?\"; " + PROBEHOST +
            " -q --device LM3S6965 info; echo \"exit3=$?\"");
    EXPECT_TRUE(has(o.out, "Switching device into DFU mode.")) << o.out;
    EXPECT_TRUE(has(o.out, "Completed.\nexit=0")) << o.out;
    EXPECT_TRUE(has(o.out, "Stellaris ICDI is already in Tarvex format.\nexit2=0")) << o.out;
    EXPECT_TRUE(has(o.out, "exit3=0")) << o.out << o.err;
    const std::string tarvex = read_file(tools + "/stellaris_icdi_main_tarvex.bin");
    const std::vector<uint8_t> landed = bytes_of(flash_dir + "/EMU0001.probe", APP_START,
                                                 static_cast<uint32_t>(tarvex.size()));
    EXPECT_TRUE(std::string(landed.begin(), landed.end()) == tarvex);
}

// dfu-util, an independent client, and fwflip (a plain binary at an address,
// and the same image with TI's prefix and a DFU suffix) put the same bytes at
// the same place of the emulated boot loader's flash.
TEST_F(UsbEmulation, DfuUtilAndFwflipLandTheSameBytes) {
    if (std::string(DFU_UTIL_PATH).empty())
        GTEST_SKIP() << "dfu-util is not installed (scripts/setup.sh installs it)";
    const std::vector<uint8_t> image = random_bytes(5000, 31);
    const std::string bin = dir_.write("image.bin", std::string(image.begin(), image.end()));
    const std::string dfu = dir_.write("image.dfu", std::string(image.begin(), image.end()));
    ASSERT_EQ(shell(sq(DFU_SUFFIX_PATH) + " -v 1cbe -p 00ff -a " + sq(dfu)).status, 0);
    ASSERT_EQ(shell(sq(DFU_PREFIX_PATH) + " -s 0x1800 -a " + sq(dfu)).status, 0);
    const std::string tools = dir_.file("tools");
    fs::create_directories(tools);
    fs::copy_file(FWFLIP_PATH, tools + "/fwflip");
    struct Case {
        const char* name;
        std::string options;
        std::string command;
    };
    const Case cases[] = {
        {"dfu-util", "--dfu", sq(DFU_UTIL_PATH) + " -D " + sq(dfu)},
        {"fwflip binary", "--ti-firmware",
         sq(tools + "/fwflip") + " --file " + sq(bin) + " --address 0x1800"},
        {"fwflip prefixed", "--ti-firmware", sq(tools + "/fwflip") + " --file " + sq(dfu)},
        // Our layer takes the tool's skip flag as a read-back verify.
        {"fwflip verified", "--ti-firmware",
         sq(tools + "/fwflip") + " --skip --file " + sq(bin) + " --address 0x1800"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string flash_dir = dir_.file(c.name);
        fs::create_directories(flash_dir);
        const Outcome o = emulated(c.options + " --flash-dir " + sq(flash_dir), c.command);
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        const std::string probe_flash = read_file(flash_dir + "/EMU0001.probe");
        ASSERT_EQ(probe_flash.size(), 0x20000u);
        EXPECT_TRUE(bytes_of(flash_dir + "/EMU0001.probe", APP_START, 5000) == image);
        // Nothing past the image: the rest of the block stays erased.
        EXPECT_EQ(probe_flash.substr(APP_START + 5000, 1024 - 5000 % 1024),
                  std::string(1024 - 5000 % 1024, '\xFF'));
    }

    // A DFU file for another vendor's device is refused, and nothing lands.
    const std::string other = dir_.write("other.dfu", std::string(image.begin(), image.end()));
    ASSERT_EQ(shell(sq(DFU_SUFFIX_PATH) + " -v 0483 -p df11 -a " + sq(other)).status, 0);
    const std::string flash_dir = dir_.file("other");
    fs::create_directories(flash_dir);
    const Outcome o = emulated("--ti-firmware --firmware-dir " + sq(tools) + " --flash-dir " +
                                   sq(flash_dir),
                               sq(tools + "/fwflip") + " --file " + sq(other));
    EXPECT_EQ(o.status, 14) << o.out << o.err;
    EXPECT_TRUE(has(o.out, "This image does not appear to be valid for the target device."))
        << o.out;
    const std::string ti = read_file(tools + "/stellaris_icdi_main_ti.bin");
    const std::vector<uint8_t> kept = bytes_of(flash_dir + "/EMU0001.probe", APP_START,
                                               static_cast<uint32_t>(ti.size()));
    EXPECT_TRUE(!ti.empty() && std::string(kept.begin(), kept.end()) == ti);
}

} // namespace
