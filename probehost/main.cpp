// probehost: plays the IDE's part for the target driver from the command line.
#include <getopt.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"
#include "probedrv/context/option_string.h"
#include "probehost/commands/commands.h"
#include "probehost/commands/production_line.h"
#include "probehost/base/output.h"
#include "probehost/base/progress.h"
#include "probehost/session/session.h"
#include "probehost/session/sim_layout.h"
#include "probehost/session/usb_probes.h"
#include "usblink/probe_identity.h"
#include "probehost/session/timing.h"

using namespace probedrv;

namespace {

using namespace probehost;

// The usage text below states this number as well, so the two must change together.
constexpr unsigned DEFAULT_RUN_TIMEOUT_S = 30;
// A macro rather than a constant, because option_text pastes it onto a neighbouring string
// literal.
#define HOST_CACHE_OPTION "--cache-code=1"

const char* const USAGE_TEXT =
    "usage: probehost [OPTIONS] COMMAND [ARGS...]\n"
    "       probehost [OPTIONS] -c \"COMMAND ARGS\" [-c \"COMMAND ARGS\" ...]\n"
    "\n"
    "Loads the target driver, connects to the target and runs the commands in order;\n"
    "the first failing command ends the session.\n"
    "\n"
    "Options:\n"
    "  --driver-dir DIR     directory holding the driver library (default: beside probehost)\n"
    "  --device NAME        device to connect to, as the toolkit names it (e.g. LM3S6965)\n"
    "  --options TEXT       driver option string (\"tarvex_setcontext --link-clk=1000000 ...\")\n"
    "  --clock HZ, --frequency HZ\n"
    "                       the probe's SWD clock, 10000 to 10000000 Hz, set in whole\n"
    "                       kHz (default: the option string's --link-clk, or 500000);\n"
    "                       it overrides the option string's\n"
    "  --sim BOARD          connect to the simulated probe with BOARD (lm3s811, lm3s6965,\n"
    "                       tm4c123gh6pm, tm4c1294ncpdt); --device defaults to its chip\n"
    "  --probe SERIAL       the probe with that USB serial number (\"list\" shows them;\n"
    "                       Linux); default: the first one found\n"
    "  --probe all          run flash and verify on every probe at once, one probehost\n"
    "                       per probe, with a line per probe (a production line)\n"
    "  --symbols ELF        take symbol names for addresses from an ELF file\n"
    "  --timeout SECONDS    how long \"run\" waits for a halt before stopping the target\n"
    "                       (default 30; 0 waits without limit)\n"
    "  --port swd|jtag      the debug port (default: the device's, SWD)\n"
    "  --reset hw|vector|system\n"
    "                       how the driver resets the target (default: the device's)\n"
    "  --run-after-download \"flash\" leaves the target running from reset\n"
    "  -v, --verbose        also show the option string, the memory map and each\n"
    "                       command as it starts\n"
    "  -q, --quiet          show only results and errors\n"
    "  --timing             at the end, show where the time went: the connect, each\n"
    "                       command with the driver's erase, program, verify and\n"
    "                       reset in it, and the disconnect (under --sim the bench's\n"
    "                       modelled time and USB transfers)\n"
    "  --json               one JSON object per command on standard output (command,\n"
    "                       args, ok, status, output lines, fields, error); the rest\n"
    "                       goes to standard error\n"
    "  --version            show the version\n"
    "  --erase=sector|chip|none\n"
    "                       what \"flash\" erases: the sectors the image touches (their\n"
    "                       other bytes are read first and programmed back), the\n"
    "                       whole flash, or nothing (default: the option string's,\n"
    "                       sector)\n"
    "  -c, --command TEXT   one command with its arguments; may repeat\n"
    "  -h, --help           show this text\n"
    "\n"
    "Commands (ADDR: a number such as 0x20000000, or a symbol, or symbol+offset):\n"
    "  flash IMAGE [BASE] [--base ADDR] [--offset DELTA] [--no-verify] [--read-back]\n"
    "                                 erase, program and verify an image (ELF, Intel\n"
    "                                 HEX, S-record, or raw binary at BASE); --base\n"
    "                                 moves an image to ADDR, --offset by DELTA; its\n"
    "                                 parts in RAM are written to RAM; sectors that\n"
    "                                 hold the image already are left alone; what\n"
    "                                 the image leaves out of the sectors it erases is\n"
    "                                 saved in a journal first (see --help's end)\n"
    "  flash --restore                program back what an interrupted flash of this\n"
    "                                 target kept (any flash does it first)\n"
    "  verify IMAGE [BASE] [--base ADDR] [--offset DELTA] [--read-back]\n"
    "                                 compare target memory with an image (flash by\n"
    "                                 CRCs computed on the target, or read back)\n"
    "  erase [--chip | --sectors ADDR LEN]\n"
    "                                 erase the whole flash, or the sectors that hold\n"
    "                                 ADDR..ADDR+LEN-1\n"
    "  read ADDR LEN [-o FILE]        show memory, or save it to FILE (.hex: Intel HEX,\n"
    "                                 .srec/.s19/.s28/.s37/.mot: S-record, else raw)\n"
    "  read8|read16|read32 ADDR [COUNT]\n"
    "                                 show COUNT values, each one access of that width\n"
    "  write ADDR FILE                write a file's bytes to memory\n"
    "  write8|write16|write32 ADDR VALUE...\n"
    "                                 write values, each one access of that width\n"
    "  fill ADDR LEN BYTE             fill memory with a byte\n"
    "  regs                           show the registers\n"
    "  reg NAME [VALUE]               show or set r0-r12, sp, lr, pc, xpsr, msp, psp,\n"
    "                                 primask, basepri, faultmask or control\n"
    "  reset [--halt] [--kind hw|vector|system]\n"
    "                                 reset the target; it runs unless --halt\n"
    "  step [N]                       execute N instructions (default 1)\n"
    "  break ADDR                     set a breakpoint\n"
    "  watch ADDR LEN r|w|rw          set a data watchpoint\n"
    "  breaks                         list breakpoints and watchpoints by number\n"
    "  delete N|all                   remove a breakpoint or watchpoint\n"
    "  run [--until ADDR] [--timeout SECONDS] [--semihosting]\n"
    "                                 run until a halt (or until ADDR is reached); a\n"
    "                                 HardFault halts it and is named with its cause;\n"
    "                                 --semihosting serves BKPT 0xAB requests (console\n"
    "                                 on standard output and input; the program's exit\n"
    "                                 status ends probehost)\n"
    "  rtt [--channel N] [--timeout SECONDS] [--address ADDR]\n"
    "                                 run the target and stream its RTT up channel N\n"
    "                                 (default 0) to standard output, standard input\n"
    "                                 to down channel 0, until it halts, the time-out\n"
    "                                 or Ctrl-C\n"
    "  go                             start the target and go on at once\n"
    "  wait [--timeout SECONDS]       wait for the running target to halt\n"
    "  halt                           stop the target\n"
    "  info                           show the driver directory, pc, SWD clock and core\n"
    "  gdbserver [--port N] [--bind ADDR] [--once] [--rtt-port N]\n"
    "                                 serve GDB's remote protocol on 127.0.0.1:N\n"
    "                                 (default 3333; 0 picks a free port and prints it);\n"
    "                                 one client at a time, others refused; --once ends\n"
    "                                 after the first client; --bind listens on another\n"
    "                                 address; --rtt-port serves RTT channel 0 after\n"
    "                                 \"monitor rtt start\"; \"monitor help\" lists more\n"
    "  algo FILE                      describe a flash algorithm file (no target)\n"
    "  list                           the probes on the USB bus with serial number and\n"
    "                                 firmware (no target)\n"
    "  boards                         the bench's boards (no target)\n"
    "  devices [PATTERN]              the toolkit's devices (no target)\n"
    "\n"
    "--options TEXT keys (the driver's own option string; later keys win):\n"
    "  --link-clk=HZ        SWD clock          --debug-port=0|1    SWD or JTAG\n"
    "  --reset=0|1|2|3      hardware, vector, system, none\n"
    "  --erase=0|1|2        none, sectors, chip\n"
    "  --ifrun=0|1          reset and run the target when the session ends\n"
    "  --cache-code=1       cached code is dropped at every halt (probehost always\n"
    "                       reads flash from the chip; 0 is refused)\n"
    "  --driver=FILE        a flash algorithm file (may repeat)\n"
    "  --link-name=NAME     the adapter's name\n"
    "\n"
    "Exit status: 0 success, 1 a command failed, 2 bad usage, 3 no connection,\n"
    "130 interrupted (Ctrl-C), 143 SIGTERM: the session ends through its normal\n"
    "path (breakpoints out, the target halted by run and wait, flash work finished,\n"
    "then disconnected).\n"
    "\n"
    "Flash journal: before \"flash\" erases a sector, the bytes of it that the image\n"
    "leaves out go to a journal file, one per target, in $PROBEHOST_STATE_DIR (else\n"
    "$XDG_STATE_HOME/probehost or ~/.local/state/probehost; %LOCALAPPDATA%\\probehost\n"
    "on Windows); it is deleted once they are programmed back and checked.\n";

// What the command line asked for, filled by parse_arguments and then passed on as const. The
// erase, clock, port and reset fields hold finished driver options rather than the user's words,
// and an empty one leaves the matter to the option string or the driver.
struct Arguments {
    // Empty means the directory probehost itself is in.
    std::string driver_dir;
    // Under --sim an empty name is replaced by the board's own chip; without --sim it is a usage
    // error once a session is needed.
    std::string device;
    std::string options;
    std::string sim_board;
    std::string probe; // --probe: a serial number, "all" or empty
    // The places in argv that --probe took, left out of a production line's runs.
    std::vector<int> probe_args;
    std::string symbols;
    unsigned run_timeout_s = DEFAULT_RUN_TIMEOUT_S;
    std::string erase; // the driver's option for --erase, or empty
    std::string clock; // the driver's option for --clock, or empty
    std::string port;  // the driver's option for --port, or empty
    std::string reset; // the driver's option for --reset, or empty
    bool run_after_download = false;
    bool timing = false;
    Verbosity verbosity = Verbosity::normal;
    bool json = false;
    // One list of words per command, in the order they run. No list is empty, because an empty -c
    // is refused and a trailing command has at least one word; run_session relies on this when it
    // reads the first word.
    std::vector<std::vector<std::string>> commands;
    bool help = false;
    bool version = false;
};

// Returns the exit status as well as printing, so a caller can leave with a single return
// statement.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "probehost: %s\nTry \"probehost --help\".\n", message.c_str());
    return EXIT_USAGE;
}

