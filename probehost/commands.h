#pragma once
// The commands of a session and the words they are made of.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "probehost/inventory.h"
#include "probehost/session.h"
#include "probehost/target_map.h"
#include "probehost/target_run.h"

namespace probehost {

// Exit statuses of the program.
constexpr int EXIT_OK = 0;
constexpr int EXIT_COMMAND_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_CONNECT_FAILED = 3;

// Reset kinds by name and the driver's option for each ("hw" -> "--reset=0");
// null for a name that is none of them.
const char* reset_option(const std::string& name);

// The probe's firmware runs SWD at 10 kHz to 10 MHz.
constexpr uint32_t PROBE_CLOCK_MIN_HZ = 10000;
constexpr uint32_t PROBE_CLOCK_MAX_HZ = 10000000;
// False, with the message, for a clock outside that range.
bool check_probe_clock(uint32_t hz, std::string& error);

// Splits a command text at spaces and tabs; double quotes group words.
// False for an unterminated quote.
bool split_words(const std::string& text, std::vector<std::string>& words);

// A number as C writes it: 0x.. hexadecimal, 0.. octal, else decimal; the
// whole text must be the number and fit 32 bits.
bool parse_number(const std::string& text, uint32_t& value);

// Names for addresses, from ELF images.
class Symbols {
  public:
    void add(const std::map<std::string, uint32_t>& symbols);
    // A number, a symbol, or a symbol followed by +offset.
    bool resolve(const std::string& text, uint32_t& address, std::string& error) const;
    // "0x000001A4 (main+0x4)" or just the number.
    std::string describe(uint32_t address) const;

  private:
    std::map<std::string, uint32_t> by_name_;
    std::multimap<uint32_t, std::string> by_address_;
};

// Checks a command's name and argument count without running it.
bool check_command(const std::vector<std::string>& words, std::string& error);
// True when every command runs without a target ("algo").
bool commands_need_no_target(const std::vector<std::vector<std::string>>& commands);
// Runs a command that needs no target; returns an exit status.
int run_without_target(const std::vector<std::string>& words, const HostPlace& place);

// The time a flash takes: under --sim the bench's modelled time, otherwise
// the wall clock.
struct Stopwatch {
    std::function<uint64_t()> now_us;
    bool modelled = false;
};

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

// Bytes a command reads through one driver call: enough for the driver to
// fill its exchanges with the probe.
inline constexpr uint32_t READ_CHUNK = 0x8000;

class Commands {
  public:
    // The command of that name, or null.
    static const CommandRow* find_row(const std::string& name);

    Commands(HostSession& session, Symbols& symbols, const TargetMap& map, Stopwatch stopwatch,
             unsigned run_timeout_s)
        : session_(session), symbols_(symbols), map_(map), stopwatch_(std::move(stopwatch)),
          run_timeout_s_(run_timeout_s), run_(session) {}
    // Runs one command; returns an exit status.
    int run(const std::vector<std::string>& words);
    // Disconnects; a target left running ("go") runs on.
    void end_session();
    // "flash" ends with the target running from reset instead of halted there.
    void set_run_after_download(bool run) { run_after_download_ = run; }

