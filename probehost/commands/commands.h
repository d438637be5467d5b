#pragma once
// The commands of a session, their table and the words they are made of.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "probehost/commands/command_args.h"
#include "probehost/commands/inventory.h"
#include "probehost/target/target.h"

namespace probehost {

class Commands;

// One command: its words, what the help says of it, how it runs.
struct CommandRow {
    const char* name;
    size_t min_args;
    size_t max_args;
    const char* usage;
    // What it does, in lines of the help text.
    const char* help;
    int (Commands::*run)(const Words&);
    // Set for a command that needs no target: it runs before any connect.
    int (*run_alone)(const HostPlace&, const Words&) = nullptr;
    // The command may run while the target runs ("go"); the others need it
    // halted.
    bool live = false;
    // Reads the words past their count, without a target (command_args.h).
    bool (*check)(const Words&, std::string&) = nullptr;
};

// Every command, in the order the help lists them.
const std::vector<CommandRow>& command_rows();
// The command of that name, or null.
const CommandRow* find_command(const std::string& name);

// Checks a command's name and words without running it; false with the
// message (a usage error).
bool check_command(const Words& words, std::string& error);
// True when every command runs without a target ("algo").
bool commands_need_no_target(const std::vector<Words>& commands);
// Runs a command that needs no target; returns an exit status.
int run_without_target(const Words& words, const HostPlace& place);

class Commands {
  public:
    Commands(Target& target, unsigned run_timeout_s)
        : target_(target), session_(target.session()), symbols_(target.symbols()),
          run_timeout_s_(run_timeout_s) {}
    // Runs one command; returns an exit status.
    int run(const Words& words);
    // Disconnects; a target left running ("go") runs on.
    void end_session();
    // After an interrupt (SIGINT, SIGTERM) that came during `command`: says
    // what state the target and its flash are in; the exit status (130, 143).
    int interrupted(int signal, const std::string& command, int status);
    // "flash" ends with the target running from reset instead of halted there.
    void set_run_after_download(bool run) { run_after_download_ = run; }

    int flash(const Words& args);
    int verify(const Words& args);
    int erase(const Words& args);
    int read(const Words& args);
    int write(const Words& args);
    int read8(const Words& args);
    int read16(const Words& args);
    int read32(const Words& args);
    int write8(const Words& args);
    int write16(const Words& args);
    int write32(const Words& args);
    int fill(const Words& args);
    int reg(const Words& args);
    int regs(const Words& args);
    int reset(const Words& args);
    int step(const Words& args);
    int set_break(const Words& args);
    int watch(const Words& args);
    int breaks(const Words& args);
    int remove(const Words& args);
    int go(const Words& args);
    int start(const Words& args);
    int wait(const Words& args);
    int halt(const Words& args);
    int info(const Words& args);
    int gdbserver(const Words& args);
    int rtt(const Words& args);
    static int describe_algorithm(const Words& args);

  private:
    int read_values(unsigned width, const Words& args);
    int write_values(unsigned width, const Words& args);
    // IMAGE placed as `a` says, its symbols added; an exit status (after
    // saying why it is not EXIT_OK).
    int load(const ImageArgs& a, Image& image);
    // An address word of `what`: a number or a symbol; false after saying
    // why (a usage error).
    bool address_of(const char* what, const std::string& word, uint32_t& address);
    // False, after saying why, unless `count` values of `width` bytes fit
    // from `address`, which must be a multiple of `width`.
    bool element_range(const char* what, uint32_t address, unsigned width, uint32_t count);
    // Waits for the run in flight; at the time-out stops it (run) or leaves it
    // running (wait). `until` is the address of a run-to. `at_request`,
    // when given, is asked first at a halt: true when the halt was a request
    // it takes care of (semihosting), and then nothing is said.
    int wait_for_halt(const char* what, uint32_t timeout_s, bool stop_at_timeout,
                      std::optional<uint32_t> until,
                      const std::function<bool()>& at_request = {});
    // False, after saying so, while the target runs.
    bool check_halted(const char* what);
    int driver_failed(const std::string& what) { return target_.driver_failed(what); }

    Target& target_;
    HostSession& session_;
    Symbols& symbols_;
    unsigned run_timeout_s_;
    bool run_after_download_ = false;
};

// A usage error of a command that runs: the message and EXIT_USAGE.
int usage_failure(const std::string& message);

} // namespace probehost
