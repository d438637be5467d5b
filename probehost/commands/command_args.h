#pragma once
// The words of each command read into what it is to do, without a target: a
// wrong word is a usage error found before the session connects, and the
// command reads its words with the same function when it runs. Addresses
// stay words: a symbol may come with an image flashed earlier in the session.
// Each parse_* returns false with `error` saying what is wrong.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace probehost {

using Words = std::vector<std::string>;

// Where "flash" and "verify" put an image: --base ADDR (a binary's address,
// or where an ELF or HEX image's lowest address goes) and --offset DELTA
// (added to every address; may be negative).
struct ImagePlace {
    std::optional<uint32_t> base;
    int64_t offset = 0;
    // Takes one option and its value.
    bool take(const std::string& option, const std::string& value, std::string& error);
};

struct ImageArgs {
    bool verify = true;
    bool read_back = false;
    bool restore = false; // "flash --restore": no image
    std::string image;
    ImagePlace place; // with BASE, when given, in place.base
};
bool parse_flash_args(const Words& args, ImageArgs& out, std::string& error);
bool parse_verify_args(const Words& args, ImageArgs& out, std::string& error);

struct EraseArgs {
    bool sectors = false; // else the whole chip
    std::string address;
    uint32_t length = 0;
};
bool parse_erase_args(const Words& args, EraseArgs& out, std::string& error);

// Bytes "read" and "fill" take at a time.
inline constexpr uint32_t READ_LIMIT = 0x01000000;

struct ReadArgs {
    std::string address;
    uint32_t length = 0;
    std::string file; // empty: a dump
};
bool parse_read_args(const Words& args, ReadArgs& out, std::string& error);

// read8/16/32 ADDR [COUNT] and write8/16/32 ADDR VALUE...
inline constexpr uint32_t ELEMENT_LIMIT = 0x10000;
struct ValuesArgs {
    std::string address;
    uint32_t count = 1;
    std::vector<uint32_t> values; // those to write
};
bool parse_read_values_args(unsigned width, const Words& args, ValuesArgs& out,
                            std::string& error);
bool parse_write_values_args(unsigned width, const Words& args, ValuesArgs& out,
                             std::string& error);

struct FillArgs {
    std::string address;
    uint32_t length = 0;
    uint8_t byte = 0;
};
bool parse_fill_args(const Words& args, FillArgs& out, std::string& error);

// The registers "reg" knows: the driver's register access number, where the
// register block of AG_AllReg holds the value, and how many bits it has.
struct RegisterName {
    const char* name;
    uint32_t id;
    uint32_t word;
    unsigned shift;
    unsigned bits;
};
const std::vector<RegisterName>& register_names();

struct RegArgs {
    const RegisterName* reg = nullptr;
    std::optional<uint32_t> value;
};
bool parse_reg_args(const Words& args, RegArgs& out, std::string& error);

struct ResetArgs {
    bool halt = false;
    const char* kind_option = nullptr; // the driver's option, or null
};
bool parse_reset_args(const Words& args, ResetArgs& out, std::string& error);

bool parse_step_args(const Words& args, uint32_t& count, std::string& error);

struct WatchArgs {
    std::string address;
    uint32_t length = 0;
    uint16_t access = 0; // BP_ACCESS_*
    std::string access_word;
};
bool parse_watch_args(const Words& args, WatchArgs& out, std::string& error);

struct DeleteArgs {
    bool all = false;
    uint32_t number = 0;
};
bool parse_delete_args(const Words& args, DeleteArgs& out, std::string& error);

// "run [--until ADDR] [--timeout S]" and "wait [--timeout S]".
struct RunArgs {
    std::optional<std::string> until;
    std::optional<uint32_t> timeout_s;
    bool semihosting = false; // run only: serve BKPT 0xAB requests
};
bool parse_run_args(const Words& args, RunArgs& out, std::string& error);
bool parse_wait_args(const Words& args, RunArgs& out, std::string& error);

} // namespace probehost