    // Pieces the commands share with the GDB server.
    // Target memory through the driver, in pieces of one driver call; false
    // when the driver reported a failure.
    bool read_memory(uint32_t address, uint8_t* buffer, uint32_t length);
    bool write_memory(uint32_t address, const uint8_t* buffer, uint32_t length);
    // Programs the flash part of `blocks` (sorted, merged) with the integrity
    // rules of "flash" (the rest of touched sectors kept, unchanged sectors
    // left alone), writes the RAM part, verifies unless `verify` is false,
    // reports and resets the target, which halts. `what` starts the lines
    // ("flash"). An exit status.
    int program(const char* what, const std::vector<ImageBlock>& blocks, bool verify,
                bool read_back);
    // An execution breakpoint through the driver's list; null when the driver
    // refuses it (all comparators in use, or no code there).
    agdi_bp* place_breakpoint(uint32_t address);
    // A data watchpoint of `length` bytes (access BP_ACCESS_*); null when the
    // driver refuses it.
    agdi_bp* place_watchpoint(uint32_t address, uint32_t length, uint16_t access);
    // Takes a record of the two above out of the driver and the host list.
    void remove_breakpoint(agdi_bp* bp);
    // Connects again with one more driver option (after the session's own,
    // so it wins); false with a message. The target is reset and halts.
    using Reconnect = std::function<bool(const std::string& option, std::string& error)>;
    void set_reconnect(Reconnect reconnect) { reconnect_ = std::move(reconnect); }
    // The probe's SWD clock through a new connect; false with a message for
    // a clock out of the probe's range or a failed connect.
    bool set_clock(uint32_t hz, std::string& error);
    const TargetMap& map() const { return map_; }
    Symbols& symbols() { return symbols_; }
    const Stopwatch& stopwatch() const { return stopwatch_; }
    // The run that "go" starts and the GDB server's continue uses.
    TargetRun& target_run() { return run_; }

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
    // The driver's reset; the core then halts at the reset vector or runs.
    // `what` names the command in a failure's message.
    int reset_target(const std::string& what, bool halt);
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
    static int describe_algorithm(const std::vector<std::string>& args);

    // The words of "flash" and "verify": IMAGE [BASE] and their options.
    struct ImageArgs {
        bool verify = true;
        bool read_back = false;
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
    // False, after saying which part, when [address, address + length) is not
    // all memory that can be read (or written: RAM or a register block, not
    // flash).
    bool check_readable(const char* what, uint32_t address, uint32_t length);
    bool check_writable(const char* what, uint32_t address, uint32_t length);
    // False, after saying why, unless `address_text` names an address on a
    // multiple of `width` and `count` values of that width fit from there.
    bool element_range(const char* what, const std::string& address_text, unsigned width,
                       uint32_t count, uint32_t& address);
    // Reads every block back and compares; EXIT_OK when all match.
    int compare(const char* what, const std::vector<ImageBlock>& blocks);
    // Compares the blocks with the target: the flash part by the driver's
    // verify (CRCs computed on the target), RAM and what that cannot check
    // by reading back; `read_back` reads everything back.
    int verify_blocks(const char* what, const std::vector<ImageBlock>& blocks, bool read_back);
    // Adds to `flash` what the touched sectors hold outside the image, so an
    // erase of those sectors loses nothing. False after a failed read.
    bool keep_sectors(std::vector<ImageBlock>& flash, uint32_t& kept);
    // ", N of M sectors unchanged" for the final flash line, from the erase
    // jobs the driver started for these blocks.
    std::string unchanged_sectors(const std::vector<ImageBlock>& flash,
                                  const std::vector<Progress::Started>& erase_jobs);
    uint32_t read_pc();
    // Waits for the run in flight; at the time-out stops it (run) or leaves it
    // running (wait). `run_to` names the address of a run-to.
    int wait_for_halt(const char* what, uint32_t timeout_s, bool stop_at_timeout,
                      const uint32_t* run_to);
    // False, after saying so, while the target runs.
    bool check_halted(const char* what);
    int driver_failed(const std::string& what);
    int fail(const std::string& message);

    HostSession& session_;
    Symbols& symbols_;
    const TargetMap& map_;
    Stopwatch stopwatch_;
    unsigned run_timeout_s_;
    TargetRun run_;
    // Breakpoints and watchpoints by the numbers "breaks" shows.
    std::vector<std::pair<unsigned, agdi_bp*>> numbered_;
    unsigned next_number_ = 1;
    bool run_after_download_ = false;
    Reconnect reconnect_;
    // The program has run, or RAM or registers were written, since the last
    // reset: the check on the target would overwrite what it has in RAM.
    bool program_ran_ = false;
};

} // namespace probehost
