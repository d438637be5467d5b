/*
 * Checks command words against a table and runs them, either alone or on a connected debug
 * session. Commands::run looks up the row, makes sure the target is halted where the row asks for
 * it, and calls the member function, which works through the driver's calls and reports through
 * out. The session, the run state, the loaded symbols and the numbered breakpoints are shared
 * between commands, so the effect of one is seen by the next. Addresses typed by the user go
 * through Symbols, and failures through fail or driver_failed.
 */
#include "probehost/commands.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "probehost/gdb_server.h"
#include "probehost/inventory.h"
#include "probehost/output.h"

namespace probehost {

namespace {

// write_memory sends at most this many bytes in one driver call.
constexpr uint32_t WRITE_CHUNK = 0x400;
// The MEM_, BP_, WP_ and REG_ values are operation codes for different driver calls, so equal
// numbers are unrelated: MEM_WRITE goes to mem_acc and WP_CLEAR_CODE to break_func, although both
// are 2. BP_SET_DONE is not a request but the answer bp_info gives when a breakpoint was set.
constexpr uint32_t MEM_WRITE = 2;
constexpr uint32_t MEM_READ = 4;
constexpr uint32_t BP_SET_CODE = 8;
constexpr uint32_t BP_SET_DONE = 0x200;
constexpr uint32_t WP_SET_CODE = 7;
constexpr uint32_t BP_CLEAR_CODE = 10;
constexpr uint32_t WP_CLEAR_CODE = 2;
constexpr uint32_t REG_READ = 1;
constexpr uint32_t PC_ID = 0x000F;
// The CPUID register has this address on Cortex-M cores; info reads it to name the core.
constexpr uint32_t CPUID_ADDRESS = 0xE000ED00;
// Seconds that reset, halt and a timed-out run give the target to stop before they give up.
constexpr unsigned STOP_GRACE_S = 5;
// Register view items the driver fills with 0 because nothing counts cycles
// on these cores (States, Sec): left out of "regs".
constexpr uint16_t UNCOUNTED_ITEM_IDS[] = {0x0033, 0x0034};

bool uncounted(const agdi_reg_item& item) {
    // std::find takes the value by reference, so it is given a local copy instead of the driver
    // structure's own field.
    const uint16_t id = item.id;
    return std::find(std::begin(UNCOUNTED_ITEM_IDS), std::end(UNCOUNTED_ITEM_IDS), id) !=
           std::end(UNCOUNTED_ITEM_IDS);
}

} // namespace

// One row of the command table. The argument counts leave out the command's name: "read" has 2 to
// 4, for ADDR and LEN and an optional -o FILE. A row sets either run or run_alone, so a caller
// must look at run_alone before it calls through run.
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

bool check_probe_clock(uint32_t hz, std::string& error) {
    // Both limits are themselves accepted.
    if (hz >= PROBE_CLOCK_MIN_HZ && hz <= PROBE_CLOCK_MAX_HZ) return true;
    error = plat::format_text("clock %u Hz is out of the probe's range, %u to %u Hz", hz,
                              PROBE_CLOCK_MIN_HZ, PROBE_CLOCK_MAX_HZ);
    return false;
}

// Quotes are removed and may start or end inside a word: a"b c"d becomes the one word ab cd. Blank
// text gives an empty list and true. After a false return the list still holds the words finished
// before the open quote.
bool split_words(const std::string& text, std::vector<std::string>& words) {
    words.clear();
    std::string word;
    // Without in_word, an argument written as two quotes would be lost, because its text is as
    // empty as the gap between two words.
    bool in_word = false, quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quoted) return false;
    if (in_word) words.push_back(word);
    return true;
}

