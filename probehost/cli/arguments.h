#pragma once
// probehost's own command line: its options, the commands it is given, and
// the driver option string they make.
#include <optional>
#include <string>
#include <vector>

#include "probehost/base/output.h"
#include "probehost/base/progress.h"
#include "probehost/commands/command_args.h"

namespace probehost {

constexpr unsigned DEFAULT_RUN_TIMEOUT_S = 30;

struct Arguments {
    std::string driver_dir;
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
    std::optional<ProgressStyle> progress; // else by the stream: bar or lines
    std::vector<Words> commands;
    bool help = false;
    bool version = false;
};

// Fills `args`; EXIT_OK, or EXIT_USAGE after saying what is wrong.
int parse_arguments(int argc, char** argv, Arguments& args);

// True when `argv` asks for --json output, to say even a usage error so.
bool json_asked(int argc, char** argv);

// The driver option string of the session: the given --options with the head
// word, then what probehost's own options set (later options win).
std::string option_text(const Arguments& args);

// The session's option string checked as the driver reads it, before
// anything is done: EXIT_OK, or EXIT_USAGE after naming the option at fault.
int check_options(const Arguments& args);

// A usage error: the message (and under --json its object) and EXIT_USAGE.
// `command` names the command at fault, or is empty.
int usage_error(const std::string& message, const Words& command = {});

} // namespace probehost
