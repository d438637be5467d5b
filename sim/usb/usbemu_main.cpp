// usbemu: runs a command with emulated Stellaris ICDI probes on an emulated
// USB bus (umockdev), so that the real adapter library, libusb and the
// kernel's usbfs interface carry the driver's bytes to the bench.
#include <dlfcn.h>
#include <fcntl.h>
#include <getopt.h>
#include <glib-unix.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "sim/board.h"
#include "sim/usb/usb_bus.h"

namespace {

using namespace usbemu;

// The exit status when the emulation cannot run on this machine.
constexpr int EXIT_CANNOT_RUN = 77;
constexpr int EXIT_USAGE = 2;
constexpr int MAX_PROBES = 32;
// Must stay within the probe's application area (124928 bytes): install() would cut a larger
// image, and boot_identity() would skip it.
constexpr size_t FIRMWARE_IMAGE_SIZE = 16 * 1024;

const char* const USAGE =
    "usage: usbemu [OPTIONS] -- COMMAND [ARGS...]\n"
    "\n"
    "Runs COMMAND with emulated Stellaris ICDI probes on an emulated USB bus\n"
    "(umockdev): the adapter library, libusb and usbfs as on a real machine,\n"
    "the bench behind each probe. Serial numbers EMU0001, EMU0002, ...\n"
    "\n"
    "  --probes N           N probes (default 1)\n"
    "  --board B[,B...]     the bench's board behind each probe (default\n"
    "                       lm3s6965; the last one named serves the rest)\n"
    "  --ti-firmware        the probes run TI's firmware\n"
    "  --dfu                the probes hold no firmware: their boot loader\n"
    "                       waits in DFU mode\n"
    "  --no-access          the device nodes refuse to open (as without the\n"
    "                       udev rules)\n"
    "  --unplug-after K     the first probe is pulled after its K-th bulk\n"
    "                       transfer; it is plugged back in once the program\n"
    "                       that lost it has closed it\n"
    "  --fault [P:]KIND:K   probe P (default 1) meets KIND at its K-th bulk\n"
    "                       transfer: unplug, stall (the endpoint halts until\n"
    "                       cleared), timeout (never answered), short (the next\n"
    "                       IN transfer ends early with a short packet)\n"
    "  --flash-dir DIR      keep each probe's target flash in DIR/SERIAL.flash\n"
    "                       and its own flash in DIR/SERIAL.probe\n"
    "  --firmware-dir DIR   write the two firmware images the emulated probes\n"
    "                       recognise (stellaris_icdi_main_ti.bin and\n"
    "                       stellaris_icdi_main_tarvex.bin) into DIR\n"
    "  --report FILE        at the end, a line per probe: serial, board,\n"
    "                       firmware, bulk transfers, modelled time\n"
    "  -v, --verbose        tell each re-enumeration\n"
    "\n"
    "Exit status: COMMAND's (128 + signal when a signal ended it), 2 bad\n"
    "usage, 77 when umockdev cannot run here.\n";

// What the command line asks for; the values here hold when an option is absent. boards must not
// become empty, since main() takes its last entry for the probes beyond the list. The number
// paired with a fault is the probe's, counted from 1.
struct Options {
    int probes = 1;
    std::vector<std::string> boards{probesim::DEFAULT_BOARD};
    ProbeFirmware firmware = ProbeFirmware::tarvex;
    bool no_access = false;
    std::vector<std::pair<int, UsbFault>> faults;
    std::string flash_dir;
    std::string firmware_dir;
    std::string report;
    bool verbose = false;
    std::vector<std::string> command;
};

int usage_error(const std::string& message) {
    std::fprintf(stderr, "usbemu: %s\nTry \"usbemu --help\".\n", message.c_str());
    return EXIT_USAGE;
}

// Accepts plain decimal digits alone, because strtoull would also take blanks and a sign and turn
// "-1" into a huge number. Zero is refused, as is a number over 64 bits, which strtoull reports
// through errno. value may have been changed even when the result is false.
bool parse_count(const std::string& text, uint64_t& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 && value > 0;
}

// "[P:]KIND:K"
bool parse_fault(const std::string& text, int& probe, UsbFault& fault) {
    // Splits at the colons: "2:stall:5" gives three parts and names probe 2, "stall:5" gives two
    // and means probe 1. A trailing colon gives an empty last part, which parse_count() refuses.
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1)
        parts.push_back(text.substr(start, colon - start));
    parts.push_back(text.substr(start));
    probe = 1;
    if (parts.size() == 3) {
        uint64_t p;
        // Checks against the upper limit, not the number of probes in use, as --probes may still
        // follow; parse() compares with that at its end.
        if (!parse_count(parts[0], p) || p > MAX_PROBES) return false;
        probe = static_cast<int>(p);
        parts.erase(parts.begin());
    }
    if (parts.size() != 2 || !parse_count(parts[1], fault.at)) return false;
    static constexpr std::pair<const char*, UsbFault::Kind> KINDS[] = {
        {"unplug", UsbFault::unplug},
        {"stall", UsbFault::stall},
        {"timeout", UsbFault::timeout},
        {"short", UsbFault::short_packet},
    };
    for (const auto& [name, kind] : KINDS) {
        if (parts[0] == name) {
            fault.kind = kind;
            return true;
        }
    }
    return false;
}