// Base 0 lets the prefix choose the radix, so "0x10" is 16 and "010" is 8. On failure value is
// left as it was, which lets callers preset a default.
bool parse_number(const std::string& text, uint32_t& value) {
    // strtoull skips leading spaces and negates after a minus sign, which could turn a negative
    // text into a valid-looking number.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    char* end = nullptr;
    // errno must be cleared because strtoull sets it on overflow and leaves it alone on success.
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// Can be called for several images. On a repeated name the last address wins for resolve, while
// describe can still find the name at its earlier address.
void Symbols::add(const std::map<std::string, uint32_t>& symbols) {
    for (const auto& [name, address] : symbols) {
        by_name_[name] = address;
        by_address_.emplace(address, name);
    }
}

// Takes the text as a number first, then as a symbol, split at the first plus sign. If main is
// 0x1A0, "main+0x4" gives 0x1A4. The offset follows the number rules, so "main+-4" is refused.
bool Symbols::resolve(const std::string& text, uint32_t& address, std::string& error) const {
    if (parse_number(text, address)) return true;
    std::string name = text;
    uint32_t offset = 0;
    const size_t plus = text.find('+');
    if (plus != std::string::npos) {
        name = text.substr(0, plus);
        if (!parse_number(text.substr(plus + 1), offset)) {
            error = "bad offset in \"" + text + "\"";
            return false;
        }
    }
    auto it = by_name_.find(name);
    if (it == by_name_.end()) {
        error = by_name_.empty()
                    ? "\"" + text + "\" is not a number (no symbols loaded: use --symbols ELF)"
                    : "unknown symbol \"" + name + "\"";
        return false;
    }
    // Unsigned addition: a large offset wraps past 0xFFFFFFFF to low addresses and is not
    // reported.
    address = it->second + offset;
    return true;
}

// Names an address after the nearest symbol at or below it. With main at 0x1A0, address 0x1A4
// gives "0x000001A4 (main+0x4)".
std::string Symbols::describe(uint32_t address) const {
    std::string text = plat::format_text("0x%08X", address);
    // upper_bound gives the first symbol above the address, and the step back lands on the nearest
    // one not above it. If several names share that address, the one added last is used.
    auto it = by_address_.upper_bound(address);
    if (it == by_address_.begin()) return text;
    --it;
    const uint32_t offset = address - it->first;
    // A symbol more than 0x1000 bytes below says little about the address, so the number stands
    // alone.
    if (offset > 0x1000) return text;
    return offset ? text + plat::format_text(" (%s+0x%X)", it->second.c_str(), offset)
                  : text + " (" + it->second + ")";
}

// The table is static, so the returned pointer stays valid for the whole run. Names must match
// exactly; null means there is no such command.
const CommandRow* Commands::find_row(const std::string& name) {
    // The trailing nullptr and true leave run_alone unset and mark the row live. Rows that stop
    // after the member function, such as flash, erase and step, are refused while the target runs.
    static constexpr CommandRow rows[] = {
        {"flash", 1, 8,
         "flash IMAGE [BASE] [--base ADDR] [--offset DELTA] [--no-verify] [--read-back]",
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
        {"run", 0, 4, "run [--until ADDR] [--timeout SECONDS]", &Commands::go},
        {"go", 0, 0, "go", &Commands::start},
        {"wait", 0, 2, "wait [--timeout SECONDS]", &Commands::wait, nullptr, true},
        {"halt", 0, 0, "halt", &Commands::halt, nullptr, true},
        {"info", 0, 0, "info", &Commands::info, nullptr, true},
        {"gdbserver", 0, 5, "gdbserver [--port N] [--bind ADDR] [--once]", &Commands::gdbserver},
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

// Checks the name and the number of arguments without touching the target. The commands rely on
// this: step, watch or set_break index their required arguments without a further size check. What
// the arguments say is left to the command itself, apart from gdbserver.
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
    // The first word is the command's name and does not count as an argument.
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

// A single command that needs a target, is unknown or is empty makes the answer false. So does an
// empty list, which the last line covers because the loop never runs for it.
bool commands_need_no_target(const std::vector<std::vector<std::string>>& commands) {
    for (const auto& words : commands) {
        const CommandRow* row = words.empty() ? nullptr : Commands::find_row(words[0]);
        if (!row || !row->run_alone) return false;
    }
    return !commands.empty();
}

// Runs a command that has a run_alone function. The two usage errors return before out::begin, so
// under --json they reach standard error without a JSON object for the command.
int run_without_target(const std::vector<std::string>& words, const HostPlace& place) {
    std::string error;
    if (!check_command(words, error)) {
        out::error(error);
        return EXIT_USAGE;
    }
    // Not null here, because check_command has already found the row.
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

// Order matters here: the words are checked first, then leftovers from the previous command are
// cleared, and then the command runs between out::begin and out::end. The run_alone branch must
// leave early, because run_without_target makes its own begin and end.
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
    // Leftover text would otherwise be quoted by driver_failed as the reason for this command's
    // failure.
    session_.clear_error_text();
    // Called for its side effect: it drops a pending "done" mark left by an earlier command.
    session_.progress().take_done_line();
    const std::vector<std::string> args(words.begin() + 1, words.end());
    out::begin(words[0], args);
    // A live command skips the halted check. For the others check_halted has already reported the
    // error when it returns false, so just the status is left to set.
    const int status = row->live || check_halted(row->name) ? (this->*(row->run))(args)
                                                            : EXIT_COMMAND_FAILED;
    // What the program has done or been given since its last reset lives in
    // RAM and registers now.
    static const char* const PROGRAM_STATE[] = {"step", "run", "go", "wait", "write", "write8",
                                                "write16", "write32", "fill", "gdbserver"};
    // The mark does not depend on the status, since a write that fails midway may already have
    // changed memory. "reg" counts when it has a value, which makes three words; reading a
    // register does not. reset_target sets the mark anew.
    if (std::find_if(std::begin(PROGRAM_STATE), std::end(PROGRAM_STATE),
                     [&](const char* n) { return words[0] == n; }) != std::end(PROGRAM_STATE) ||
        (words[0] == "reg" && words.size() == 3))
        program_ran_ = true;
    out::end(status);
    return status;
}

// Returns the status so that a command can report and leave in one statement.
int Commands::fail(const std::string& message) {
    out::error(message);
    return EXIT_COMMAND_FAILED;
}

// Picks the most specific reason at hand: the session's error text, then the driver's wish to end
// the session, then the bare failure. It depends on run having cleared the error text before the
// command.
int Commands::driver_failed(const std::string& what) {
    if (!session_.error_text().empty()) return fail(what + " failed: " + session_.error_text());
    if (session_.exit_requested())
        return fail(what + " failed: the driver recorded an error and ends the session");
    return fail(what + " failed");
}

// Splits the read into calls of at most READ_CHUNK bytes. A length of 0 succeeds without a driver
// call. On failure the buffer may hold the chunks read so far, so callers must not use it.
bool Commands::read_memory(uint32_t address, uint8_t* buffer, uint32_t length) {
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(READ_CHUNK, length - done);
        agdi_addr a{address + done, 0};
        if (session_.api().mem_acc(MEM_READ, buffer + done, &a, n) != 0) return false;
        done += n;
    }
    return true;
}

// Works like read_memory in the other direction: 0x900 bytes go out as 0x400, 0x400 and 0x100. A
// failure does not undo the chunks already written.
bool Commands::write_memory(uint32_t address, const uint8_t* buffer, uint32_t length) {
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(WRITE_CHUNK, length - done);
        agdi_addr a{address + done, 0};
        // mem_acc has one buffer parameter for reading and writing, hence the cast on data that is
        // const here.
        if (session_.api().mem_acc(MEM_WRITE, const_cast<uint8_t*>(buffer + done), &a, n) != 0)
            return false;
        done += n;
    }
    return true;
}

uint32_t Commands::read_pc() {
    // The driver's return code is not looked at; 0 is the answer if it stores nothing.
    uint32_t pc = 0;
    session_.api().reg_acc(REG_READ, PC_ID, &pc);
    return pc;
}

// Reports the first refused part itself, so a caller just returns its failure status after false.
bool Commands::check_readable(const char* what, uint32_t address, uint32_t length) {
    Range refused;
    // The end is computed in 64 bits: 0xFFFFFFF0 plus 0x10 is 0x100000000, where 32 bits would
    // wrap to 0 and make the range look empty.
    if (!map_.first_refused({address, uint64_t{address} + length},
                            [](const MemoryRegion& m) { return m.readable; }, refused))
        return true;
    fail(plat::format_text("%s: %s is not readable memory of %s", what,
                           range_text(refused).c_str(), map_.device.c_str()));
    return false;
}

// Like check_readable, but flash is refused even where the map marks it writable, because it is
// programmed with "flash" and not by plain memory writes.
bool Commands::check_writable(const char* what, uint32_t address, uint32_t length) {
    Range refused;
    if (!map_.first_refused(
            {address, uint64_t{address} + length},
            [](const MemoryRegion& m) { return m.writable && m.kind != MemoryRegion::Kind::flash; },
            refused))
        return true;
    // The region where the refused part begins decides which message the user gets. There may be
    // no region at that address, hence the null test.
    const MemoryRegion* region = map_.region_at(static_cast<uint32_t>(refused.start));
    if (region && region->kind == MemoryRegion::Kind::flash)
        fail(plat::format_text("%s: %s is flash; program it with \"flash\"", what,
                               range_text(refused).c_str()));
    else
        fail(plat::format_text("%s: %s is not writable memory of %s", what,
                               range_text(refused).c_str(), map_.device.c_str()));
    return false;
}

// Any option other than --base is handled as the offset, so the caller must pass in just the
// placing options. The fields change only after the value has parsed.
bool ImagePlace::take(const std::string& option, const std::string& value, std::string& error) {
    if (option == "--base") {
        uint32_t b;
        if (!parse_number(value, b)) {
            error = "bad base address \"" + value + "\"";
            return false;
        }
        base = b;
        return true;
    }
    // parse_number refuses signs, so the minus is taken off here and put back below: "-0x100"
    // gives -256. A second minus, as in "--5", is still refused.
    const bool negative = !value.empty() && value[0] == '-';
    uint32_t magnitude;
    if (!parse_number(negative ? value.substr(1) : value, magnitude)) {
        error = "bad offset \"" + value + "\"";
        return false;
    }
    // Widened before negating, since a magnitude such as 0xFFFFFFFF does not fit a signed 32-bit
    // number.
    offset = negative ? -int64_t{magnitude} : int64_t{magnitude};
    return true;
}

// Reads an image and moves it to where the user wants it. The base may come as the second word or
// as --base, and both together are accepted if they agree. The symbols join symbols_ at the very
// end, so a failed load leaves the known names unchanged, though image itself may be partly filled
// or moved.
bool Commands::load(const std::vector<std::string>& args, const ImagePlace& place, Image& image) {
    std::optional<uint32_t> base = place.base;
    if (args.size() > 1) {
        uint32_t b;
        if (!parse_number(args[1], b)) {
            fail("bad base address \"" + args[1] + "\"");
            return false;
        }
        if (base && *base != b) {
            fail("two base addresses: " + args[1] + " and --base");
            return false;
        }
        base = b;
    }
    std::string error;
    if (place.base && args.size() == 1) {
        // --base places a binary, and moves an image that has addresses.
        std::string as_binary;
        // Tried without a base first, so a file that carries addresses is recognised as such; only
        // if that fails is it read as a binary at the base.
        if (!load_image(args[0], std::nullopt, image, error) &&
            !load_image(args[0], base, image, as_binary)) {
            fail(error); // not a binary: what reading it with addresses found
            return false;
        }
    } else if (!load_image(args[0], base, image, error)) {
        fail(error);
        return false;
    }
    // A binary sits at its base already; an ELF or HEX image moves there.
    int64_t delta = place.offset;
    // The first block lands on the base and the others keep their distance to it. With the first
    // block at 0x08000000 and a base of 0x08004000, delta grows by 0x4000, on top of any --offset.
    if (image.format != "binary" && base && !image.blocks.empty())
        delta += int64_t{*base} - image.blocks.front().start;
    if (delta != 0) {
        for (ImageBlock& b : image.blocks) {
            // Signed 64-bit arithmetic makes a move below 0 or past the end visible. A block may
            // end exactly at 0x100000000, just after the last address.
            const int64_t start = int64_t{b.start} + delta;
            if (start < 0 || start + static_cast<int64_t>(b.bytes.size()) > 0x100000000ll) {
                fail(plat::format_text("%s moved by %lld bytes leaves the address space",
                                       args[0].c_str(), static_cast<long long>(delta)));
                return false;
            }
            b.start = static_cast<uint32_t>(start);
        }
        // Names move by the same distance as the bytes; otherwise breakpoints set by name would
        // miss the moved code.
        for (auto& [name, address] : image.symbols)
            address = static_cast<uint32_t>(int64_t{address} + delta);
    }
    symbols_.add(image.symbols);
    return true;
}

// Prints the driver's register view group by group. The inner loop scans the full item list for
// each group, so items need not be sorted by group and appear in the driver's order within one.
int Commands::regs(const std::vector<std::string>&) {
    const agdi_regview_desc* view = session_.regview();
    if (!view || !view->items || !view->groups || !view->refresh)
        return fail("regs: the driver handed over no register view");
    for (uint32_t g = 0; g < view->group_count; ++g) {
        out::line("%s:", view->groups[g].name ? view->groups[g].name : "?");
        for (uint32_t i = 0; i < view->item_count; ++i) {
            agdi_reg_item& item = view->items[i];
            // Skips items of other groups, unnamed ones and those whose value means nothing here.
            if (item.group != g || item.name[0] == '\0' || uncounted(item)) continue;
            // The item's text is brought up to date by this call, so it has to come before the
            // copy below.
            view->refresh(&item);
            // The copies are one byte longer than the fields and start zeroed, so a name or text
            // that fills its field completely still ends in a zero for printing.
            char name[sizeof item.name + 1] = {};
            std::memcpy(name, item.name, sizeof item.name);
            char text[sizeof item.text + 1] = {};
            std::memcpy(text, item.text, sizeof item.text);
            out::line("  %-10s %s", name, text);
        }
    }
    // The refresh calls give no result that is checked in the loop, so a driver error shows up
    // here.
    return session_.exit_requested() ? driver_failed("regs") : EXIT_OK;
}

namespace {

// Reset kinds by name, and the driver's option for each.
struct ResetKind {
    const char* name;
    const char* option;
};
constexpr ResetKind RESET_KINDS[] = {
    {"hw", "--reset=0"},
    {"vector", "--reset=1"},
    {"system", "--reset=2"},
};

} // namespace

// Returns null for an unknown name, which reset turns into its message about --kind.
const char* reset_option(const std::string& name) {
    for (const ResetKind& k : RESET_KINDS)
        if (name == k.name) return k.option;
    return nullptr;
}

// Goes in a fixed order: read the options, stop a running target, connect again if a kind was
// given, then reset. A mistake in the options is therefore found before the target is disturbed.
int Commands::reset(const std::vector<std::string>& args) {
    static const char* const USAGE = "usage: reset [--halt] [--kind hw|vector|system]";
    bool halt = false;
    const char* kind = nullptr;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--halt") {
            halt = true;
        } else if (args[i] == "--kind" && i + 1 < args.size()) {
            // The increment also steps over the value, so the loop does not take it for an option.
            kind = reset_option(args[++i]);
            if (!kind) return fail("reset: --kind takes hw, vector or system, not \"" + args[i] + "\"");
        } else {
            return fail(USAGE);
        }
    }
    // The command is live and may find the target running. The stop's result code is ignored; what
    // counts is that the target stopped within the grace time.
    if (run_.running()) {
        uint32_t ignored = 0;
        if (!run_.stop(std::chrono::seconds(STOP_GRACE_S), ignored))
            return fail("reset: the target does not stop");
    }
    if (kind) {
        // The driver takes its reset kind from the option string of a connect.
        std::string error;
        // reconnect_ can be empty, and calling an empty one must be avoided. Without --kind no new
        // connect is needed.
        if (!reconnect_) return fail("reset: this session cannot connect again");
        if (!reconnect_(kind, error)) return fail("reset: " + error);
    }
    return reset_target("reset", halt);
}

