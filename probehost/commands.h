#pragma once
// The commands of a session and the words they are made of.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "probehost/session.h"
#include "probehost/target_map.h"

namespace probehost {

// Exit statuses of the program.
constexpr int EXIT_OK = 0;
constexpr int EXIT_COMMAND_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_CONNECT_FAILED = 3;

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
int run_without_target(const std::vector<std::string>& words);

// The time a flash takes: under --sim the bench's modelled time, otherwise
// the wall clock.
struct Stopwatch {
    std::function<uint64_t()> now_us;
    bool modelled = false;
};

struct CommandRow;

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
          run_timeout_s_(run_timeout_s) {}
    // Runs one command; returns an exit status.
    int run(const std::vector<std::string>& words);

  private:
    int flash(const std::vector<std::string>& args);
    int verify(const std::vector<std::string>& args);
    int erase(const std::vector<std::string>& args);
    int read(const std::vector<std::string>& args);
    int write(const std::vector<std::string>& args);
    int regs(const std::vector<std::string>& args);
    int reset(const std::vector<std::string>& args);
    // Resets the target; `what` names the command in a failure's message.
    int reset_target(const std::string& what);
    int step(const std::vector<std::string>& args);
    int set_break(const std::vector<std::string>& args);
    int watch(const std::vector<std::string>& args);
    int go(const std::vector<std::string>& args);
    int halt(const std::vector<std::string>& args);
    int info(const std::vector<std::string>& args);
    static int describe_algorithm(const std::vector<std::string>& args);

    // IMAGE [BASE], with the words that are not options.
    bool load(const std::vector<std::string>& args, Image& image);
    bool read_memory(uint32_t address, uint8_t* buffer, uint32_t length);
    bool write_memory(uint32_t address, const uint8_t* buffer, uint32_t length);
    // False, after saying which part, when [address, address + length) is not
    // all memory that can be read (or written: RAM or a register block, not
    // flash).
    bool check_readable(const char* what, uint32_t address, uint32_t length);
    bool check_writable(const char* what, uint32_t address, uint32_t length);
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
    int driver_failed(const std::string& what);
    int fail(const std::string& message);

    HostSession& session_;
    Symbols& symbols_;
    const TargetMap& map_;
    Stopwatch stopwatch_;
    unsigned run_timeout_s_;
};

} // namespace probehost