// Fills o and returns 0, or prints the reason and returns the exit status. --help ends the process
// here.
int parse(int argc, char** argv, Options& o) {
    // Numbers from 1000 on cannot collide with the characters getopt_long returns for short
    // options and errors.
    enum { OPT_PROBES = 1000, OPT_BOARD, OPT_TI, OPT_DFU, OPT_NO_ACCESS, OPT_UNPLUG, OPT_FAULT,
           OPT_FLASH_DIR, OPT_FIRMWARE_DIR, OPT_REPORT };
    static const option LONG_OPTIONS[] = {
        {"probes", required_argument, nullptr, OPT_PROBES},
        {"board", required_argument, nullptr, OPT_BOARD},
        {"ti-firmware", no_argument, nullptr, OPT_TI},
        {"dfu", no_argument, nullptr, OPT_DFU},
        {"no-access", no_argument, nullptr, OPT_NO_ACCESS},
        {"unplug-after", required_argument, nullptr, OPT_UNPLUG},
        {"fault", required_argument, nullptr, OPT_FAULT},
        {"flash-dir", required_argument, nullptr, OPT_FLASH_DIR},
        {"firmware-dir", required_argument, nullptr, OPT_FIRMWARE_DIR},
        {"report", required_argument, nullptr, OPT_REPORT},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // Silences getopt's own messages; the default case below words them in usbemu's style.
    opterr = 0;
    int c;
    // "+": options end at the command.
    while ((c = getopt_long(argc, argv, "+vh", LONG_OPTIONS, nullptr)) != -1) {
        uint64_t n = 0;
        switch (c) {
        case OPT_PROBES:
            if (!parse_count(optarg, n) || n > MAX_PROBES)
                return usage_error(std::string("--probes takes 1 to ") +
                                   std::to_string(MAX_PROBES) + ", not \"" + optarg + "\"");
            o.probes = static_cast<int>(n);
            break;
        case OPT_BOARD: {
            // A later --board replaces the earlier list instead of adding to it.
            o.boards.clear();
            std::string list = optarg;
            size_t start = 0;
            // The last name has no comma behind it, so the end of the list stands in for one. For
            // "A,B" the comma is at 1 and then at 3, and start becomes 2 and then 4, past the size
            // of 3, which ends the loop.
            for (size_t comma; start <= list.size(); start = comma + 1) {
                comma = list.find(',', start);
                if (comma == std::string::npos) comma = list.size();
                const std::string name = list.substr(start, comma - start);
                if (!probesim::find_board(name))
                    return usage_error("the bench has no board \"" + name + "\"");
                o.boards.push_back(name);
            }
            break;
        }
        case OPT_TI:
            // Shares its field with --dfu, so the later of the two options wins.
            o.firmware = ProbeFirmware::ti;
            break;
        case OPT_DFU:
            o.firmware = ProbeFirmware::dfu;
            break;
        case OPT_NO_ACCESS:
            o.no_access = true;
            break;
        case OPT_UNPLUG:
            if (!parse_count(optarg, n))
                return usage_error(std::string("--unplug-after takes a transfer count, not \"") +
                                   optarg + "\"");
            // Shorthand for --fault 1:unplug:K.
            o.faults.push_back({1, UsbFault{UsbFault::unplug, n}});
            break;
        case OPT_FAULT: {
            int probe = 1;
            UsbFault f{};
            if (!parse_fault(optarg, probe, f))
                return usage_error(std::string("bad --fault \"") + optarg +
                                   "\": give [PROBE:]unplug|stall|timeout|short:COUNT");
            o.faults.push_back({probe, f});
            break;
        }
        case OPT_FLASH_DIR:
            o.flash_dir = optarg;
            break;
        case OPT_FIRMWARE_DIR:
            o.firmware_dir = optarg;
            break;
        case OPT_REPORT:
            o.report = optarg;
            break;
        case 'v':
            o.verbose = true;
            break;
        case 'h':
            std::fputs(USAGE, stdout);
            std::exit(0);
        default:
            return usage_error(std::string("unknown option or missing value: ") +
                               argv[optind - 1]);
        }
    }
    // getopt_long has stepped over "--", so optind is at the command's name; what follows is
    // passed on unread, even if it looks like an option.
    for (int i = optind; i < argc; ++i)
        o.command.push_back(argv[i]);
    if (o.command.empty()) return usage_error("no command given (put it after --)");
    // Waits until the options are read, because --fault may come before --probes.
    for (const auto& [probe, fault] : o.faults)
        if (probe > o.probes)
            return usage_error("a fault names probe " + std::to_string(probe) + " of " +
                               std::to_string(o.probes));
    return 0;
}

// The firmware images the emulated probes boot: made up, each starting with
// its name, the rest from a generator seeded by it.
std::vector<uint8_t> firmware_image(ProbeFirmware firmware) {
    // The name makes the two images differ from their first bytes on and lets a reader of a flash
    // file recognise them.
    const std::string name = std::string("Stellaris ICDI, ") + probe_identity(firmware).name +
                             " (emulated)";
    std::vector<uint8_t> image(name.begin(), name.end());
    image.push_back(0);
    uint32_t x = firmware == ProbeFirmware::ti ? 0x7105EEDu : 0x7A3E5EEDu;
    while (image.size() < FIRMWARE_IMAGE_SIZE) {
        // A linear congruential step, wrapping at 32 bits, of which the top byte is used. The
        // bytes must come out the same in each run: boot_identity() compares a kept probe flash
        // with them, so changing the name, seed or constants would make older .probe files come up
        // as the boot loader.
        x = x * 1664525u + 1013904223u;
        image.push_back(static_cast<uint8_t>(x >> 24));
    }
    return image;
}

// A file that cannot be opened gives an empty vector, which main() treats like a flash of the
// wrong size.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// Index 0 becomes EMU0001. The serial also names the probe's files in the flash folder.
std::string serial_of(int index) {
    char text[16];
    std::snprintf(text, sizeof text, "EMU%04d", index + 1);
    return text;
}

// Shared by the callbacks that main() hangs on its loop. pid goes back to -1 when the command has
// ended, which keeps forward_signal() from signalling a process number that may belong to another
// process by then.
struct Child {
    pid_t pid = -1;
    int status = 0;
    GMainLoop* loop = nullptr;
};

// Starts the command, which inherits umockdev's preload library and the test
// bed's folder ($UMOCKDEV_DIR). In a child of a threaded process only
// async-signal-safe calls follow the fork.
pid_t spawn(const Options& o, std::string& error) {
    // Built before the fork because allocating memory is not allowed in the child. The pointers
    // lead into args, a copy, as execvp wants them writable; args must not change after this.
    std::vector<char*> argv;
    std::vector<std::string> args = o.command;
    for (std::string& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    // Root opens any file whatever its mode; in a user namespace of its own
    // the device nodes (owned by the real root) are closed to it as to anyone.
    const bool drop_override = o.no_access && geteuid() == 0;

    // Tells the parent whether the command started. A successful exec closes the child's end
    // through O_CLOEXEC, so the parent reads end of file; a failure sends the step that failed and
    // its errno.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return -1;
    }
    if (pid == 0) {
        close(report[0]);
        // Names the step under way: u for the user namespace, x for the exec. The parent picks its
        // message and return value by it.
        char step = 'u';
        if (!drop_override || unshare(CLONE_NEWUSER) == 0) {
            step = 'x';
            execvp(argv[0], argv.data());
        }
        // Saved at once, since the writes below may change errno.
        const int e = errno;
        (void)!write(report[1], &step, 1);
        (void)!write(report[1], &e, sizeof e);
        // Leaves without exit handlers and without flushing stdio buffers, which are copies of the
        // parent's.
        _exit(127);
    }
    // Without this the parent's own copy would keep the pipe open, and the read below would wait
    // forever after a successful start.
    close(report[1]);
    char step = 0;
    int e = 0;
    if (read(report[0], &step, 1) == 1 && read(report[0], &e, sizeof e) == sizeof e) {
        close(report[0]);
        // Collects the failed child here, as no child watch exists yet.
        waitpid(pid, nullptr, 0);
        error = step == 'u' ? std::string("--no-access as root needs a user namespace: unshare: ") +
                                  std::strerror(e)
                            : "cannot run " + o.command[0] + ": " + std::strerror(e);
        errno = e;
        // main() turns -2 into exit status 77, as the machine cannot do what --no-access needs,
        // and -1 into 127, as a shell does for a command it cannot find.
        return step == 'u' ? -2 : -1;
    }
    close(report[0]);
    return pid;
}

// Passes on SIGINT, SIGTERM and SIGHUP alike as SIGTERM. usbemu itself keeps running until the
// command has ended, so the flash and the report are still written after an interrupt.
gboolean forward_signal(gpointer data) {
    auto* child = static_cast<Child*>(data);
    if (child->pid > 0) kill(child->pid, SIGTERM);
    return G_SOURCE_CONTINUE;
}

} // namespace