// Resets the target and either leaves it halted or lets it run. The name passed in appears in
// failure messages; the result lines say "reset" in both cases.
int Commands::reset_target(const std::string& what, bool halt) {
    // A return of 0 is not enough, because the driver can also signal failure by asking for the
    // session to end.
    if (session_.api().init(AG_INIT_RESET, nullptr) != 0 || session_.exit_requested())
        return driver_failed(what);
    // After a halted reset the program has done nothing yet; otherwise it is about to run.
    program_ran_ = !halt;
    if (halt) {
        out::line("reset: pc %s", symbols_.describe(session_.pc()).c_str());
        out::field("pc", JsonValue::number(session_.pc()));
        return EXIT_OK;
    }
    run_.start(AG_GO_RUN);
    out::line("reset: running from pc %s", symbols_.describe(session_.pc()).c_str());
    out::field("pc", JsonValue::number(session_.pc()));
    out::field("running", JsonValue::boolean(true));
    return EXIT_OK;
}

// The whole count goes to the driver in one call, so "step 10" prints one line with the pc after
// the last step. Without an argument it steps once, and 0 is refused.
int Commands::step(const std::vector<std::string>& args) {
    uint32_t count = 1;
    if (!args.empty() && (!parse_number(args[0], count) || count == 0))
        return fail("bad step count \"" + args[0] + "\"");
    agdi_addr a{};
    if (session_.api().go_step(AG_GO_STEP, count, &a) != 0) return driver_failed("step");
    out::line("step: pc %s", symbols_.describe(session_.pc()).c_str());
    out::field("pc", JsonValue::number(session_.pc()));
    return EXIT_OK;
}

