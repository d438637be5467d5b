/*
 * Switches a debug probe between two firmwares, or loads a given file into it. Options are read
 * first and the image is settled before USB is searched; then the probe is found under either
 * running identity, sent into DFU mode, opened again under the DFU identity, programmed and
 * restarted. The device functions come from the built-in table when the environment has one,
 * otherwise from a loaded library. Switcher holds the current handle and the result of the last
 * open, which the search loops use to tell a missing probe from a refused one.
 */
#include "tools/fwflip/fwflip.h"

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "tools/fwflip/device_info.h"
#include "tools/fwflip/dfu_library.h"
#include "tools/fwflip/download.h"
#if !defined(_WIN32)
#include "tools/fwflip/dfu_usb.h"
#include "usblink/probe_scan.h"
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The device searches never give up; they pause between attempts so that
// waiting for a probe does not keep a core busy.
constexpr uint32_t SEARCH_PAUSE_MS = 10;
// Applies to the images that --target picks; a path from --file is not measured against it.
constexpr size_t MAX_IMAGE_PATH = 259;
constexpr int32_t DEFAULT_ADDRESS = 0x1800;
// As 32 bits this equals 0xFFFFFFFF, so that address is rejected as well.
constexpr int32_t NO_ADDRESS = -1;

// None stands for a file given without --target. It equals no running firmware, so such a file is
// downloaded whatever the probe runs.
enum class Firmware { None, Ti, Tarvex };

// The guid and instance matter to a loaded library; the built-in layer searches by vendor and
// product alone.
struct DeviceIdentity {
    uint16_t vendor;
    uint16_t product;
    DfuGuid guid;
    int instance;
};

constexpr DfuGuid TI_INTERFACE = {
    0xD17C772B, 0xAF45, 0x4041, {0x99, 0x79, 0xAA, 0xFE, 0x96, 0xBF, 0x63, 0x98}};
constexpr DfuGuid TARVEX_INTERFACE = {
    0x6E45736A, 0x2B1B, 0x4078, {0xB7, 0x72, 0xB3, 0xAF, 0x2B, 0x6F, 0xDE, 0x1C}};

constexpr DeviceIdentity TI_FIRMWARE = {0x1CBE, 0x00FE, TI_INTERFACE, 0};
constexpr DeviceIdentity TARVEX_FIRMWARE = {0x05AC, 0x2360, TARVEX_INTERFACE, 1};
constexpr DeviceIdentity DFU_MODE = {0x1CBE, 0x00FF, TI_INTERFACE, 0};

struct TargetImage {
    const char* target;
    const char* file;
    const char* message;
    Firmware firmware;
};

constexpr TargetImage TARGETS[] = {
    {"tarvex", "stellaris_icdi_main_tarvex.bin", "Switching Stellaris ICDI into Tarvex format...\n",
     Firmware::Tarvex},
    {"ti", "stellaris_icdi_main_ti.bin", "Switching Stellaris ICDI into TI format....\n",
     Firmware::Ti},
};

constexpr const char* HELP = "This application may be used to switch Stellaris ICDI images \n"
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

// "--target" has no short form.
constexpr int OPT_TARGET = 0x100;

