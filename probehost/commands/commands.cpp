/*
 * Looks commands up in one table and runs them between a call of out::begin and one of out::end,
 * so that their output has a frame and an exit status. check_command judges the words first, by
 * name, count and the row's own parser, and needs no target for it. Commands::run then passes rows
 * with a run_alone function to run_without_target and calls the others through their member
 * pointer, once the target is halted or the row is marked live. It also notes which commands may
 * have changed the program's RAM or registers, which verify asks about later. An interrupt is
 * reported by Commands::interrupted, which removes the breakpoints of a halted target.
 */
#include "probehost/commands/commands.h"

#include <algorithm>
#include <cstdio>

#include "platform/interrupt.h"
#include "probehost/base/output.h"
#include "probehost/commands/inventory.h"
#include "probehost/gdb/server.h"

namespace probehost {

namespace {

// Turns a parser into a plain function with the signature of CommandRow::check. The parser is a
// template argument, not a captured value, so each instantiation has an address that the table can
// hold. What it parses is dropped: only the verdict and the message matter here.
template <typename Args, bool (*parse)(const Words&, Args&, std::string&)>
bool checks(const Words& args, std::string& error) {
    Args a;
    return parse(args, a, error);
}

// The same for parsers that also need the access width. Width is in bytes (1, 2 or 4 in the table)
// and fixed per row, so read8 and read32 share one parser and yet get different checks.
template <unsigned width, bool (*parse)(unsigned, const Words&, ValuesArgs&, std::string&)>
bool checks_values(const Words& args, std::string& error) {
    ValuesArgs a;
    return parse(width, args, a, error);
}

// Only the verdict is passed on; the count it parsed is dropped, as in the templates above.
bool checks_step(const Words& args, std::string& error) {
    uint32_t count;
    return parse_step_args(args, count, error);
}

// Uses the parser that Commands::gdbserver calls again when it runs, so both accept the same
// words. Options added to that parser need no change here, but may need a higher max_args in the
// table.
bool checks_gdbserver(const Words& args, std::string& error) {
    // The server's options are known before the target is.
    gdb::ServerOptions options;
    return gdb::parse_server_options(args, options, error);
}

// Upper bound on the words after the name for commands that take a list. For write8 it leaves room
// for one address and 65535 values.
constexpr size_t MANY = 0x10000;

} // namespace

// The table is built on the first call and is const from then on, so pointers into it
// (find_command returns them) stay valid until the program ends. A row sets either run or
// run_alone and leaves the other null; the callers test run_alone to choose. Some rows have a null
// help text, which code that prints the help has to expect.
const std::vector<CommandRow>& command_rows() {
    using C = Commands;
    // The two numbers count the words after the name, an option and its value as two. For verify
    // the most is IMAGE, BASE, --base ADDR, --offset DELTA and --read-back: 1 + 1 + 2 + 2 + 1 = 7.
    // A new option must raise the number, or check_command refuses the full line before its parser
    // sees it.
    static const std::vector<CommandRow> rows = {
        {"flash", 1, 9,
         "flash IMAGE [BASE] [--base ADDR] [--offset DELTA] [--no-verify] [--read-back]",
         "erase, program and verify an image (ELF, Intel HEX, S-record, or raw"
         " binary at BASE); --base moves an image to ADDR, --offset by DELTA; its"
         " parts in RAM are written to RAM; sectors that hold the image already"
         " are left alone, blank ones programmed without an erase; what the image"
         " leaves out of the sectors it erases is saved in a journal first;"
         " \"flash --restore\" programs back what an interrupted flash kept",
         &C::flash, nullptr, false, &checks<ImageArgs, parse_flash_args>},
        {"verify", 1, 7, "verify IMAGE [BASE] [--base ADDR] [--offset DELTA] [--read-back]",
         "compare target memory with an image (flash by checks computed on the"
         " target, or read back)",
         &C::verify, nullptr, false, &checks<ImageArgs, parse_verify_args>},
        {"erase", 0, 3, "erase [--chip | --sectors ADDR LEN]",
         "erase the whole flash, or the sectors that hold ADDR..ADDR+LEN-1", &C::erase, nullptr,
         false, &checks<EraseArgs, parse_erase_args>},
        {"read", 2, 4, "read ADDR LEN [-o FILE]",
         "show memory, or save it to FILE (.hex: Intel HEX, .srec/.s19/.s28/"
         " .s37/.mot: S-record, else raw)",
         &C::read, nullptr, true, &checks<ReadArgs, parse_read_args>},
        {"read8", 1, 2, "read8 ADDR [COUNT]",
         "show COUNT values, each one access of that width", &C::read8, nullptr, true,
         &checks_values<1, parse_read_values_args>},
        {"read16", 1, 2, "read16 ADDR [COUNT]", nullptr, &C::read16, nullptr, true,
         &checks_values<2, parse_read_values_args>},
        {"read32", 1, 2, "read32 ADDR [COUNT]", nullptr, &C::read32, nullptr, true,
         &checks_values<4, parse_read_values_args>},
        {"write", 2, 2, "write ADDR FILE", "write a file's bytes to memory", &C::write, nullptr,
         true},
        {"write8", 2, MANY, "write8 ADDR VALUE...",
         "write values, each one access of that width", &C::write8, nullptr, true,
         &checks_values<1, parse_write_values_args>},
        {"write16", 2, MANY, "write16 ADDR VALUE...", nullptr, &C::write16, nullptr, true,
         &checks_values<2, parse_write_values_args>},
        {"write32", 2, MANY, "write32 ADDR VALUE...", nullptr, &C::write32, nullptr, true,
         &checks_values<4, parse_write_values_args>},
        {"fill", 3, 3, "fill ADDR LEN BYTE", "fill memory with a byte", &C::fill, nullptr, true,
         &checks<FillArgs, parse_fill_args>},
        {"regs", 0, 0, "regs", "show the registers (the target halted)", &C::regs},
        {"reg", 1, 2, "reg NAME [VALUE]",
         "show or set r0-r12, sp, lr, pc, xpsr, msp, psp, primask, basepri,"
         " faultmask or control (the target halted)",
         &C::reg, nullptr, false, &checks<RegArgs, parse_reg_args>},
        {"reset", 0, 3, "reset [--halt] [--kind hw|vector|system]",
         "reset the target; it runs unless --halt", &C::reset, nullptr, true,
         &checks<ResetArgs, parse_reset_args>},
        {"step", 0, 1, "step [N]", "execute N instructions (default 1)", &C::step, nullptr,
         false, &checks_step},
        {"break", 1, 1, "break ADDR",
         "set a breakpoint (one per address: a second is refused)", &C::set_break, nullptr,
         true},
        {"watch", 3, 3, "watch ADDR LEN r|w|rw",
         "set a data watchpoint on LEN bytes from ADDR: the hardware watches 1,"
         " 2, 4 ... 32768 bytes on a multiple of their count; other ranges are"
         " refused with the ranges it can take",
         &C::watch, nullptr, true, &checks<WatchArgs, parse_watch_args>},
        {"breaks", 0, 0, "breaks", "list breakpoints and watchpoints by number", &C::breaks,
         nullptr, true},
        {"delete", 1, 1, "delete N|all", "remove a breakpoint or watchpoint", &C::remove, nullptr,
         true, &checks<DeleteArgs, parse_delete_args>},
        {"run", 0, 5, "run [--until ADDR] [--timeout SECONDS] [--semihosting]",
         "run until a halt (or until ADDR is reached) and say what stopped it:"
         " a breakpoint or watchpoint by number, the --until address, a BKPT"
         " instruction, a fault caught at its vector (HardFault by default, named"
         " with its status registers); stopped at the time-out; --semihosting"
         " serves BKPT 0xAB requests (console on standard output and input; the"
         " program's exit status ends probehost)",
         &C::go, nullptr, false, &checks<RunArgs, parse_run_args>},
        {"go", 0, 0, "go", "start the target and go on at once", &C::start},
        {"wait", 0, 2, "wait [--timeout SECONDS]",
         "wait for the running target to halt, and say what stopped it", &C::wait, nullptr,
         true, &checks<RunArgs, parse_wait_args>},
        {"halt", 0, 0, "halt", "stop the target", &C::halt, nullptr, true},
        {"info", 0, 0, "info",
         "show the driver directory, whether the target runs, its pc (sampled"
         " while it runs), the SWD clock and the core",
         &C::info, nullptr, true},
        {"gdbserver", 0, 7, "gdbserver [--port N] [--bind ADDR] [--once] [--rtt-port N]",
         "serve GDB's remote protocol on 127.0.0.1:N (default 3333; 0 picks a"
         " free port and prints it); one client at a time, others refused; --once"
         " ends after the first client; --bind listens on another address;"
         " --rtt-port serves RTT channel 0 after \"monitor rtt start\"; \"monitor"
         " help\" lists more",
         &C::gdbserver, nullptr, false, &checks_gdbserver},
        {"rtt", 0, 6, "rtt [--channel N] [--timeout SECONDS] [--address ADDR]",
         "run the target and stream its RTT up channel N (default 0) to standard"
         " output, standard input to down channel 0, until it halts, the"
         " time-out or Ctrl-C",
         &C::rtt, nullptr, true},
        {"algo", 1, 1, "algo FILE", "describe a flash algorithm file (no target)", nullptr,
         [](const HostPlace&, const Words& a) { return Commands::describe_algorithm(a); }},
        {"list", 0, 0, "list", "the probes on the USB bus with serial number and firmware (no target)", nullptr,
         [](const HostPlace& p, const Words&) { return list_probes(p); }},
        {"boards", 0, 0, "boards", "the bench's boards (no target)", nullptr,
         [](const HostPlace& p, const Words&) { return list_boards(p); }},
        {"devices", 0, 1, "devices [PATTERN]",
         "the toolkit's devices whose names hold PATTERN (any case; * and ?"
         " match as in a file name) (no target)",
         nullptr, &list_devices},
    };
    return rows;
}

// Compares whole names, case included, so an abbreviation finds nothing. The pointer belongs to
// the table; callers must not free it.
const CommandRow* find_command(const std::string& name) {
    for (const CommandRow& row : command_rows())
        if (name == row.name) return &row;
    return nullptr;
}

bool check_command(const Words& words, std::string& error) {
    // Cleared so that an empty text after the row's check can only mean that the parser gave no
    // reason of its own.
    error.clear();
    if (words.empty()) {
        error = "empty command";
        return false;
    }
    const CommandRow* row = find_command(words[0]);
    if (!row) {
        error = "unknown command \"" + words[0] + "\" (\"probehost --help\" lists them)";
        return false;
    }
    // The name itself is not counted: "fill 0x20000000 16" gives 2, below the 3 that fill needs,
    // and ends with the usage line.
    const size_t n = words.size() - 1;
    const std::string usage = std::string("usage: ") + row->usage;
    if (n < row->min_args || n > row->max_args) {
        error = usage;
        return false;
    }
    // A row without a check passes on its word count alone; its command has to judge the words
    // when it runs. The parser gets the words without the name.
    if (!row->check || row->check(Words(words.begin() + 1, words.end()), error)) return true;
    // The search from position 0 only tests whether the text starts with "usage: ". Such a text,
    // or none, is replaced by the row's usage line; any other reason is framed, as in "erase:
    // REASON; usage: erase ...".
    if (error.empty() || error.rfind("usage: ", 0) == 0)
        error = usage;
    else
        error = words[0] + ": " + error + "; " + usage;
    return false;
}

// One command that needs a target, is unknown or has no words makes the answer false for the whole
// list: "algo FILE" with "halt" gives false. An empty list gives false too, though no command in
// it failed the test.
bool commands_need_no_target(const std::vector<Words>& commands) {
    for (const Words& words : commands) {
        const CommandRow* row = words.empty() ? nullptr : find_command(words[0]);
        if (!row || !row->run_alone) return false;
    }
    return !commands.empty();
}

// Hands back the status so that a caller can report and return in one statement.
int usage_failure(const std::string& message) {
    out::error(message);
    return EXIT_USAGE;
}

int run_without_target(const Words& words, const HostPlace& place) {
    const Words args(words.begin() + 1, words.end());
    out::begin(words.empty() ? "" : words[0], args);
    std::string error;
    int status;
    // The order matters: find_command can return null, but not for a name that check_command has
    // accepted, so the row is used below without a test. A known command with good words but no
    // run_alone function gets the "needs a target" message.
    if (!check_command(words, error))
        status = usage_failure(error);
    else if (const CommandRow* row = find_command(words[0]); !row->run_alone)
        status = usage_failure(words[0] + " needs a target");
    else
        status = row->run_alone(place, args);
    out::end(status);
    return status;
}

// Each path opens and closes the output frame exactly once. That is why the branch for commands
// without a target returns early: run_without_target makes its own calls of out::begin and
// out::end.
int Commands::run(const Words& words) {
    std::string error;
    const CommandRow* row = words.empty() ? nullptr : find_command(words[0]);
    if (row && row->run_alone) {
        // The driver holds the probe: the adapter library cannot open it again.
        if (words[0] == "list") {
            out::begin(words[0], {});
            out::end(usage_failure("list: give it on its own, without other commands"));
            return EXIT_USAGE;
        }
        // Passes the session's driver directory on, so that "devices" reads the toolkit that this
        // session uses.
        return run_without_target(words, {session_.driver_dir(), ""});
    }
    // With no words there is no name to skip, and stepping past the end would be undefined. The
    // empty list then reaches check_command, which reports "empty command".
    const Words args(words.begin() + (words.empty() ? 0 : 1), words.end());
    out::begin(words.empty() ? "" : words[0], args);
    session_.clear_error_text();
    int status;
    // Words are checked before the target's state, so a mistyped command is a usage error even
    // while the target runs. check_halted is asked only for rows that are not live, and prints its
    // own message, so its refusal needs just the status.
    if (!check_command(words, error))
        status = usage_failure(error);
    else
        status = row->live || check_halted(row->name) ? (this->*(row->run))(args)
                                                      : EXIT_COMMAND_FAILED;
    // What the program has done or been given since its last reset lives in
    // RAM and registers now.
    static const char* const PROGRAM_STATE[] = {"step", "run", "go", "wait", "write", "write8",
                                                "write16", "write32", "fill", "gdbserver", "rtt"};
    // Goes by the name and not by the status, since a write or run that failed may still have
    // changed something. "reg pc" has two words and only reads; "reg pc 0x100" has three and sets,
    // so it counts. verify reads this note to decide whether it may use the target's RAM.
    if (!words.empty() &&
        (std::find_if(std::begin(PROGRAM_STATE), std::end(PROGRAM_STATE),
                      [&](const char* n) { return words[0] == n; }) != std::end(PROGRAM_STATE) ||
         (words[0] == "reg" && words.size() == 3)))
        target_.note_program_ran();
    out::end(status);
    return status;
}

// Prints the reason itself, as a usage error. A caller that gets false should return EXIT_USAGE
// without a second message, as erase does.
bool Commands::address_of(const char* what, const std::string& word, uint32_t& address) {
    std::string error;
    if (symbols_.resolve(word, address, error)) return true;
    usage_failure(std::string(what) + ": " + error);
    return false;
}

// Signal 15 is named SIGTERM and any other is reported as SIGINT. The status of the command that
// was under way only affects the wording for flash work.
int Commands::interrupted(int signal, const std::string& command, int status) {
    const char* name = signal == 15 ? "SIGTERM" : "interrupted (SIGINT)";
    // Flash work is never cut short: the driver's erase, program and verify
    // calls ran to their end before the interrupt was looked at.
    static const char* const FLASH_WORK[] = {"flash", "erase", "verify"};
    const bool flash = std::find_if(std::begin(FLASH_WORK), std::end(FLASH_WORK), [&](const char* n) {
                           return command == n;
                       }) != std::end(FLASH_WORK);
    // Built from two parts: how the flash work ended, if there was any, and what the target does
    // now. An interrupted but successful erase reads "erase had finished (it ran to its end; see
    // above), the target is halted at pc ...".
    std::string state;
    if (flash)
        state = command + (status == EXIT_OK ? " had finished (it ran to its end; see above), "
                                             : " had failed (see above), ");
    if (target_.run().running()) {
        state += "the target runs on without breakpoints";
    } else {
        state += "the target is halted at pc " + symbols_.describe(target_.read_pc()) +
                 ", breakpoints and watchpoints removed";
        // The numbers are collected first, so that no point is removed while the list is being
        // walked. Each removal then takes the point out of the numbered list and passes it to the
        // target to be cleared there.
        std::vector<unsigned> numbers;
        for (const NumberedPoint& p : target_.points().all())
            numbers.push_back(p.number);
        for (unsigned n : numbers)
            target_.remove_breakpoint(target_.points().remove(n));
    }
    std::fprintf(stderr, "probehost: %s during \"%s\": %s; disconnecting\n", name,
                 command.c_str(), state.c_str());
    std::fflush(stderr);
    return plat::interrupt_exit_status(signal);
}

int Commands::gdbserver(const Words& args) {
    gdb::ServerOptions options;
    std::string error;
    if (!gdb::parse_server_options(args, options, error)) return usage_failure("gdbserver: " + error);
    gdb::Server server(target_, session_, gdb::probe_buffer_size(session_.driver_dir()));
    // Serving starts only once listen has succeeded, and what serve returns becomes the exit
    // status of the command.
    return server.listen(options) ? server.serve() : EXIT_COMMAND_FAILED;
}

} // namespace probehost
