/*
 * Turns probehost's argv into an Arguments value, and that value into the driver's option string.
 * parse_arguments reads the options first, then takes either the -c texts or the remaining words
 * as commands, and checks the commands only after it has looked for help and version requests.
 * Options that concern the driver are stored as ready driver text, which option_text later appends
 * to the user's own --options. run_session calls check_options on that string before it loads the
 * driver. Failures go through usage_error, whose result is the exit status to return.
 */
#include "probehost/cli/arguments.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "probedrv/context/option_string.h"
#include "probehost/base/status.h"
#include "probehost/commands/commands.h"
#include "probehost/session/target_map.h"
#include "probehost/target/target.h"

using namespace probedrv;

namespace probehost {

namespace {

// Whatever probehost shows or keeps is read from the chip: the driver drops
// cached code at every halt, as the program may have written its own flash
// while it ran.
constexpr const char* HOST_CACHE_OPTION = "--cache-code=1";

// Starts at 1000 so that no long-only option shares a value with a short option's character. The
// default case of parse_arguments relies on this when it tests optopt against 256.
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
    OPT_PROGRESS,
    OPT_VERSION,
};

// Two readers share this table: getopt_long, and global_option_in, which looks up names in it.
// Both stop at the null row, so it must stay last. Two names may share a code, as clock and
// frequency do.
const option LONG_OPTIONS[] = {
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
    {"progress", required_argument, nullptr, OPT_PROGRESS},
    {"version", no_argument, nullptr, OPT_VERSION},
    {"command", required_argument, nullptr, 'c'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};
constexpr char SHORT_OPTIONS[] = "c:hvq";

// A word of an option and the driver option it stands for.
struct Choice {
    const char* name;
    const char* option;
};
constexpr Choice PORT_CHOICES[] = {{"swd", "--debug-port=0"}, {"jtag", "--debug-port=1"}};
// "none" has a driver option of its own, because an empty Arguments::erase means that --erase was
// not given and leaves the choice to --options.
constexpr Choice ERASE_CHOICES[] = {
    {"sector", "--erase=1"},
    {"chip", "--erase=2"},
    {"none", "--erase=0"},
};

// Compares whole words, case included. The result points at a string literal from the table, so
// callers may keep it; null means the word is no choice, which the callers turn into a usage
// error.
template <size_t N> const char* choose(const Choice (&choices)[N], const char* word) {
    for (const Choice& c : choices)
        if (std::strcmp(word, c.name) == 0) return c.option;
    return nullptr;
}

// The word of probehost's own options among a command's words, or null.
const std::string* global_option_in(const Words& words) {
    // Word 0 is the command's name, so the search starts after it.
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        // -h is left out because parse_arguments has already answered it as a request for help.
        if (w == "-v" || w == "-q" || w == "-c") return &w;
        if (w.rfind("--", 0) != 0) continue;
        // Cuts a value off the name: in "--port=swd" the "=" is at 6, so 6 - 2 = 4 characters from
        // position 2 give "port".
        const std::string name = w.substr(2, w.find('=') == std::string::npos ? std::string::npos
                                                                              : w.find('=') - 2);
        for (const option* o = LONG_OPTIONS; o->name; ++o)
            if (name == o->name) return &w;
    }
    return nullptr;
}

} // namespace

int usage_error(const std::string& message, const Words& command) {
    // Under --json the object needs a command name, so a fault outside any command is put under
    // "probehost".
    out::begin(command.empty() ? "probehost" : command[0],
               command.empty() ? Words{} : Words(command.begin() + 1, command.end()));
    out::error(message);
    out::end(EXIT_USAGE);
    std::fprintf(stderr, "Try \"probehost --help%s%s\".\n", command.empty() ? "" : " ",
                 command.empty() ? "" : command[0].c_str());
    return EXIT_USAGE;
}

bool json_asked(int argc, char** argv) {
    // Looks at the raw words without getopt, so the answer does not depend on parse_arguments
    // getting as far as --json before it meets an error.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--json") == 0) return true;
    return false;
}