// Places the breakpoint first and gives it a number after that, so a refused one uses up no number
// and does not show in "breaks".
int Commands::set_break(const std::vector<std::string>& args) {
    uint32_t address;
    std::string error;
    if (!symbols_.resolve(args[0], address, error)) return fail(error);
    agdi_bp* bp = place_breakpoint(address);
    if (!bp) {
        return fail(plat::format_text("break: no breakpoint at 0x%08X (all comparators in use, or "
                                      "the address cannot take one)",
                                      address));
    }
    numbered_.push_back({next_number_, bp});
    // The counter moves on as it is printed. Deleting does not turn it back, so an old number does
    // not come to mean another breakpoint.
    out::line("break: %s as #%u", symbols_.describe(address).c_str(), next_number_++);
    return EXIT_OK;
}

// Checks the three arguments before anything is placed. The access word is kept as typed for the
// result line, and its code goes to the driver. Numbers come from the same counter as those of
// set_break, so "delete" needs no separate kind.
int Commands::watch(const std::vector<std::string>& args) {
    uint32_t address, length;
    std::string error;
    if (!symbols_.resolve(args[0], address, error)) return fail(error);
    if (!parse_number(args[1], length) || length == 0)
        return fail("bad length \"" + args[1] + "\"");
    uint16_t access;
    if (args[2] == "r")
        access = BP_ACCESS_READ;
    else if (args[2] == "w")
        access = BP_ACCESS_WRITE;
    else if (args[2] == "rw")
        access = BP_ACCESS_READ_WRITE;
    else
        return fail("watch: access must be r, w or rw");
    agdi_bp* bp = place_watchpoint(address, length, access);
    if (!bp) {
        return fail(plat::format_text(
            "watch: no watchpoint at 0x%08X (at most 4, of at most 32768 bytes each)", address));
    }
    numbered_.push_back({next_number_, bp});
    out::line("watch: %s, %u byte(s), %s as #%u", symbols_.describe(address).c_str(), length,
                args[2].c_str(), next_number_++);
    return EXIT_OK;
}