// Numbered from 1000 so that no code can equal a short option's letter, since both come out of
// getopt_long through the same return value.
enum LongOnly {
    OPT_DRIVER_DIR = 1000,
    OPT_DEVICE,
    OPT_OPTIONS,
    OPT_SIM,
    OPT_PROBE,
    OPT_SYMBOLS,
    OPT_TIMEOUT,
    OPT_ERASE,
    OPT_CLOCK,
    OPT_PORT,
    OPT_RESET,
    OPT_RUN_AFTER_DOWNLOAD,
    OPT_JSON,
    OPT_TIMING,
    OPT_VERSION,
};

// A word of an option and the driver option it stands for.
struct Choice {
    const char* name;
    const char* option;
};
constexpr Choice PORT_CHOICES[] = {{"swd", "--debug-port=0"}, {"jtag", "--debug-port=1"}};

// Taking the array by reference lets the compiler deduce its length, so a table can grow without a
// count to maintain. The comparison is exact, and a word that is not in the table, "SWD" for
// instance, gives null.
template <size_t N> const char* choose(const Choice (&choices)[N], const char* word) {
    for (const Choice& c : choices)
        if (std::strcmp(word, c.name) == 0) return c.option;
    return nullptr;
}

// --erase names and the driver's erase modes.
struct EraseChoice {
    const char* name;
    const char* option;
};
// The driver's numbers do not follow the order of this table: 0 erases nothing, 1 the sectors and
// 2 the chip.
constexpr EraseChoice ERASE_CHOICES[] = {
    {"sector", "--erase=1"},
    {"chip", "--erase=2"},
    {"none", "--erase=0"},
};

