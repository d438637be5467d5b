// probehost: plays the IDE's part for the target driver from the command line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "probehost/base/status.h"
#include "probehost/cli/arguments.h"
#include "probehost/cli/help.h"
#include "probehost/cli/session_run.h"
#include "probehost/commands/commands.h"
#include "probehost/commands/production_line.h"
#include "probehost/session/usb_probes.h"
#include "usblink/probe_identity.h"

using namespace probehost;

int main(int argc, char** argv) {
    // Standard output and standard error stay in order in one pipe: each
    // line goes out when it is complete.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    // Even a usage error of the options says so in JSON when they ask for it.
    out::configure(Verbosity::normal, json_asked(argc, argv));
    Arguments args;
    if (const int status = parse_arguments(argc, argv, args); status != EXIT_OK) return status;
    if (args.help) {
        std::string text = help_text();
        if (!args.commands.empty() && !command_help_text(args.commands[0][0], text))
            return usage_error("no command \"" + args.commands[0][0] + "\" to explain");
        std::fputs(text.c_str(), stdout);
        return EXIT_OK;
    }
    if (args.version) {
        std::printf("probehost %s\n", PROBEHOST_VERSION);
        return EXIT_OK;
    }
    out::configure(args.verbosity, args.json);
    if (args.commands.empty()) return usage_error("no command given");
    if (!args.probe.empty()) {
        if (!args.sim_board.empty())
            return usage_error("--probe picks a probe on USB; drop --sim or --probe");
        if (!usb_probes_known())
            return usage_error("--probe: probes are told apart by serial number on Linux only");
        if (args.probe == "all") {
            std::string error;
            if (!production_commands(args.commands, error)) return usage_error(error);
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
    if (commands_need_no_target(args.commands)) {
        for (const Words& words : args.commands)
            if (const int status = run_without_target(words, {args.driver_dir, args.sim_board});
                status != EXIT_OK)
                return status;
        return EXIT_OK;
    }
    return run_session(args);
}