// Apart from OPT_TARGET, each entry returns its short letter, so both spellings share one case in
// read_options. The zero row ends the table.
const option LONG_OPTIONS[] = {
    {"target", required_argument, nullptr, OPT_TARGET},
    {"file", required_argument, nullptr, 'f'},
    {"address", required_argument, nullptr, 'a'},
    {"skip", no_argument, nullptr, 's'},
    {"enum", no_argument, nullptr, 'e'},
    {"quiet", no_argument, nullptr, 'q'},
    {"wait", no_argument, nullptr, 'w'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

struct Options {
    // Kept apart from the text so that an empty "--target=" is reported as a bad target and not
    // ignored.
    bool has_target = false;
    std::string target;
    std::string file;
    int32_t address = DEFAULT_ADDRESS;
    bool skip = false;
    bool enumerate = false;
    bool quiet = false;
    bool wait = false;
    bool help = false;
};

// Decimal, "0x" hexadecimal or leading-"0" octal, as a 32-bit value. Text
// that is not a whole number gives NO_ADDRESS rather than a silent 0, which
// would send a binary to the start of flash.
int32_t parse_address(const char* text) {
    // strtoll sets errno on overflow but does not clear it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 0);
    // "0x1800" gives 6144 and "010" gives 8, while "12k" stops at the k and is refused, as is an
    // empty text.
    if (end == text || *end != '\0' || errno == ERANGE || value < INT32_MIN ||
        value > static_cast<long long>(UINT32_MAX))
        return NO_ADDRESS;
    // Addresses from 0x80000000 up become negative here, and download_image casts them back:
    // 0xFFFFF000 travels as -4096.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

Options read_options(int argc, char** argv) {
    Options o;
    // getopt keeps its position in globals, so a second run in the same process would otherwise
    // start where the first ended.
    plat::reset_getopt();
    int opt;
    while ((opt = getopt_long(argc, argv, "f:a:seqwh", LONG_OPTIONS, nullptr)) != -1) {
        switch (opt) {
        case OPT_TARGET:
            o.has_target = true;
            o.target = optarg;
            break;
        case 'f':
            o.file = optarg;
            break;
        case 'a':
            o.address = parse_address(optarg);
            break;
        case 's':
            o.skip = true;
            break;
        case 'e':
            o.enumerate = true;
            break;
        case 'q':
            o.quiet = true;
            break;
        case 'w':
            o.wait = true;
            break;
        case 'h':
            o.help = true;
            break;
        default:
            break; // the library has reported the option
        }
    }
    return o;
}

// Carries one run of the tool. The table, environment and options are held by reference and must
// outlive it.
class Switcher {
  public:
    Switcher(const dfu_api& api, const FwflipEnv& env, const Options& opts, std::ostream& out)
        : api_(api), env_(env), opts_(opts), io_{out, opts.quiet} {}

    int run();

  private:
    bool open(const DeviceIdentity& id) {
        std::memset(record_, 0, sizeof(record_));
        // Kept for refused(), which speaks of the latest open only; ask it before the next one.
        last_open_ =
            api_.device_open(id.vendor, id.product, &id.guid, id.instance, record_, &handle_);
        return last_open_ == 0;
    }
    // Our own DFU layer tells a probe that is there but closed to this user;
    // waiting for it would never end.
    bool refused() const {
#if !defined(_WIN32)
        return env_.builtin && last_open_ == DFU_ERR_ACCESS;
#else
        return false;
#endif
    }
    int report_refused() const {
        std::string advice;
#if !defined(_WIN32)
        advice = udev_rules_advice(env_.program_dir);
#endif
        io_.say("Error: a Stellaris ICDI probe is attached, but this user may not open it:\n" +
                advice + ".\n");
        return 1;
    }
    // Always asks for a reset: the built-in layer then restarts a device in DFU mode and merely
    // closes one in runtime mode.
    void close() { api_.device_close(handle_, 1); }
    void pause() const {
        env_.sleep ? env_.sleep(SEARCH_PAUSE_MS) : plat::sleep_ms(SEARCH_PAUSE_MS);
    }
    // Sets the image file and format of --target; false after reporting why not.
    bool resolve_target(std::string& file, Firmware& wanted);

    const dfu_api& api_;
    const FwflipEnv& env_;
    const Options& opts_;
    ToolOutput io_;
    uint8_t record_[DFU_INFO_SIZE] = {};
    DfuHandle handle_ = nullptr;
    int last_open_ = 0;
};

bool Switcher::resolve_target(std::string& file, Firmware& wanted) {
    for (const TargetImage& t : TARGETS) {
        if (opts_.target != t.target) continue;
        std::string path = plat::join_path(env_.program_dir, t.file);
        // Checked before any device is touched, so a missing image cannot leave a probe waiting in
        // DFU mode.
        if (path.size() > MAX_IMAGE_PATH || !plat::file_exists(path.c_str())) {
            io_.say(plat::format_text("Error: Can not open file \"%s\".\n", path.c_str()));
            return false;
        }
        io_.say(t.message);
        file = path;
        wanted = t.firmware;
        return true;
    }
    io_.say("Error: Error target argment. \n");
    io_.say(HELP);
    return false;
}

int Switcher::run() {
    if (opts_.help) {
        io_.say(HELP);
        return 0;
    }
    std::string file = opts_.file;
    Firmware wanted = Firmware::None;
    // A valid target replaces the path from --file when both are given.
    if (opts_.has_target && !resolve_target(file, wanted)) return 1;
    if (file.empty()) {
        io_.say("Error: Invalid file name.\n");
        return 1;
    }
    if (opts_.address == NO_ADDRESS) {
        io_.say("Please specify the address\n");
        return 1;
    }

    io_.say("Scanning USB buses for supported DFU devices...\n\n");
    Firmware running;
    for (;;) {
        if (open(TI_FIRMWARE)) {
            running = Firmware::Ti;
            break;
        }
        // Saved because the next open overwrites last_open_. A refusal is reported only after both
        // identities were tried, since the other one may still open.
        const bool ti_refused = refused();
        if (open(TARVEX_FIRMWARE)) {
            running = Firmware::Tarvex;
            break;
        }
        if (ti_refused || refused()) return report_refused();
        pause();
    }
    if (running == wanted) {
        close();
        io_.say(running == Firmware::Ti ? "Stellaris ICDI is already in TI format.\n"
                                        : "Stellaris ICDI is already in Tarvex format.\n");
        return 0;
    }

    DeviceInfo info = decode_device_info(record_);
    if (!info.dfu_mode) {
        print_device(api_, handle_, info, io_);
        io_.say("Switching device into DFU mode.\n");
        // The result is not looked at; the loop below finds out whether the device came back in
        // DFU mode.
        api_.mode_switch(handle_);
    }

    // A switched probe leaves the bus and returns under another identity, so the first attempts
    // can fail. Both running firmwares are expected under this one DFU identity.
    while (!open(DFU_MODE)) {
        if (refused()) return report_refused();
        pause();
    }
    info = decode_device_info(record_);
    if (!info.dfu_mode) {
        print_device(api_, handle_, info, io_);
        io_.say("Device is in runtime mode. Please run the application again to switch to DFU "
                "mode before attempting any other operation\n");
        close();
        return 1;
    }
    io_.say("Device is already in DFU mode.\n");

    if (info.ti_extensions) {
        uint8_t params[DFU_PARAMS_SIZE] = {};
        // The values are not used afterwards; the read serves as a test that stops the run before
        // anything is written.
        int r = api_.params_get(handle_, params);
        if (r != 0) {
            io_.say(plat::format_text("Error %s (%d) reading flash parameters.\n",
                                      dfu_error_text(api_, r), r));
            close();
            return 1;
        }
    }

    int code = download_image(api_, handle_, file, opts_.address, opts_.skip, io_);
    // Reached after a failed download too, so the device is asked to restart in either case.
    close();
    return code;
}

// Every exit once the options are read: with wait set, hold the console
// until a key (a nonzero character) or the end of input.
int leave(const Options& opts, std::ostream& out, std::istream& in, int code) {
    if (opts.wait) {
        out << "\nPress any key to exit...\n";
        out.flush();
        int c;
        do {
            // The end of input reads as a negative value, which is not 0 and so ends the loop.
            c = in.get();
        } while (c == 0);
    }
    return code;
}

} // namespace

FwflipEnv default_fwflip_env() {
    FwflipEnv env;
    env.program_dir = plat::program_dir();
    env.dfu_library = plat::shared_library_name("lmdfuqx");
#if !defined(_WIN32)
    // When set, it takes precedence over dfu_library, and run_fwflip loads nothing.
    env.builtin = &usb_dfu_api();
#endif
    env.sleep = plat::sleep_ms;
    return env;
}

int run_fwflip(int argc, char** argv, std::ostream& out, std::istream& in, const FwflipEnv& env) {
    // Declared before `api`, which may refer into it, and kept until the run is over.
    DfuLibrary dfu;
    switch (env.builtin ? DfuLoad::Ok : dfu.load(env.dfu_library.c_str())) {
    case DfuLoad::NotFound:
        out << "The driver for the USB Device Firmware Upgrade device cannot be found.\n"
               "Before running this program, please connect the DFU device to this system\n"
               "and install the device driver when prompted by Windows. \n";
        return 10;
    case DfuLoad::Unsupported:
        out << "The driver for the USB Device Firmware Upgrade device was found but appears\n"
               "to be a version which this program does not support.\n";
        return 11;
    case DfuLoad::Ok:
        break;
    }
    const dfu_api& api = env.builtin ? *env.builtin : dfu.api();
    // Comes ahead of every other call on the table; the built-in layer refuses to open a device
    // before it.
    if (api.init() != 0) {
        out << "An error was reported while attempting to load the device driver for the \n"
               "USB Device Firmware Upgrade device.\n";
        return 12;
    }

    out << "\nStellaris ICDI Device Firmware Switch\n";
    if (argc <= 1) {
        out << HELP;
        return 0;
    }
    Options opts = read_options(argc, argv);
    Switcher switcher(api, env, opts, out);
    // The run is finished before leave starts, so a wait for a key comes after all its messages.
    // The earlier returns do not wait.
    return leave(opts, out, in, switcher.run());
}
