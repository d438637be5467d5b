// probehost: plays the IDE's part for the target driver from the command line.
#include <cstdio>
#include <string>

#include "probehost/base/status.h"
#include "probehost/cli/arguments.h"
#include "probehost/cli/help.h"
#include "probehost/cli/session_run.h"
#include "probehost/commands/commands.h"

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
    if (commands_need_no_target(args.commands)) {
        for (const Words& words : args.commands)
            if (const int status = run_without_target(words, {args.driver_dir, args.sim_board});
                status != EXIT_OK)
                return status;
        return EXIT_OK;
    }
    return run_session(args);
}