// Fills `args`; returns EXIT_OK or EXIT_USAGE (after the message).
int parse_arguments(int argc, char** argv, Arguments& args) {
    // Entries with the same last value are one option under several names: --clock and --frequency
    // share a code, and --verbose, --quiet, --command and --help return their short letters. The
    // row of zeros ends the table and must stay last.
    static const option long_options[] = {
        {"driver-dir", required_argument, nullptr, OPT_DRIVER_DIR},
        {"device", required_argument, nullptr, OPT_DEVICE},
        {"options", required_argument, nullptr, OPT_OPTIONS},
        {"sim", required_argument, nullptr, OPT_SIM},
        {"probe", required_argument, nullptr, OPT_PROBE},
        {"symbols", required_argument, nullptr, OPT_SYMBOLS},
        {"timeout", required_argument, nullptr, OPT_TIMEOUT},
        {"erase", required_argument, nullptr, OPT_ERASE},
        {"clock", required_argument, nullptr, OPT_CLOCK},
        {"frequency", required_argument, nullptr, OPT_CLOCK},
        {"port", required_argument, nullptr, OPT_PORT},
        {"reset", required_argument, nullptr, OPT_RESET},
        {"run-after-download", no_argument, nullptr, OPT_RUN_AFTER_DOWNLOAD},
        {"verbose", no_argument, nullptr, 'v'},
        {"quiet", no_argument, nullptr, 'q'},
        {"json", no_argument, nullptr, OPT_JSON},
        {"timing", no_argument, nullptr, OPT_TIMING},
        {"version", no_argument, nullptr, OPT_VERSION},
        {"command", required_argument, nullptr, 'c'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // getopt keeps its position in globals, so it is reset before the scan. Its own messages are
    // turned off with opterr because usage_error words them.
    plat::reset_getopt();
    opterr = 0;
    int c;
    // "+": options end at the command, whose own arguments may start with "-".
    while ((c = getopt_long(argc, argv, "+c:hvq", long_options, nullptr)) != -1) {
        switch (c) {
        case OPT_DRIVER_DIR:
            args.driver_dir = optarg;
            break;
        case OPT_DEVICE:
            args.device = optarg;
            break;
        case OPT_OPTIONS:
            args.options = optarg;
            break;
        case OPT_SIM:
            args.sim_board = optarg;
            break;
        case OPT_PROBE:
            // An empty serial is refused because an empty args.probe stands for an option that was
            // not given.
            if (!*optarg) return usage_error("--probe takes a serial number or \"all\"");
            args.probe = optarg;
            // "--probe X" takes two arguments, "--probe=X" one.
            if (optind >= 2 && argv[optind - 1] == optarg) args.probe_args.push_back(optind - 2);
            // By now optind is past the value. For "probehost --probe all flash" it is 3 and
            // argv[2] is the value itself, so 1 and 2 are stored. For "--probe=all" optarg points
            // into the middle of argv[1], the pointers differ and 1 alone is stored. The "+" keeps
            // getopt from reordering argv, so the places still hold when main walks it.
            args.probe_args.push_back(optind - 1);
            break;
        case OPT_SYMBOLS:
            args.symbols = optarg;
            break;
        case OPT_TIMEOUT: {
            uint32_t t;
            if (!parse_number(optarg, t))
                return usage_error(std::string("bad time-out \"") + optarg + "\"");
            args.run_timeout_s = t;
            break;
        }
        case OPT_ERASE: {
            // Cleared first so that a wrong word in a second --erase is noticed, rather than
            // hidden by the value an earlier one left behind.
            args.erase.clear();
            for (const EraseChoice& e : ERASE_CHOICES)
                if (std::strcmp(optarg, e.name) == 0) args.erase = e.option;
            if (args.erase.empty())
                return usage_error(std::string("--erase takes sector, chip or none, not \"") +
                                   optarg + "\"");
            break;
        }
        case OPT_CLOCK: {
            uint32_t hz;
            if (!parse_number(optarg, hz))
                return usage_error(std::string("bad clock \"") + optarg +
                                   "\": give the SWD clock in Hz");
            // The range is checked here, so a bad clock is a usage error before any driver is
            // loaded. A good one is passed on in Hz: 1000000 becomes "--link-clk=1000000".
            if (std::string error; !check_probe_clock(hz, error)) return usage_error(error);
            args.clock = "--link-clk=" + std::to_string(hz);
            break;
        }
        case 'c': {
            std::vector<std::string> words;
            // The text of -c arrives as one argument, so it is split into words here with quotes
            // respected; a trailing command has already been split by the shell.
            if (!split_words(optarg, words))
                return usage_error(std::string("unbalanced quote in \"") + optarg + "\"");
            if (words.empty()) return usage_error("empty command after -c");
            args.commands.push_back(words);
            break;
        }
        case OPT_PORT:
            if (const char* o = choose(PORT_CHOICES, optarg))
                args.port = o;
            else
                return usage_error(std::string("--port takes swd or jtag, not \"") + optarg + "\"");
            break;
        case OPT_RESET:
            if (const char* o = reset_option(optarg))
                args.reset = o;
            else
                return usage_error(std::string("--reset takes hw, vector or system, not \"") +
                                   optarg + "\"");
            break;
        case OPT_RUN_AFTER_DOWNLOAD:
            args.run_after_download = true;
            break;
        case 'v':
            args.verbosity = Verbosity::verbose;
            break;
        case 'q':
            args.verbosity = Verbosity::quiet;
            break;
        case OPT_JSON:
            args.json = true;
            break;
        case OPT_TIMING:
            args.timing = true;
            break;
        // This and --help just set a flag and let the scan go on, so a wrong option later on the
        // line still ends in a usage error.
        case OPT_VERSION:
            args.version = true;
            break;
        case 'h':
            args.help = true;
            break;
        default:
            if (optopt && optopt < 256)
                return usage_error(std::string("unknown option -") + static_cast<char>(optopt));
            return usage_error(std::string("unknown option or missing value: ") + argv[optind - 1]);
        }
    }
    // Whatever the scan did not take is one command with its arguments, including those that begin
    // with a dash. Mixing it with -c is refused, as the two forms are alternatives.
    if (optind < argc) {
        if (!args.commands.empty())
            return usage_error("give either one command or -c options, not both");
        args.commands.emplace_back(argv + optind, argv + argc);
    }
    // The driver's option parser runs getopt too: only once ours is done.
    if (uint32_t cache = 0;
        option_cache_code(std::string(OPTION_HEAD_WORD) + " " + args.options, cache) && cache == 0)
        return usage_error("--options: --cache-code=0 keeps flash cached across runs; probehost "
                           "reads flash from the chip whenever the core has run, so it takes "
                           "only --cache-code=1");
    return EXIT_OK;
}

// Builds the driver's option string: the head word, the user's own options, then those made from
// probehost's switches. The order decides conflicts. With "--erase=2" in --options and --erase
// sector on the command line, the string holds --erase=2 and later --erase=1, so sectors are
// erased.
std::string option_text(const Arguments& args) {
    const std::string& given = args.options;
    std::string text;
    // The head word must come first and is added just where the user left it out; a text that
    // starts with it is taken as it is.
    if (given.empty())
        text = OPTION_HEAD_WORD;
    else if (given.compare(0, std::strlen(OPTION_HEAD_WORD), OPTION_HEAD_WORD) == 0)
        text = given;
    else
        text = std::string(OPTION_HEAD_WORD) + " " + given;
    // Of two erase or clock options the later wins.
    if (!args.erase.empty()) text += " " + args.erase;
    if (!args.clock.empty()) text += " " + args.clock;
    if (!args.port.empty()) text += " " + args.port;
    if (!args.reset.empty()) text += " " + args.reset;
    // Whatever probehost shows or keeps is read from the chip: the driver
    // drops cached code at every halt, as the program may have written its
    // own flash while it ran.
    text += " " HOST_CACHE_OPTION;
    return text;
}

// Seconds of work: under --sim the bench's modelled time, so that a figure
// means the same on every machine.
Stopwatch make_stopwatch(const SimLayout* sim) {
    Stopwatch w;
    if (sim && sim->has_modelled_time()) {
        // Keeps a pointer to the layout, so the SimLayout must outlive the stopwatch and copies of
        // this function.
        w.now_us = [sim] { return sim->modelled_us(); };
        w.modelled = true;
    } else {
        // The start time is captured by value, so readings count microseconds from this call. A
        // steady clock is used because the wall clock can be set back in the middle of a span.
        const auto start = std::chrono::steady_clock::now();
        w.now_us = [start] {
            return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count());
        };
    }
    return w;
}

// The driver calls --timing names within a span.
const char* init_part(uint32_t code) {
    switch (code) {
    case AG_INIT_FLASH_ERASE:
        return "erase";
    case AG_INIT_FLASH_DOWNLOAD:
        return "program";
    case AG_INIT_FLASH_VERIFY:
        return "verify";
    case AG_INIT_RESET:
        return "reset";
    default:
        // Null makes the observer in run_session ignore the call. As the same code gives the same
        // answer at its start and its end, begun and ended parts stay in pairs.
        return nullptr;
    }
}

// The flash journal of the target this session connects to. A bench keeping
// its flash in a file is a target of its own per file; a bench without one
// loses its flash with the session, and its journal goes with the bench's
// folder. A probe on USB is the one probe the adapter library opens.
FlashJournal journal_of(const Arguments& args, const SimLayout& sim, const std::string& device) {
    // For the device LM3S6965 the journal is named "LM3S6965-usb", which keeps it apart from a
    // bench's journal for the same chip.
    if (args.sim_board.empty()) return FlashJournal(state_dir(), device + "-usb");
    const char* flash_file = std::getenv("PROBESIM_FLASH_FILE");
    // An empty variable counts as unset.
    if (!flash_file || !*flash_file) return FlashJournal(sim.dir(), device);
    std::error_code ec;
    // Resolving the path first makes different spellings of one file lead to the same journal. The
    // weak form also accepts a file that does not exist yet.
    const std::string path = std::filesystem::weakly_canonical(flash_file, ec).string();
    // FNV-1a of the flash file's path tells benches apart.
    uint32_t hash = 2166136261u;
    // If the path could not be resolved, the name is hashed as it was given. The cast stops a
    // negative char from being sign-extended into the upper bits of the hash, and the
    // multiplication is meant to wrap at 32 bits.
    for (char c : ec ? std::string(flash_file) : path)
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    return FlashJournal(state_dir(), plat::format_text("%s-bench-%08x", device.c_str(), hash));
}

int run_session(const Arguments& args) {
    // From here an interrupt stops the session through its normal end.
    plat::catch_interrupts("probehost: interrupted again: exiting at once; the target and its "
                           "flash may be left in the middle of an operation\n");
    Symbols symbols;
    if (!args.symbols.empty()) {
        Image image;
        std::string error;
        if (!load_image(args.symbols, std::nullopt, image, error)) return usage_error(error);
        if (image.symbols.empty()) return usage_error(args.symbols + " holds no symbols");
        symbols.add(image.symbols);
    }

    SimLayout sim;
    std::string driver_dir = args.driver_dir.empty() ? plat::program_dir() : args.driver_dir;
    std::string device = args.device;
    std::string error;
    if (!args.sim_board.empty()) {
        if (!args.driver_dir.empty())
            return usage_error("--sim lays out its own driver directory; drop --driver-dir");
        if (!sim.create(plat::program_dir(), args.sim_board, error)) {
            std::fprintf(stderr, "probehost: --sim: %s\n", error.c_str());
            return EXIT_CONNECT_FAILED;
        }
        driver_dir = sim.dir();
        if (device.empty()) device = SimLayout::device_of(args.sim_board);
    }
    if (device.empty()) return usage_error("give the device with --device NAME");

    std::FILE* chatter = out::verbosity() == Verbosity::quiet ? nullptr : out::chatter_stream();
    Progress progress(chatter, chatter && plat::is_terminal(chatter));
    // Outlives the session, whose last driver calls it may still see.
    std::optional<Timing> timing;
    HostSession session(progress);
    if (!session.load(driver_dir, error)) {
        std::fprintf(stderr, "probehost: %s\n", error.c_str());
        return EXIT_CONNECT_FAILED;
    }
    const SimLayout* bench = args.sim_board.empty() ? nullptr : &sim;
    const Stopwatch stopwatch = make_stopwatch(bench);
    if (args.timing) {
        std::function<LinkCounts()> counts;
        if (bench && bench->has_modelled_time()) counts = [bench] { return bench->link_counts(); };
        timing.emplace(stopwatch.now_us, counts, stopwatch.modelled);
        session.watch_init_calls([&timing](uint32_t code, bool done) {
            if (const char* part = init_part(code)) {
                if (done)
                    timing->part_end();
                else
                    timing->part_begin(part);
            }
        });
        timing->begin("connect");
    }
    const std::string options = option_text(args);
    out::detail("options: %s", options.c_str());
    // The probe a failure is told of: the one asked for, else the one the
    // adapter library opens.
    const bool on_usb = args.sim_board.empty() && usb_probes_known();
    const ProbePlace probe = on_usb ? session_probe(args.probe) : ProbePlace{};
    sim.mark("connect");
    if (!session.connect(device, options, error)) {
        std::fprintf(stderr, "probehost: %s\n", error.c_str());
        // The adapter library only knows it found no probe to open; the bus
        // tells why.
        if (const std::string why = on_usb ? explain_no_probe(args.probe) : ""; !why.empty())
            std::fprintf(stderr, "probehost: %s\n", why.c_str());
        return EXIT_CONNECT_FAILED;
    }
    TargetMap map;
    if (!read_target_map(session.driver_path(), device, options, map, error)) {
        std::fprintf(stderr, "probehost: %s\n", error.c_str());
        session.disconnect();
        return EXIT_CONNECT_FAILED;
    }
    out::info("connected to %s, pc %s", device.c_str(), symbols.describe(session.pc()).c_str());
    for (const MemoryRegion& r : map.regions)
        out::detail("memory: %-6s %s %s", r.kind == MemoryRegion::Kind::flash ? "flash"
                                          : r.kind == MemoryRegion::Kind::ram ? "RAM"
                                                                               : "other",
                    range_text({r.start, r.end()}).c_str(), r.name.c_str());
    out::begin("connect", {});
    out::field("device", JsonValue::string(device));
    out::field("pc", JsonValue::number(session.pc()));
    out::end(EXIT_OK);

    Target target(session, symbols, map, stopwatch);
    target.set_journal(journal_of(args, sim, device));
    Commands commands(target, args.run_timeout_s);
    commands.set_run_after_download(args.run_after_download);
    // A clock or reset kind set during the session: connect again with the
    // options so far and the new one, which wins.
    std::string session_options = options;
    target.set_reconnect([&](const std::string& option, std::string& reason) {
        const std::string more = session_options + " " + option;
        session.disconnect();
        TargetMap new_map;
        if (!session.connect(device, more, reason)) return false;
        if (!read_target_map(session.driver_path(), device, more, new_map, reason)) return false;
        map = std::move(new_map);
        session_options = more;
        return true;
    });
    int status = EXIT_OK;
    for (size_t i = 0; i < args.commands.size(); ++i) {
        std::fflush(stdout);
        if (const int signal = plat::interrupt_signal()) {
            status = commands.interrupted(signal, i ? args.commands[i - 1][0] : "connect",
                                          EXIT_OK);
            break;
        }
        sim.mark("command " + std::to_string(i + 1) + " " + args.commands[i][0]);
        const std::vector<std::string>& words = args.commands[i];
        std::string line;
        for (const std::string& w : words)
            line += (line.empty() ? "" : " ") + w;
        out::detail("> %s", line.c_str());
        if (timing) timing->begin(words[0]);
        status = commands.run(words);
        if (const int signal = plat::interrupt_signal()) {
            status = commands.interrupted(signal, words[0], status);
            break;
        }
        if (status != EXIT_OK) {
            if (const std::string lost = lost_probe(probe); !lost.empty())
                std::fprintf(stderr, "probehost: %s\n", lost.c_str());
            break;
        }
    }
    std::fflush(stdout);
    sim.mark("disconnect");
    if (timing) timing->begin("disconnect");
    commands.end_session();
    out::info("disconnected");
    if (timing) {
        timing->end();
        session.watch_init_calls({});
        // Asked for by name: shown under -q too.
        for (const std::string& line : timing->lines())
            std::fprintf(out::chatter_stream(), "%s\n", line.c_str());
    }
    return status;
}

} // namespace

