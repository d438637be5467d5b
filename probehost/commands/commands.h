#pragma once
// The commands of a session and the words they are made of.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "probehost/commands/inventory.h"
#include "probehost/target/target.h"

namespace probehost {

// Checks a command's name and argument count without running it.
bool check_command(const std::vector<std::string>& words, std::string& error);
// True when every command runs without a target ("algo").
bool commands_need_no_target(const std::vector<std::vector<std::string>>& commands);
// Runs a command that needs no target; returns an exit status.
int run_without_target(const std::vector<std::string>& words, const HostPlace& place);

struct CommandRow;

// Where "flash" and "verify" put an image: --base ADDR (a binary's address,
// or where an ELF or HEX image's lowest address goes) and --offset DELTA
// (added to every address; may be negative).
struct ImagePlace {
    std::optional<uint32_t> base;
    int64_t offset = 0;
    // Takes one option and its value; false with a message.
    bool take(const std::string& option, const std::string& value, std::string& error);
};

class Commands {
  public:
    // The command of that name, or null.
    static const CommandRow* find_row(const std::string& name);

    Commands(Target& target, unsigned run_timeout_s)
        : target_(target), session_(target.session()), symbols_(target.symbols()),
          run_timeout_s_(run_timeout_s) {}
    // Runs one command; returns an exit status.
    int run(const std::vector<std::string>& words);
    // Disconnects; a target left running ("go") runs on.
    void end_session();
    // After an interrupt (SIGINT, SIGTERM) that came during `command`: says
    // what state the target and its flash are in; the exit status (130, 143).
    int interrupted(int signal, const std::string& command, int status);
    // "flash" ends with the target running from reset instead of halted there.
    void set_run_after_download(bool run) { run_after_download_ = run; }

  private:
    int flash(const std::vector<std::string>& args);
    int verify(const std::vector<std::string>& args);
    int erase(const std::vector<std::string>& args);
    int read(const std::vector<std::string>& args);
    int write(const std::vector<std::string>& args);
    int read8(const std::vector<std::string>& args);
    int read16(const std::vector<std::string>& args);
    int read32(const std::vector<std::string>& args);
    int write8(const std::vector<std::string>& args);
    int write16(const std::vector<std::string>& args);
    int write32(const std::vector<std::string>& args);
    int read_values(unsigned width, const std::vector<std::string>& args);
    int write_values(unsigned width, const std::vector<std::string>& args);
    int fill(const std::vector<std::string>& args);
    int reg(const std::vector<std::string>& args);
    int regs(const std::vector<std::string>& args);
    int reset(const std::vector<std::string>& args);
    int step(const std::vector<std::string>& args);
    int set_break(const std::vector<std::string>& args);
    int watch(const std::vector<std::string>& args);
    int breaks(const std::vector<std::string>& args);
    int remove(const std::vector<std::string>& args);
    int go(const std::vector<std::string>& args);
    int start(const std::vector<std::string>& args);
    int wait(const std::vector<std::string>& args);
    int halt(const std::vector<std::string>& args);
    int info(const std::vector<std::string>& args);
    int gdbserver(const std::vector<std::string>& args);
    int rtt(const std::vector<std::string>& args);
    static int describe_algorithm(const std::vector<std::string>& args);

    // The words of "flash" and "verify": IMAGE [BASE] and their options.
    struct ImageArgs {
        bool verify = true;
        bool read_back = false;
        bool restore = false;
        ImagePlace place;
        std::vector<std::string> words;
    };
    // False, after saying what is wrong, for options or words those commands
    // do not take (--no-verify only where `takes_no_verify`).
    bool image_args(const char* what, const char* usage, bool takes_no_verify,
                    const std::vector<std::string>& args, ImageArgs& out);
    // IMAGE [BASE], with the words that are not options, placed as `place`
    // says.
    bool load(const std::vector<std::string>& args, const ImagePlace& place, Image& image);
    // False, after saying why, unless `address_text` names an address on a
    // multiple of `width` and `count` values of that width fit from there.
    bool element_range(const char* what, const std::string& address_text, unsigned width,
                       uint32_t count, uint32_t& address);
    // Waits for the run in flight; at the time-out stops it (run) or leaves it
    // running (wait). `run_to` names the address of a run-to.
    // `at_request`, when given, is asked first at a halt: true when the halt
    // was a request it takes care of (semihosting), and then nothing is said.
    int wait_for_halt(const char* what, uint32_t timeout_s, bool stop_at_timeout,
                      const uint32_t* run_to, const std::function<bool()>& at_request = {});
    // Starts the run with the vector catch in place.
    void start_run(uint32_t code, uint32_t address);
    // False, after saying so, while the target runs.
    bool check_halted(const char* what);

    // Takes a breakpoint or watchpoint out and drops its number.
    void remove_numbered(agdi_bp* bp);
    int driver_failed(const std::string& what) { return target_.driver_failed(what); }

    Target& target_;
    HostSession& session_;
    Symbols& symbols_;
    unsigned run_timeout_s_;
    // Breakpoints and watchpoints by the numbers "breaks" shows.
    std::vector<std::pair<unsigned, agdi_bp*>> numbered_;
    unsigned next_number_ = 1;
    bool run_after_download_ = false;
};

} // namespace probehost