// Returns null when the driver refuses. The session's entry is made before the driver is asked, so
// a refusal has to take it out again. Giving the breakpoint a number is left to the caller;
// without one it stays out of "breaks".
agdi_bp* Commands::place_breakpoint(uint32_t address) {
    agdi_bp* bp = session_.add_breakpoint(BP_KIND_EXEC | BP_ENABLED, address);
    // bp_info takes the address through a pointer, so it gets a copy.
    uint32_t a = address;
    if (session_.api().bp_info(BP_SET_CODE, &a) == BP_SET_DONE) return bp;
    session_.remove_breakpoint(bp);
    return nullptr;
}

// Fills in the entry completely before passing it on, because the driver receives the entry itself
// and not just an address. With a unit of 1, count is the length in bytes.
agdi_bp* Commands::place_watchpoint(uint32_t address, uint32_t length, uint16_t access) {
    agdi_bp* bp = session_.add_breakpoint(BP_KIND_ACCESS | BP_ENABLED, address);
    bp->count = length;
    bp->unit = 1;
    bp->access = access;
    // For a watchpoint, success means that the driver hands the same pointer back; any other value
    // is a refusal.
    if (session_.api().break_func(WP_SET_CODE, 0, 0, bp) == reinterpret_cast<uintptr_t>(bp))
        return bp;
    session_.remove_breakpoint(bp);
    return nullptr;
}