// True when umockdev's preload library is in LD_PRELOAD.
bool preloaded(const std::string& preload) {
    const char* list = std::getenv("LD_PRELOAD");
    return list && std::strstr(list, preload.c_str());
}

// Makes sure of the preload library, loads the bench plugin, builds the probes, plugs them in, and
// then starts the command and runs the main loop until it ends. Afterwards it keeps the flashes,
// writes the report and returns the command's status. The steps depend on this order: the command
// must find the probes when it starts, and the loop must run for pulls and re-enumerations to take
// effect.
int main(int argc, char** argv) {
    Options o;
    if (const int status = parse(argc, argv, o); status != 0) return status;

    const std::string preload = UMOCKDEV_PRELOAD;
    if (access(preload.c_str(), R_OK) != 0) {
        std::fprintf(stderr,
                     "usbemu: cannot emulate USB here: umockdev's preload library %s is missing "
                     "(Debian package umockdev)\n",
                     preload.c_str());
        return EXIT_CANNOT_RUN;
    }
    // usbemu runs under the preload library itself: the test bed then sends
    // the hot-plug events that libusb in the command listens to, as it reads
    // the emulated sysfs for them.
    if (!preloaded(preload)) {
        const char* old = std::getenv("LD_PRELOAD");
        // Libraries the user preloads already are kept behind umockdev's, joined by a colon. The
        // new process finds the library in the list and passes the test above, so this happens
        // once. argv is still in its original order, because "+" keeps getopt_long from
        // rearranging it.
        const std::string list = preload + (old && *old ? std::string(":") + old : "");
        setenv("LD_PRELOAD", list.c_str(), 1);
        execv("/proc/self/exe", argv);
        std::fprintf(stderr, "usbemu: cannot start again under %s: %s\n", preload.c_str(),
                     std::strerror(errno));
        return EXIT_CANNOT_RUN;
    }

    // The order matters: install() below picks index 0 for TI's firmware and 1 for the other.
    const std::vector<FirmwareImage> images = {
        {ProbeFirmware::ti, firmware_image(ProbeFirmware::ti)},
        {ProbeFirmware::tarvex, firmware_image(ProbeFirmware::tarvex)},
    };
    if (!o.firmware_dir.empty()) {
        for (const FirmwareImage& image : images) {
            const std::string path = o.firmware_dir + "/stellaris_icdi_main_" +
                                     (image.firmware == ProbeFirmware::ti ? "ti" : "tarvex") +
                                     ".bin";
            if (!write_file(path, image.bytes)) {
                std::fprintf(stderr, "usbemu: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }

    // The benches' emulator must not meet umockdev's GLib (bench_ops.h).
    const std::string plugin = plat::join_path(plat::program_dir(), "usbemu_bench.so");
    // RTLD_LOCAL keeps the plugin's symbols from the rest of the process, and RTLD_DEEPBIND makes
    // the plugin prefer its own over those already loaded. The library is not closed again, as the
    // probes call into it through ops until the end.
    void* library = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    auto ops_of = library ? reinterpret_cast<usbemu_bench_ops_fn>(dlsym(library, BENCH_OPS_EXPORT))
                          : nullptr;
    const bench_ops* ops = ops_of ? ops_of() : nullptr;
    // Covers a plugin that does not load, one without the expected export, and one that returns no
    // table.
    if (!ops) {
        std::fprintf(stderr, "usbemu: cannot load the bench %s: %s\n", plugin.c_str(),
                     library ? "not the bench plugin" : dlerror());
        return 1;
    }

    std::vector<std::unique_ptr<EmulatedProbe>> probes;
    for (int i = 0; i < o.probes; ++i) {
        const std::string serial = serial_of(i);
        // With two boards and four probes the indexes are 0, 1, 1, 1: the last board named serves
        // the rest.
        const std::string& board_name = o.boards[std::min<size_t>(i, o.boards.size() - 1)];
        std::string flash_file, probe_file;
        if (!o.flash_dir.empty()) {
            flash_file = o.flash_dir + "/" + serial + ".flash";
            probe_file = o.flash_dir + "/" + serial + ".probe";
        }
        std::vector<uint8_t> probe_flash;
        if (!probe_file.empty()) probe_flash = read_file(probe_file);
        // Just a file of exactly the flash size counts; otherwise the probe starts from erased
        // flash. A kept flash takes precedence over the firmware options, so a firmware switch
        // made in one run lasts into the next.
        const bool kept = probe_flash.size() == PROBE_FLASH_SIZE;
        ProbeDfu dfu(kept ? probe_flash : std::vector<uint8_t>{}, images);
        if (!kept && o.firmware != ProbeFirmware::dfu)
            dfu.install(images[o.firmware == ProbeFirmware::ti ? 0 : 1].bytes);
        void* bench = ops->create(board_name.c_str(), flash_file.c_str());
        if (!bench) {
            std::fprintf(stderr, "usbemu: the bench could not make board %s\n",
                         board_name.c_str());
            return 1;
        }
        // Takes over the bench, which is destroyed with the probe.
        auto probe = std::make_unique<EmulatedProbe>(serial, *ops, bench, std::move(dfu));
        for (const auto& [index, fault] : o.faults)
            if (index == i + 1) probe->faults.push_back(fault);
        probes.push_back(std::move(probe));
    }

    UsbBus bus;
    std::string error;
    if (!bus.create(error)) {
        std::fprintf(stderr, "usbemu: cannot emulate USB here: %s\n", error.c_str());
        return EXIT_CANNOT_RUN;
    }
    // Has to come before plug(), as it affects device nodes made later.
    bus.set_no_access(o.no_access);
    bus.set_verbose(o.verbose);
    // The flash decides the identity, not the option: a probe left erased for --dfu comes up as
    // its boot loader. Ports count from 1, like the probe numbers of --fault.
    for (int i = 0; i < o.probes; ++i)
        if (!bus.plug(*probes[i], i + 1, probes[i]->dfu.boot_identity())) return 1;

    Child child;
    child.pid = spawn(o, error);
    if (child.pid < 0) {
        std::fprintf(stderr, "usbemu: %s\n", error.c_str());
        return child.pid == -2 ? EXIT_CANNOT_RUN : 127;
    }
    // Must exist before the loop runs, since the watch's callback quits it through child.loop. A
    // command that ends before the watch is set is still noticed.
    child.loop = g_main_loop_new(nullptr, FALSE);
    g_child_watch_add(
        child.pid,
        [](GPid, gint status, gpointer data) {
            auto* c = static_cast<Child*>(data);
            c->status = status;
            c->pid = -1;
            g_main_loop_quit(c->loop);
        },
        &child);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        g_unix_signal_add(sig, forward_signal, &child);
    // Runs the default context, which also carries the work that the bus's handlers post, so
    // probes come and go during this call.
    g_main_loop_run(child.loop);
    g_main_loop_unref(child.loop);

    std::FILE* report = o.report.empty() ? nullptr : std::fopen(o.report.c_str(), "w");
    // A missing report is worth a message but does not change the exit status, which stays the
    // command's.
    if (!o.report.empty() && !report)
        std::fprintf(stderr, "usbemu: cannot write the report %s\n", o.report.c_str());
    for (auto& p : probes) {
        // A handler may still be at work on the test bed's thread.
        std::lock_guard<std::mutex> lock(p->lock);
        p->bench.save_flash();
        if (!o.flash_dir.empty() &&
            !write_file(o.flash_dir + "/" + p->serial + ".probe", p->dfu.flash()))
            std::fprintf(stderr, "usbemu: cannot keep the flash of %s\n", p->serial.c_str());
        probesim_counters c{};
        p->bench.get_counters(&c);
        std::string struck;
        for (uint64_t n : p->struck)
            struck += (struck.empty() ? "" : ",") + std::to_string(n);
        const char* line = "%s board=%s firmware=%s bulk_transfers=%llu modelled_us=%llu "
                           "faults_struck=%s\n";
        // Asks the flash afresh, so the report names the firmware the probe would boot now, after
        // any switch the command made, rather than the one it began with.
        const char* firmware = probe_identity(p->dfu.boot_identity()).name;
        // The numbers of the struck transfers are joined as in "3,7"; a dash stands for none, so
        // that the field is not left empty.
        if (report)
            std::fprintf(report, line, p->serial.c_str(), p->bench.board_name(), firmware,
                         static_cast<unsigned long long>(p->bulk_transfers),
                         static_cast<unsigned long long>(c.modelled_us),
                         struck.empty() ? "-" : struck.c_str());
        if (o.verbose)
            std::fprintf(stderr, "usbemu: %s: %llu bulk transfers, %.3f s modelled\n",
                         p->serial.c_str(), static_cast<unsigned long long>(p->bulk_transfers),
                         static_cast<double>(c.modelled_us) / 1e6);
    }
    if (report) std::fclose(report);
    // Probes stay: the test bed's worker may still be finishing a handler.
    for (auto& p : probes)
        (void)p.release();

    // Follows the shell's convention: a command ended by SIGTERM, signal 15, gives 143.
    if (WIFSIGNALED(child.status)) return 128 + WTERMSIG(child.status);
    return WEXITSTATUS(child.status);
}
