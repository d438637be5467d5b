#include "probehost/commands/commands.h"

#include <algorithm>
#include <cstdio>

#include "platform/interrupt.h"
#include "probehost/base/output.h"
#include "probehost/commands/inventory.h"
#include "probehost/gdb/server.h"

namespace probehost {

struct CommandRow {
    const char* name;
    size_t min_args;
    size_t max_args;
    const char* usage;
    int (Commands::*run)(const std::vector<std::string>&);
    // Set for a command that needs no target: it runs before any connect.
    int (*run_alone)(const HostPlace&, const std::vector<std::string>&) = nullptr;
    // The command may run while the target runs ("go"); the others need it
    // halted.
    bool live = false;
};

const CommandRow* Commands::find_row(const std::string& name) {
    static constexpr CommandRow rows[] = {
        {"flash", 1, 9,
         "flash IMAGE [BASE] [--base ADDR] [--offset DELTA] [--no-verify] [--read-back] | "
         "flash --restore",
         &Commands::flash},
        {"verify", 1, 7, "verify IMAGE [BASE] [--base ADDR] [--offset DELTA] [--read-back]",
         &Commands::verify},
        {"erase", 0, 3, "erase [--chip | --sectors ADDR LEN]", &Commands::erase},
        {"read", 2, 4, "read ADDR LEN [-o FILE]", &Commands::read, nullptr, true},
        {"write", 2, 2, "write ADDR FILE", &Commands::write, nullptr, true},
        {"read8", 1, 2, "read8 ADDR [COUNT]", &Commands::read8, nullptr, true},
        {"read16", 1, 2, "read16 ADDR [COUNT]", &Commands::read16, nullptr, true},
        {"read32", 1, 2, "read32 ADDR [COUNT]", &Commands::read32, nullptr, true},
        {"write8", 2, 0x10000, "write8 ADDR VALUE...", &Commands::write8, nullptr, true},
        {"write16", 2, 0x10000, "write16 ADDR VALUE...", &Commands::write16, nullptr, true},
        {"write32", 2, 0x10000, "write32 ADDR VALUE...", &Commands::write32, nullptr, true},
        {"fill", 3, 3, "fill ADDR LEN BYTE", &Commands::fill, nullptr, true},
        {"reg", 1, 2, "reg NAME [VALUE]", &Commands::reg, nullptr, true},
        {"regs", 0, 0, "regs", &Commands::regs, nullptr, true},
        {"reset", 0, 3, "reset [--halt] [--kind hw|vector|system]", &Commands::reset, nullptr,
         true},
        {"step", 0, 1, "step [N]", &Commands::step},
        {"break", 1, 1, "break ADDR", &Commands::set_break, nullptr, true},
        {"watch", 3, 3, "watch ADDR LEN r|w|rw", &Commands::watch, nullptr, true},
        {"breaks", 0, 0, "breaks", &Commands::breaks, nullptr, true},
        {"delete", 1, 1, "delete N|all", &Commands::remove, nullptr, true},
        {"run", 0, 5, "run [--until ADDR] [--timeout SECONDS] [--semihosting]", &Commands::go},
        {"go", 0, 0, "go", &Commands::start},
        {"wait", 0, 2, "wait [--timeout SECONDS]", &Commands::wait, nullptr, true},
        {"halt", 0, 0, "halt", &Commands::halt, nullptr, true},
        {"info", 0, 0, "info", &Commands::info, nullptr, true},
        {"gdbserver", 0, 7, "gdbserver [--port N] [--bind ADDR] [--once] [--rtt-port N]",
         &Commands::gdbserver},
        {"rtt", 0, 6, "rtt [--channel N] [--timeout SECONDS] [--address ADDR]", &Commands::rtt,
         nullptr, true},
        {"algo", 1, 1, "algo FILE", nullptr,
         [](const HostPlace&, const std::vector<std::string>& a) { return describe_algorithm(a); }},
        {"list", 0, 0, "list", nullptr,
         [](const HostPlace& p, const std::vector<std::string>&) { return list_probes(p); }},
        {"boards", 0, 0, "boards", nullptr,
         [](const HostPlace& p, const std::vector<std::string>&) { return list_boards(p); }},
        {"devices", 0, 1, "devices [PATTERN]", nullptr, &list_devices},
    };
    for (const CommandRow& row : rows)
        if (name == row.name) return &row;
    return nullptr;
}

bool check_command(const std::vector<std::string>& words, std::string& error) {
    if (words.empty()) {
        error = "empty command";
        return false;
    }
    const CommandRow* row = Commands::find_row(words[0]);
    if (!row) {
        error = "unknown command \"" + words[0] + "\"";
        return false;
    }
    const size_t n = words.size() - 1;
    if (n < row->min_args || n > row->max_args) {
        error = std::string("usage: ") + row->usage;
        return false;
    }
    // The server's options are known before the target is: a bad one is a
    // usage error, found without a connect.
    if (words[0] == "gdbserver") {
        gdb::ServerOptions options;
        return gdb::parse_server_options(
            std::vector<std::string>(words.begin() + 1, words.end()), options, error);
    }
    return true;
}

bool commands_need_no_target(const std::vector<std::vector<std::string>>& commands) {
    for (const auto& words : commands) {
        const CommandRow* row = words.empty() ? nullptr : Commands::find_row(words[0]);
        if (!row || !row->run_alone) return false;
    }
    return !commands.empty();
}

int run_without_target(const std::vector<std::string>& words, const HostPlace& place) {
    std::string error;
    if (!check_command(words, error)) {
        out::error(error);
        return EXIT_USAGE;
    }
    const CommandRow* row = Commands::find_row(words[0]);
    if (!row->run_alone) {
        out::error(words[0] + " needs a target");
        return EXIT_USAGE;
    }
    const std::vector<std::string> args(words.begin() + 1, words.end());
    out::begin(words[0], args);
    const int status = row->run_alone(place, args);
    out::end(status);
    return status;
}

int Commands::run(const std::vector<std::string>& words) {
    std::string error;
    if (!check_command(words, error)) {
        out::error(error);
        return EXIT_USAGE;
    }
    const CommandRow* row = Commands::find_row(words[0]);
    if (row->run_alone) {
        // The driver holds the probe: the adapter library cannot open it again.
        if (words[0] == "list") return fail("list: give it on its own, without other commands");
        return run_without_target(words, {session_.driver_dir(), ""});
    }
    session_.clear_error_text();
    session_.progress().take_done_line();
    const std::vector<std::string> args(words.begin() + 1, words.end());
    out::begin(words[0], args);
    const int status = row->live || check_halted(row->name) ? (this->*(row->run))(args)
                                                            : EXIT_COMMAND_FAILED;
    // What the program has done or been given since its last reset lives in
    // RAM and registers now.
    static const char* const PROGRAM_STATE[] = {"step",    "run",     "go",   "wait",
                                                "write",   "write8",  "write16", "write32",
                                                "fill",    "gdbserver", "rtt"};
    if (std::find_if(std::begin(PROGRAM_STATE), std::end(PROGRAM_STATE),
                     [&](const char* n) { return words[0] == n; }) != std::end(PROGRAM_STATE) ||
        (words[0] == "reg" && words.size() == 3))
        target_.note_program_ran();
    out::end(status);
    return status;
}

int Commands::interrupted(int signal, const std::string& command, int status) {
    const char* name = signal == 15 ? "SIGTERM" : "interrupted (SIGINT)";
    // Flash work is never cut short: the driver's erase, program and verify
    // calls ran to their end before the interrupt was looked at.
    static const char* const FLASH_WORK[] = {"flash", "erase", "verify"};
    const bool flash = std::find_if(std::begin(FLASH_WORK), std::end(FLASH_WORK), [&](const char* n) {
                           return command == n;
                       }) != std::end(FLASH_WORK);
    std::string state;
    if (flash)
        state = command + (status == EXIT_OK ? " had finished (it ran to its end; see above), "
                                             : " had failed (see above), ");
    if (target_.run().running()) {
        state += "the target runs on without breakpoints";
    } else {
        state += "the target is halted at pc " + symbols_.describe(target_.read_pc()) +
                 ", breakpoints and watchpoints removed";
        while (!numbered_.empty())
            remove_numbered(numbered_.front().second);
    }
    std::fprintf(stderr, "probehost: %s during \"%s\": %s; disconnecting\n", name,
                 command.c_str(), state.c_str());
    std::fflush(stderr);
    return plat::interrupt_exit_status(signal);
}

int Commands::gdbserver(const std::vector<std::string>& args) {
    gdb::ServerOptions options;
    std::string error;
    if (!gdb::parse_server_options(args, options, error)) return fail("gdbserver: " + error);
    gdb::Server server(target_, session_, gdb::probe_buffer_size(session_.driver_dir()));
    return server.listen(options) ? server.serve() : EXIT_COMMAND_FAILED;
}

} // namespace probehost