// Clears the breakpoint in the driver, then in the numbered list, then in the session. An
// execution breakpoint is cleared by address and a watchpoint by its entry, matching how each was
// placed.
void Commands::remove_breakpoint(agdi_bp* bp) {
    if ((bp->kind_flags & BP_KIND_MASK) == BP_KIND_EXEC) {
        uint32_t a = bp->address;
        session_.api().bp_info(BP_CLEAR_CODE, &a);
    } else {
        session_.api().break_func(WP_CLEAR_CODE, 0, 0, bp);
    }
    // A numbered one leaves the list of "breaks" too.
    numbered_.erase(std::remove_if(numbered_.begin(), numbered_.end(),
                                   [bp](const auto& n) { return n.second == bp; }),
                    numbered_.end());
    // This comes last because the steps above still need the entry; callers must not use bp
    // afterwards.
    session_.remove_breakpoint(bp);
}

// The new clock takes effect through a new connect: 1000000 becomes the option
// "--link-clk=1000000". The range is checked first, so a bad value leaves the present connection
// alone.
bool Commands::set_clock(uint32_t hz, std::string& error) {
    if (!check_probe_clock(hz, error)) return false;
    if (!reconnect_) {
        error = "this session cannot connect again";
        return false;
    }
    return reconnect_("--link-clk=" + std::to_string(hz), error);
}

