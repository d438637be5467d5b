/*
 * Builds the help texts from the command table that command_rows() returns, with fixed text around
 * it for the options, the driver's keys and the exit statuses. A row without help of its own
 * shares that of the nearest earlier row that has one, so the order of the table matters.
 * help_text shows such a group as one entry with its names joined, while command_help_text shows
 * the usage of the one command asked for with the group's help. Both break the help text into
 * lines with wrapped.
 */
#include "probehost/cli/help.h"

#include <algorithm>
#include <vector>

#include "probehost/commands/commands.h"

namespace probehost {

namespace {

// Laid out by hand and not derived from LONG_OPTIONS, so a change to an option there has to be
// made here as well. It ends with the "Commands" heading because help_text appends the rows
// straight after it.
const char* const HEAD_TEXT =
    "usage: probehost [OPTIONS] COMMAND [ARGS...]\n"
    "       probehost [OPTIONS] -c \"COMMAND ARGS\" [-c \"COMMAND ARGS\" ...]\n"
    "       probehost --help [COMMAND], probehost COMMAND --help\n"
    "\n"
    "Loads the target driver, connects to the target and runs the commands in order;\n"
    "the first failing command ends the session. Options go before the command.\n"
    "\n"
    "Options:\n"
    "  --driver-dir DIR     directory holding the driver library (default: beside\n"
    "                       probehost)\n"
    "  --device NAME        device to connect to, as the toolkit names it (LM3S6965)\n"
    "  --options TEXT       driver option string (\"--link-clk=1000000 ...\"), checked\n"
    "                       before the connect (see its keys below)\n"
    "  --clock HZ, --frequency HZ\n"
    "                       the probe's SWD clock, 10000 to 10000000 Hz, set in whole\n"
    "                       kHz (default: the option string's --link-clk, or 500000);\n"
    "                       it overrides the option string's\n"
    "  --sim BOARD          connect to the simulated probe with BOARD (lm3s811,\n"
    "                       lm3s6965, tm4c123gh6pm, tm4c1294ncpdt); --device\n"
    "                       defaults to its chip\n"
    "  --probe SERIAL       the probe with that USB serial number (\"list\" shows them;\n"
    "                       Linux); default: the first one found\n"
    "  --probe all          run flash and verify on every probe at once, one\n"
    "                       probehost per probe, with a line per probe (a\n"
    "                       production line)\n"
    "  --symbols ELF        take symbol names for addresses from an ELF file\n"
    "  --timeout SECONDS    how long \"run\" waits for a halt before stopping the\n"
    "                       target (default 30; 0 waits without limit)\n"
    "  --port swd|jtag      the debug port (default: the device's, SWD)\n"
    "  --reset hw|vector|system\n"
    "                       how the driver resets the target (default: the device's)\n"
    "  --run-after-download \"flash\" leaves the target running from reset\n"
    "  -v, --verbose        also show the option string, the memory map and each\n"
    "                       command as it starts\n"
    "  -q, --quiet          show only results and errors\n"
    "  --timing             at the end, show where the time went: the connect, each\n"
    "                       command with the driver's erase, program, verify and\n"
    "                       reset in it, and the disconnect (under --sim the bench's\n"
    "                       modelled time and USB transfers)\n"
    "  --progress=bar|lines|none\n"
    "                       how long work shows its progress: a bar with bytes, rate\n"
    "                       and time left (the default on a terminal), a line every\n"
    "                       10% (the default otherwise), or not at all\n"
    "  --json               one JSON object per command on standard output (command,\n"
    "                       args, ok, status, output lines, fields, error), also for\n"
    "                       usage errors and a failed connect; the rest goes to\n"
    "                       standard error\n"
    "  --version            show the version\n"
    "  --erase=sector|chip|none\n"
    "                       what \"flash\" erases: the sectors the image touches (their\n"
    "                       other bytes are read first and programmed back), the\n"
    "                       whole flash, or nothing (default: the option string's,\n"
    "                       sector)\n"
    "  -c, --command TEXT   one command with its arguments; may repeat\n"
    "  -h, --help           show this text, or with a command that command's\n"
    "\n"
    "Commands (ADDR: a number such as 0x20000000, or a symbol, or symbol+offset):\n";

// Begins with an empty line to set it off from the last command row. The percent signs stand for
// themselves, since the code here only joins this text and does not use it as a format.
const char* const TAIL_TEXT =
    "\n"
    "--options TEXT keys (the driver's own option string; later keys win; anything\n"
    "else is refused):\n"
    "  --link-clk=HZ        SWD clock          --debug-port=0|1    SWD or JTAG\n"
    "  --reset=0|1|2|3      hardware, vector, system, none\n"
    "  --erase=0|1|2        none, sectors, chip\n"
    "  --ifrun=0|1          reset and run the target when the session ends\n"
    "  --cache-code=1       cached code is dropped at every halt (probehost always\n"
    "                       reads flash from the chip; 0 is refused)\n"
    "  --driver=FILE        a flash algorithm file (may repeat); one that erases in\n"
    "                       smaller sectors than the device's own is refused\n"
    "  --link-name=NAME     the adapter's name\n"
    "\n"
    "Exit status: 0 success, 1 a command failed, 2 bad usage (also found once\n"
    "connected), 3 no connection, 130 interrupted (Ctrl-C), 143 SIGTERM: the\n"
    "session ends through its normal path (breakpoints out, the target halted by\n"
    "run and wait, flash work finished, then disconnected).\n"
    "\n"
    "Flash journal: before \"flash\" erases a sector, the bytes of it that the image\n"
    "leaves out go to a journal file, one per target, in $PROBEHOST_STATE_DIR (else\n"
    "$XDG_STATE_HOME/probehost or ~/.local/state/probehost; %LOCALAPPDATA%\\probehost\n"
    "on Windows); it is deleted once they are programmed back and checked.\n";

// Width of the usage column, indent included. It leaves 80 - 33 = 47 characters for each line of
// help beside it.
constexpr size_t USAGE_COLUMN = 33;
constexpr size_t LINE_WIDTH = 80;

// A row's usage, with the names of the rows after it that share its help
// ("read8|read16|read32 ADDR [COUNT]").
std::string shown_usage(size_t index) {
    const std::vector<CommandRow>& rows = command_rows();
    std::string names = rows[index].name;
    // Stops at the next row that has help, which starts a group of its own.
    for (size_t i = index + 1; i < rows.size() && !rows[i].help; ++i)
        names += std::string("|") + rows[i].name;
    const std::string usage = rows[index].usage;
    // Replaces the name at the front of the usage with the joined names: from "read8 ADDR [COUNT]"
    // the first 5 characters go, and " ADDR [COUNT]" follows "read8|read16|read32". Each usage in
    // the table must therefore begin with its row's name.
    return names + usage.substr(std::string(rows[index].name).size());
}

// `text` in lines of at most `width` characters, broken at spaces.
std::vector<std::string> wrapped(const std::string& text, size_t width) {
    // Starts with one empty line, so lines.back() is valid from the first word on, and an empty
    // text gives one empty line rather than none.
    std::vector<std::string> lines(1);
    size_t at = 0;
    while (at < text.size()) {
        // A newline in the text counts as a space here, so it does not force a line break in the
        // result.
        const size_t space = text.find_first_of(" \n", at);
        const std::string word = text.substr(at, space == std::string::npos ? std::string::npos
                                                                            : space - at);
        // The 1 is the space before the word. With a width of 10, "read the" has 8 characters and
        // "bytes" would make 8 + 1 + 5 = 14, so it starts a new line. A word longer than the width
        // is not cut but gets a line to itself; the test for an empty line avoids a blank one
        // before it.
        if (!lines.back().empty() && lines.back().size() + 1 + word.size() > width)
            lines.emplace_back();
        lines.back() += (lines.back().empty() ? "" : " ") + word;
        if (space == std::string::npos) break;
        at = space + 1;
    }
    return lines;
}

// A row's usage and its help, the help in a column of its own.
std::string described(const std::string& usage, const char* help) {
    std::string text = "  " + usage;
    const std::vector<std::string> lines = wrapped(help, LINE_WIDTH - USAGE_COLUMN);
    for (size_t i = 0; i < lines.size(); ++i) {
        // The help starts beside the usage only if at least one space fits between them. With the
        // indent of 2, a usage of 30 characters still fits (32 + 1 = 33), while one of 31 stands
        // alone and its help starts on the next line. Later lines need only the padding, as the
        // text already ends in a newline.
        if (i == 0 && text.size() + 1 <= USAGE_COLUMN)
            text += std::string(USAGE_COLUMN - text.size(), ' ');
        else
            text += (i == 0 ? "\n" : "") + std::string(USAGE_COLUMN, ' ');
        text += lines[i] + "\n";
    }
    return text;
}

// The row whose help tells of the command at `index`.
size_t helping_row(size_t index) {
    // Goes back to the row that opens the group. The walk ends at row 0 whether or not that row
    // has help, so the first row of the table must have some: command_help_text passes the
    // result's help to wrapped unchecked.
    while (index > 0 && !command_rows()[index].help)
        --index;
    return index;
}

} // namespace

std::string help_text() {
    std::string text = HEAD_TEXT;
    const std::vector<CommandRow>& rows = command_rows();
    // Rows without help are skipped because shown_usage has already put their names into the entry
    // of the row before them.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].help) text += described(shown_usage(i), rows[i].help);
    return text + TAIL_TEXT;
}

bool command_help_text(const std::string& name, std::string& text) {
    const std::vector<CommandRow>& rows = command_rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        // The name has to match a row exactly; if none does, `text` is left as it was.
        if (name != rows[i].name) continue;
        const CommandRow& row = rows[helping_row(i)];
        // The usage comes from the row asked for and the help from the row that opens its group,
        // so help for read16 shows read16's own usage above the shared text.
        text = std::string("usage: probehost [OPTIONS] ") + rows[i].usage + "\n\n";
        // There is no usage column here, so the help may take the full 80 characters.
        for (const std::string& line : wrapped(row.help, LINE_WIDTH))
            text += line + "\n";
        // Read from the command's own row, not from the one that lends its help, since the two may
        // differ in this.
        if (!rows[i].run_alone)
            text += "\nIt needs a target: give --sim BOARD or --device NAME before it.\n";
        return true;
    }
    return false;
}

} // namespace probehost