int parse_arguments(int argc, char** argv, Arguments& args) {
    // getopt keeps its place in globals such as optind, so each parse has to start from a fresh
    // state.
    plat::reset_getopt();
    // Stops getopt from printing messages of its own; the default case below reports through
    // usage_error, which also covers --json.
    opterr = 0;
    int c;
    // "+": options end at the command, whose own arguments may start with "-".
    while ((c = getopt_long(argc, argv, (std::string("+") + SHORT_OPTIONS).c_str(), LONG_OPTIONS,
                            nullptr)) != -1) {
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
            // An empty Arguments::probe means that no probe was asked for, so "--probe=" is
            // refused rather than taken as that.
            if (!*optarg) return usage_error("--probe takes a serial number or \"all\"");
            args.probe = optarg;
            // "--probe X" takes two arguments, "--probe=X" one.
            if (optind >= 2 && argv[optind - 1] == optarg) args.probe_args.push_back(optind - 2);
            // For "probehost --probe X list" optind is 3 and argv[2] is optarg itself, so 1 and 2
            // are stored. For "--probe=X" optind is 2 and optarg points inside argv[1], so only 1
            // is. The test compares pointers, not text. The "+" keeps getopt from reordering argv,
            // so the places hold for the argv that was passed in.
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
        case OPT_ERASE:
            if (const char* o = choose(ERASE_CHOICES, optarg))
                args.erase = o;
            else
                return usage_error(std::string("--erase takes sector, chip or none, not \"") +
                                   optarg + "\"");
            break;
        case OPT_CLOCK: {
            uint32_t hz;
            if (!parse_number(optarg, hz))
                return usage_error(std::string("bad clock \"") + optarg +
                                   "\": give the SWD clock in Hz");
            if (std::string error; !check_probe_clock(hz, error)) return usage_error(error);
            // Written back in decimal from the checked number, so the driver gets the same form
            // however the user wrote it.
            args.clock = "--link-clk=" + std::to_string(hz);
            break;
        }
        case 'c': {
            Words words;
            if (!split_words(optarg, words))
                return usage_error(std::string("unbalanced quote in \"") + optarg + "\"");
            // Refusing an empty command here is what lets the code below read words[0] without a
            // check.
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
        case OPT_PROGRESS: {
            ProgressStyle style;
            if (!progress_style_named(optarg, style))
                return usage_error(std::string("--progress takes bar, lines or none, not \"") +
                                   optarg + "\"");
            args.progress = style;
            break;
        }
        case OPT_VERSION:
            args.version = true;
            break;
        case 'h':
            args.help = true;
            break;
        default:
            // An unknown short option leaves its character in optopt. A long-only option without
            // its value leaves a code from 1000 up, so "--device" at the end of the line falls
            // through to the message that quotes the argument itself.
            if (optopt && optopt < 256)
                return usage_error(std::string("unknown option -") + static_cast<char>(optopt));
            return usage_error(std::string("unknown option or missing value: ") + argv[optind - 1]);
        }
    }
    // The remaining words form one command, kept as the shell split them; only -c texts go through
    // split_words. With no words left and no -c, commands stays empty and the parse still
    // succeeds.
    if (optind < argc) {
        if (!args.commands.empty())
            return usage_error("give either one command or -c options, not both");
        args.commands.emplace_back(argv + optind, argv + argc);
    }
    // "COMMAND --help" asks for that command's help, whatever else it says.
    for (const Words& words : args.commands)
        for (size_t i = 1; i < words.size(); ++i)
            if (words[i] == "--help" || words[i] == "-h") {
                args.help = true;
                // The name is copied into the new list before the old one goes. After that `words`
                // and both loops refer to released elements, so the function has to return at
                // once.
                args.commands = {{words[0]}};
                return EXIT_OK;
            }
    // Returns before the command checks, so that a request for help or the version does not fail
    // over a faulty command.
    if (args.help || args.version) return EXIT_OK;
    // The driver holds the probe in a session: the adapter library cannot
    // open it again.
    if (args.commands.size() > 1)
        for (const Words& words : args.commands)
            if (words[0] == "list")
                return usage_error("list: give it on its own, without other commands", words);
    for (const Words& words : args.commands) {
        std::string error;
        if (check_command(words, error)) continue;
        // A misplaced global option gets a clearer message. If "run --timeout 5" is refused with a
        // "usage: " error, the user reads that --timeout belongs before the command; an error
        // about something else is passed on as it is.
        const std::string* option = global_option_in(words);
        // Only where the command did not take the word as an option of its own.
        if (option && error.rfind("usage: ", 0) != 0 &&
            error.find("unknown option \"" + *option) == std::string::npos)
            option = nullptr;
        if (option)
            return usage_error(words[0] + ": " + *option + " is an option of probehost, not of " +
                                   words[0] + ": give it before the command",
                               words);
        // Passing `words` makes the hint name the command, as in "probehost --help run".
        return usage_error(error, words);
    }
    return EXIT_OK;
}

std::string option_text(const Arguments& args) {
    const std::string& given = args.options;
    // The text has to open with the head word, which is added unless the user's text already
    // begins with it; an empty --options gives the head word alone.
    std::string text;
    if (given.empty())
        text = OPTION_HEAD_WORD;
    else if (given.compare(0, std::strlen(OPTION_HEAD_WORD), OPTION_HEAD_WORD) == 0)
        text = given;
    else
        text = std::string(OPTION_HEAD_WORD) + " " + given;
    // Of two erase or clock options the later wins.
    for (const std::string* o : {&args.erase, &args.clock, &args.port, &args.reset})
        if (!o->empty()) text += " " + *o;
    // Comes last so that it wins over a --cache-code in --options. With --options "--erase=2" and
    // --erase none, the text after the head word is "--erase=2 --erase=0 --cache-code=1".
    return text + " " + HOST_CACHE_OPTION;
}

int check_options(const Arguments& args) {
    std::string problem;
    // Checks the merged text, the same string that run_session hands to the connect, rather than
    // the user's part alone.
    if (!check_option_string(option_text(args).c_str(), problem))
        return usage_error("--options: " + problem);
    // The session's own --cache-code comes last and would hide the user's.
    if (uint32_t cache = 0;
        option_cache_code(std::string(OPTION_HEAD_WORD) + " " + args.options, cache) && cache == 0)
        return usage_error("--options: --cache-code=0 keeps flash cached across runs; probehost "
                           "reads flash from the chip whenever the core has run, so it takes "
                           "only --cache-code=1");
    return EXIT_OK;
}

} // namespace probehost