// Lists the numbered entries in the order they were made. An empty list still prints a line and
// succeeds.
int Commands::breaks(const std::vector<std::string>&) {
    if (numbered_.empty()) out::line("breaks: none");
    for (const auto& [number, bp] : numbered_) {
        if ((bp->kind_flags & BP_KIND_MASK) == BP_KIND_EXEC) {
            out::line("#%u break %s", number, symbols_.describe(bp->address).c_str());
            continue;
        }
        const char* access = bp->access == BP_ACCESS_READ    ? "r"
                             : bp->access == BP_ACCESS_WRITE ? "w"
                                                             : "rw";
        // The length is count times unit, which for entries made by place_watchpoint is the byte
        // count given to "watch".
        out::line("#%u watch %s, %u byte(s), %s", number,
                    symbols_.describe(bp->address).c_str(), bp->count * bp->unit, access);
    }
    return EXIT_OK;
}

// Handles one number or "all". An unknown number is an error, while "all" with nothing set
// succeeds, so a script can use it without checking first.
int Commands::remove(const std::vector<std::string>& args) {
    uint32_t number = 0;
    const bool all = args[0] == "all";
    if (!all && !parse_number(args[0], number))
        return fail("delete: give a number from \"breaks\" or all, not \"" + args[0] + "\"");
    // remove_breakpoint erases from numbered_, which would invalidate a loop running over it, so
    // the entries to go are copied out first.
    std::vector<std::pair<unsigned, agdi_bp*>> doomed;
    for (const auto& n : numbered_)
        if (all || n.first == number) doomed.push_back(n);
    const bool found = !doomed.empty();
    for (const auto& [n, bp] : doomed) {
        remove_breakpoint(bp);
        out::line("delete: #%u", n);
    }
    if (!found && !all) return fail(plat::format_text("delete: no breakpoint #%u", number));
    if (!found) out::line("delete: none to delete");
    return session_.exit_requested() ? driver_failed("delete") : EXIT_OK;
}

// "run [--until ADDR] [--timeout S]" and "wait [--timeout S]" options.
struct RunOptions {
    bool until = false;
    // Has a meaning only when until is set.
    uint32_t target = 0;
    uint32_t timeout_s = 0;
};

// Starts the target and waits for it to halt. The options come in pairs of name and value, so the
// loop moves by two and an option without its value is a usage error. A timeout given here
// replaces the session's default for this run; 0 is announced as no limit.
int Commands::go(const std::vector<std::string>& args) {
    RunOptions o;
    o.timeout_s = run_timeout_s_;
    std::string error;
    for (size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return fail("usage: run [--until ADDR] [--timeout SECONDS]");
        if (args[i] == "--until") {
            if (!symbols_.resolve(args[i + 1], o.target, error)) return fail(error);
            o.until = true;
        } else if (args[i] == "--timeout") {
            if (!parse_number(args[i + 1], o.timeout_s))
                return fail("bad time-out \"" + args[i + 1] + "\"");
        } else {
            return fail("usage: run [--until ADDR] [--timeout SECONDS]");
        }
    }
    if (run_.running()) return fail("run: the target is running already; use \"wait\"");
    // Cleared before the start, so that the flag wait_for_halt finds later belongs to this run and
    // not to an earlier one.
    session_.target_info().run_flags &= ~TI_RUN_TO_FAILED;
    if (o.timeout_s)
        out::line("run: running (halt within %u s expected)", o.timeout_s);
    else
        out::line("run: running until the target halts");
    std::fflush(stdout);
    run_.start(o.until ? AG_GO_RUN_TO : AG_GO_RUN, o.target);
    // true makes a timeout stop the target, unlike "wait", which leaves it running.
    return wait_for_halt("run", o.timeout_s, true, o.until ? &o.target : nullptr);
}

// Returns as soon as the target is started. The run then outlives the command: "wait" or "halt"
// picks it up later, and commands that are not live are refused until then.
int Commands::start(const std::vector<std::string>&) {
    if (run_.running()) return fail("go: the target is running already");
    run_.start(AG_GO_RUN);
    out::line("go: running");
    return EXIT_OK;
}

int Commands::wait(const std::vector<std::string>& args) {
    uint32_t timeout_s = run_timeout_s_;
    // The table allows up to two arguments, so a single one still has to be refused here.
    if (!args.empty() && (args.size() != 2 || args[0] != "--timeout"))
        return fail("usage: wait [--timeout SECONDS]");
    if (!args.empty() && !parse_number(args[1], timeout_s))
        return fail("bad time-out \"" + args[1] + "\"");
    // With nothing running there is nothing to wait for; this succeeds with the present pc, so
    // "wait" does no harm after a target that has halted already.
    if (!run_.running()) {
        const uint32_t pc = read_pc();
        out::line("wait: halted at pc %s", symbols_.describe(pc).c_str());
        out::field("pc", JsonValue::number(pc));
        return EXIT_OK;
    }
    return wait_for_halt("wait", timeout_s, false, nullptr);
}