// Goes from the cheapest check to the dearest: options, help and version, the wording of the
// commands, the choice of probe, commands that need no target, and last a real session. A mistake
// on the command line is thus reported before any hardware is touched.
int main(int argc, char** argv) {
    // Standard output and standard error stay in order in one pipe: each
    // line goes out when it is complete.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    Arguments args;
    if (int status = parse_arguments(argc, argv, args); status != EXIT_OK) return status;
    // Tested before the check for a missing command, so --help and --version work alone. Given
    // both, the help text is shown.
    if (args.help) {
        std::fputs(USAGE_TEXT, stdout);
        return EXIT_OK;
    }
    if (args.version) {
        std::printf("probehost %s\n", PROBEHOST_VERSION);
        return EXIT_OK;
    }
    out::configure(args.verbosity, args.json);
    if (args.commands.empty()) return usage_error("no command given");
    // Checks the whole list before running any of it, so with -c "flash a.hex" -c "raed 0 4" the
    // misspelt second command is reported before the first has erased anything.
    for (const auto& words : args.commands) {
        std::string error;
        if (!check_command(words, error)) return usage_error(error);
    }
    if (!args.probe.empty()) {
        // The simulated probe is not on the USB bus, so a serial number could not pick it.
        if (!args.sim_board.empty())
            return usage_error("--probe picks a probe on USB; drop --sim or --probe");
        if (!usb_probes_known())
            return usage_error("--probe: probes are told apart by serial number on Linux only");
        if (args.probe == "all") {
            std::string error;
            if (!production_commands(args.commands, error)) return usage_error(error);
            // Copies the command line for the per-probe runs without the places --probe took and
            // without --json. From "probehost --probe all --json flash a.hex" it keeps "probehost
            // flash a.hex"; leaving "--probe all" in would make a run start a production line of
            // its own.
            std::vector<std::string> line_args;
            for (int i = 0; i < argc; ++i)
                if (std::find(args.probe_args.begin(), args.probe_args.end(), i) ==
                        args.probe_args.end() &&
                    std::strcmp(argv[i], "--json") != 0)
                    line_args.push_back(argv[i]);
            return run_production_line(line_args);
        }
#if !defined(_WIN32)
        // The adapter library opens the first probe that matches: this one.
        setenv(PROBE_SERIAL_VARIABLE, args.probe.c_str(), 1);
#endif
    }
    // Commands such as "boards" or "algo" run here without a driver or a --device. As in a
    // session, the first failure ends the run with its status.
    if (commands_need_no_target(args.commands)) {
        for (const auto& words : args.commands)
            if (const int status = run_without_target(words, {args.driver_dir, args.sim_board});
                status != EXIT_OK)
                return status;
        return EXIT_OK;
    }
    return run_session(args);
}