// Waits for the run to end and reports how it ended. On a timeout it either fails and leaves the
// target running, or stops it and still fails, so a script can tell a timeout from a real halt.
// run_to is null unless the run had a target address.
int Commands::wait_for_halt(const char* what, uint32_t timeout_s, bool stop_at_timeout,
                            const uint32_t* run_to) {
    uint32_t result = 0;
    bool stopped = false;
    if (!run_.wait(std::chrono::seconds(timeout_s), result)) {
        if (!stop_at_timeout)
            return fail(plat::format_text("%s: no halt within %u s; the target is still running",
                                          what, timeout_s));
        stopped = true;
        if (!run_.stop(std::chrono::seconds(STOP_GRACE_S), result)) {
            std::fprintf(stderr, "probehost: %s: the target does not stop; giving up\n", what);
            std::fflush(stderr);
            // _Exit runs no destructors and no exit handlers, so nothing tries to talk to the
            // driver while the target will not stop. It need not flush streams either, hence the
            // flush just above.
            std::_Exit(EXIT_COMMAND_FAILED);
        }
    }
    // The order picks the message: a driver error comes first, then a run that could not be given
    // its end address, and a timeout last.
    if (result != 0) return driver_failed(what);
    if (run_to && (session_.target_info().run_flags & TI_RUN_TO_FAILED))
        return fail(plat::format_text("%s: cannot run to 0x%08X (no breakpoint free there)", what,
                                      *run_to));
    if (stopped)
        return fail(plat::format_text("%s: no halt within %u s; stopped at pc %s", what,
                                      timeout_s, symbols_.describe(read_pc()).c_str()));
    out::line("%s: halted at pc %s", what, symbols_.describe(session_.pc()).c_str());
    out::field("pc", JsonValue::number(session_.pc()));
    return EXIT_OK;
}

// A run in progress is ended through run_, which knows of it; otherwise the driver is told to stop
// directly. Both ways end with a fresh read of the pc, so halting twice is no error as long as the
// driver accepts the stop.
int Commands::halt(const std::vector<std::string>&) {
    if (run_.running()) {
        uint32_t result = 0;
        if (!run_.stop(std::chrono::seconds(STOP_GRACE_S), result))
            return fail("halt: the target does not stop");
        if (result != 0) return driver_failed("halt");
    } else {
        agdi_addr a{};
        if (session_.api().go_step(AG_GO_STOP, 0, &a) != 0) return driver_failed("halt");
    }
    const uint32_t pc = read_pc();
    out::line("halt: pc %s", symbols_.describe(pc).c_str());
    out::field("pc", JsonValue::number(pc));
    return EXIT_OK;
}

// The guard for commands that are not live. It prints the error itself, and run turns false into
// the failure status.
bool Commands::check_halted(const char* what) {
    if (!run_.running()) return true;
    fail(std::string(what) + ": the target is running; \"halt\" or \"wait\" first");
    return false;
}

// A target still running is left by way of run_, which holds the run in progress; the plain
// disconnect is for a halted one.
void Commands::end_session() {
    if (run_.running())
        run_.disconnect_running();
    else
        session_.disconnect();
}

// Prints the general lines first, so they appear even when reading the CPUID register fails
// afterwards.
int Commands::info(const std::vector<std::string>&) {
    out::line("driver directory: %s", session_.driver_dir().c_str());
    out::line("pc:               %s", symbols_.describe(read_pc()).c_str());
    out::line("swd clock:        %u Hz", map_.clock_hz);
    uint8_t raw[4] = {};
    if (!read_memory(CPUID_ADDRESS, raw, sizeof raw)) return driver_failed("info");
    // The bytes arrive lowest first. The top byte is widened before its shift, because shifting it
    // as an int could reach the sign bit. The bytes 41 C2 0F 41 give 0x410FC241, whose part number
    // is 0xC24, so the line reads Cortex-M4 r0p1.
    const uint32_t cpuid = raw[0] | raw[1] << 8 | raw[2] << 16 | uint32_t{raw[3]} << 24;
    const uint32_t part = (cpuid >> 4) & 0xFFF;
    const char* core = part == 0xC20   ? "Cortex-M0"
                       : part == 0xC23 ? "Cortex-M3"
                       : part == 0xC24 ? "Cortex-M4"
                                       : "unknown core";
    out::line("cpuid:            0x%08X (%s r%up%u)", cpuid, core, (cpuid >> 20) & 0xF,
                cpuid & 0xF);
    return EXIT_OK;
}

} // namespace probehost
