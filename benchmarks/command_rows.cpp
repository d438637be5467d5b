// Whole probehost commands as the user times them, each in its own probehost
// process on a fresh bench whose flash lives in a file (--timing gives where
// the time went): flash of 64 KB and 256 KB onto a blank chip, the same flash
// again unchanged, and the flash over a different, fully programmed image;
// the connect, reset --halt and step; and GDB's stepi through probehost
// gdbserver. A flash is timed from the connect to the end of its reset.
#include "benchmarks/command_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "benchmarks/bench_limits.h"
#include "benchmarks/probehost_runs.h"
#include "platform/console.h"
#include "probesim_programs.h"
#include "sim/board.h"
#include "tests/common/random_bytes.h"
#include "tests/common/temp_dir.h"
#include "tests/common/test_files.h"

namespace {

// Each name is looked up with find_board and the result used directly, so it has to be a board the
// simulator knows.
constexpr const char* BOARDS[] = {"lm3s6965", "tm4c123gh6pm"};
constexpr uint32_t CLOCKS[] = {500000, 2000000};
constexpr uint32_t IMAGE_SIZES[] = {64 * 1024, 256 * 1024};
// Differs from the images' seeds, which are their sizes (65536 and 262144), so the chip's old
// content differs from the new image.
constexpr unsigned OTHER_IMAGE_SEED = 7;
constexpr uint32_t GDB_STEPS = 20;
// Printed in the heading as a goal; a slower re-flash doesn't make the run fail.
constexpr double UNCHANGED_TARGET = 20.0;

struct Spent {
    double seconds = 0;
    unsigned long long out = 0, in = 0, control = 0;
};

// probehost --timing's lines: the spans, and the parts within each span.
struct Timed {
    // A span name seen twice keeps the later line's figures.
    std::map<std::string, Spent> spans;
    std::map<std::string, std::map<std::string, Spent>> parts;
    // A span that wasn't printed reads as all zeros, so callers needn't check for it.
    Spent span(const std::string& name) const {
        auto it = spans.find(name);
        return it == spans.end() ? Spent{} : it->second;
    }
    // 0 when the span or the part is absent, which lets a command that skipped a part still fill
    // its row.
    double part(const std::string& span, const std::string& name) const {
        auto s = parts.find(span);
        if (s == parts.end()) return 0;
        auto p = s->second.find(name);
        return p == s->second.end() ? 0 : p->second.seconds;
    }
};

// Reads "time: NAME S s (O OUT, I IN, C control)" lines; a part's line is
// indented under its span's.
bool read_timing(const std::string& output, Timed& t) {
    std::istringstream in(output);
    std::string line, span;
    while (std::getline(in, line)) {
        // Other output of the command is passed over; a line with this prefix must parse, or the
        // whole reading fails.
        if (line.rfind("time: ", 0) != 0) continue;
        // Two extra spaces after the prefix mark a part. "time: flash 2.5 s (...)" opens span
        // flash, and a following "time:   erase 0.5 s (...)" is stored as parts["flash"]["erase"].
        const bool part = line.rfind("time:   ", 0) == 0;
        char name[64] = {};
        Spent s;
        // Skips the six characters of "time: "; %63s then passes over a part's indent, so one
        // format reads both kinds, and 63 characters plus the terminator fit name.
        if (std::sscanf(line.c_str() + 6, "%63s %lf s (%llu OUT, %llu IN, %llu control)", name,
                        &s.seconds, &s.out, &s.in, &s.control) != 5)
            return false;
        if (part) {
            t.parts[span][name] = s;
        } else {
            // Remembered for the part lines that follow, which don't name their span.
            span = name;
            t.spans[span] = s;
        }
    }
    // The rows are timed from the connect, so output without that span is treated as having no
    // timing.
    return t.spans.count("connect") != 0;
}

// Adds the figures to `t` without clearing it, so pass a fresh Timed for each run. flash_file
// carries the chip's content from one run to the next.
bool timed_run(const std::string& probehost, const char* board, uint32_t clock,
               const std::string& args, const std::string& flash_file, Timed& t) {
    const bench_runs::Run r =
        bench_runs::probehost(probehost, board, clock, "--timing " + args, flash_file);
    if (r.ok && read_timing(r.output, t)) return true;
    if (r.ok) std::fprintf(stderr, "flash_benchmark: no timing lines in:\n%s", r.output.c_str());
    return false;
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Truncates, so a chip file left by an earlier run is replaced entirely, not overlaid.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

std::string clock_text(uint32_t clock) {
    // Knows two labels, split at 1 MHz; a clock added to CLOCKS needs its own text here.
    return clock >= 1000000 ? "2MHz" : "500k";
}

// The widths have to stay in step with print_flash_row's format; its "%5uK" fills the six columns
// of "image".
void print_flash_header() {
    std::printf("%-13s %5s %6s %-18s %7s %7s %7s %7s %7s %7s %7s %5s %5s %7s %6s\n", "board",
                "clock", "image", "flash onto", "total", "connect", "erase", "program", "verify",
                "reset", "other", "OUT", "IN", "limit", "ratio");
}

// One whole flash: connect and the flash command, its parts, and its ratio
// to `limit_s` (none when 0).
void print_flash_row(const char* board, uint32_t clock, uint32_t size, const char* onto,
                     const Timed& t, double limit_s) {
    // The total adds two separate spans. With connect 0.3 s and flash 2.0 s it is 2.3 s; if erase,
    // program, verify and reset take 0.5, 1.0, 0.2 and 0.1 s, "other" shows the remaining 0.2 s of
    // the flash span. A limit of 1.15 s then gives a ratio of 0.50, and 1.00 would mean the limit
    // was reached.
    const Spent c = t.span("connect"), f = t.span("flash");
    const double total = c.seconds + f.seconds;
    const double parts = t.part("flash", "erase") + t.part("flash", "program") +
                         t.part("flash", "verify") + t.part("flash", "reset");
    char limit[16] = "-", ratio[16] = "-";
    if (limit_s > 0) {
        std::snprintf(limit, sizeof limit, "%.3f", limit_s);
        std::snprintf(ratio, sizeof ratio, "%.2f", limit_s / total);
    }
    std::printf("%-13s %5s %5uK %-18s %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f %5llu %5llu %7s "
                "%6s\n",
                board, clock_text(clock).c_str(), size / 1024, onto, total, c.seconds,
                t.part("flash", "erase"), t.part("flash", "program"), t.part("flash", "verify"),
                t.part("flash", "reset"), f.seconds - parts, c.out + f.out, c.in + f.in, limit,
                ratio);
}

// Each board, clock and size gets three runs on one chip file, and their order matters: each run
// starts from the content the one before left, or from what is written in between. A failed run
// drops that combination's rows and the loop goes on, while an image file that can't be written
// ends the function at once.
bool flash_rows(const std::string& probehost, TempDir& dir) {
    std::printf("\nprobehost flash, whole command (connect to the end of its reset; modelled "
                "seconds): total and where it goes. limit: blank chip max(line, flash); over "
                "another image the cheapest erase the chip allows for the range + max(line, "
                "flash); ratio: limit over total. Unchanged: the same flash again (target: %.0fx "
                "faster than onto the blank chip).\n\n",
                UNCHANGED_TARGET);
    print_flash_header();
    bool ok = true;
    for (const char* board : BOARDS) {
        const probesim::Board& b = *probesim::find_board(board);
        for (uint32_t clock : CLOCKS) {
            for (uint32_t size : IMAGE_SIZES) {
                const std::string image = dir.file("image" + std::to_string(size) + ".bin");
                const std::string chip = dir.file(std::string(board) + ".flash");
                // Seeded with its size, so an image has the same bytes on each board and at each
                // clock, and the rows compare like with like.
                if (!write_bytes(image, random_bytes(size, size))) return false;
                // Without its file the chip starts blank. The result is ignored because on a
                // board's first round there is nothing to remove.
                std::remove(chip.c_str());
                const std::string args = "flash \"" + image + "\" 0";
                Timed blank, again, over;
                // The || chain keeps the order and stops at the first failure. The second run
                // finds the image already in place; the write before the third fills the whole
                // flash, beyond the image's end too, so that run has real erasing to do.
                if (!timed_run(probehost, board, clock, args, chip, blank) ||
                    !timed_run(probehost, board, clock, args, chip, again) ||
                    !write_bytes(chip, random_bytes(b.flash_size, OTHER_IMAGE_SEED)) ||
                    !timed_run(probehost, board, clock, args, chip, over)) {
                    ok = false;
                    continue;
                }
                const double program = program_limit_s(b, size, clock);
                print_flash_row(board, clock, size, "blank chip", blank, program);
                print_flash_row(board, clock, size, "unchanged", again, 0);
                // Erase and program can't overlap on the same flash, so their limits add up. An
                // image covering the whole flash may count as one mass erase.
                print_flash_row(board, clock, size, "another image", over,
                                cheapest_erase_s(b, 0, size) + program);
                const double first = blank.span("connect").seconds + blank.span("flash").seconds;
                const double second = again.span("connect").seconds + again.span("flash").seconds;
                // The speed-up compares whole commands, connect included, so the connect time that
                // both share holds it down: 2.3 s against 0.4 s prints 5.8x.
                std::printf("%-13s %5s %5uK   unchanged re-flash %.1fx faster than onto the "
                            "blank chip\n",
                            "", "", size / 1024, second > 0 ? first / second : 0.0);
            }
        }
    }
    return ok;
}

// The limit comes in milliseconds but the span in seconds, hence the factor 1000. A limit of 0
// leaves dashes in both columns.
void print_run_row(const char* board, uint32_t clock, const char* job, const Spent& s,
                   double limit_ms) {
    char limit[16] = "-", ratio[16] = "-";
    if (limit_ms > 0) {
        std::snprintf(limit, sizeof limit, "%.3f", limit_ms);
        std::snprintf(ratio, sizeof ratio, "%.2f", limit_ms / (s.seconds * 1000));
    }
    std::printf("%-13s %5s %-26s %5llu %5llu %7llu %9.3f %8s %6s\n", board,
                clock_text(clock).c_str(), job, s.out, s.in, s.control, s.seconds * 1000, limit,
                ratio);
}

// The server's target work per step of a GDB session.
void print_gdb_row(const char* board, uint32_t clock, const char* job, double seconds,
                   double limit_ms) {
    // A GDB session yields just its work time, so the USB columns hold dashes.
    std::printf("%-13s %5s %-26s %5s %5s %7s %9.3f %8.3f %6.2f\n", board,
                clock_text(clock).c_str(), job, "-", "-", "-", seconds * 1000, limit_ms,
                limit_ms / (seconds * 1000));
}

// A flash file holding the counter program, for a chip of `flash_size`.
bool counter_chip(const std::string& path, uint32_t flash_size) {
    const std::string program = read_file(probesim_programs::counter::BIN);
    // 0xFF is the erased state of flash, so the chip looks as if only the program had been written
    // to it.
    std::vector<uint8_t> chip(flash_size, 0xFF);
    // Rejects a program that read as empty or wouldn't fit, before the copy could run past the
    // chip's end.
    if (program.empty() || program.size() > chip.size()) return false;
    std::copy(program.begin(), program.end(), chip.begin());
    return write_bytes(path, chip);
}

bool run_control_rows(const std::string& probehost, const std::string& gdb, TempDir& dir) {
    std::printf("\nprobehost connect (to the first command), reset --halt and step, whole "
                "commands; through probehost gdbserver the step with GDB's register read "
                "(vCont;s and g sent as raw packets) and GDB's stepi, which also reads the code "
                "around the new pc (the server's target work per step over %u steps). On the "
                "counter program; limit: as the driver's step row.\n\n",
                GDB_STEPS);
    std::printf("%-13s %5s %-26s %5s %5s %7s %9s %8s %6s\n", "board", "clock", "job", "OUT", "IN",
                "control", "ms", "limit", "ratio");
    bool ok = true;
    for (const char* board : BOARDS) {
        const probesim::Board& b = *probesim::find_board(board);
        const std::string chip = dir.file(std::string(board) + ".counter.flash");
        if (!counter_chip(chip, b.flash_size)) return false;
        for (uint32_t clock : CLOCKS) {
            Timed t;
            // Both commands run in one process, so they share a connect, and the step starts from
            // the halt that the reset leaves.
            if (!timed_run(probehost, board, clock, "-c \"reset --halt\" -c step", chip, t)) {
                ok = false;
                continue;
            }
            // Noted by the driver's step rows earlier in the same process, which is why main runs
            // run_control_rows before these. With none noted it is 0, and the step row shows
            // dashes.
            const double limit = step_limit_ms(board, clock);
            print_run_row(board, clock, "probehost connect", t.span("connect"), 0);
            print_run_row(board, clock, "probehost reset --halt", t.span("reset"), 0);
            print_run_row(board, clock, "probehost step", t.span("step"), limit);
            // Without GDB the probehost rows stand alone, and that is no failure.
            if (gdb.empty()) continue;
            // GDB's stepi reads code around the new pc after each step; the
            // bare step and register read are vCont;s and g as raw packets.
            const std::vector<std::string> stepi(GDB_STEPS, "stepi");
            std::vector<std::string> packets;
            for (uint32_t i = 0; i < GDB_STEPS; ++i) {
                // In the packet, s:1 steps thread 1 and the closing c is the default action for
                // any other thread. Sent raw, it keeps GDB from adding the reads of its own stepi.
                packets.push_back("maint packet vCont;s:1;c");
                packets.push_back("maint packet g");
            }
            // `none` is the cost of a session without steps. Taking it off leaves the steps' own
            // cost: 0.54 s against 0.50 s over 20 steps is 2 ms each.
            double none = 0, steps = 0, bare = 0;
            const std::string elf = probesim_programs::counter::ELF;
            // The three sessions share program, chip file and clock and differ in their commands
            // alone; otherwise the subtraction below would measure more than the steps.
            if (!bench_runs::gdb_work_seconds(
                    bench_runs::gdb_session(probehost, gdb, board, clock, elf, {}, chip), none) ||
                !bench_runs::gdb_work_seconds(
                    bench_runs::gdb_session(probehost, gdb, board, clock, elf, stepi, chip),
                    steps) ||
                !bench_runs::gdb_work_seconds(
                    bench_runs::gdb_session(probehost, gdb, board, clock, elf, packets, chip),
                    bare)) {
                // The probehost rows for this clock are already printed; just the GDB rows are
                // dropped.
                ok = false;
                continue;
            }
            print_gdb_row(board, clock, "GDB vCont;s + g", (bare - none) / GDB_STEPS, limit);
            print_gdb_row(board, clock, "GDB stepi (its reads)", (steps - none) / GDB_STEPS,
                          limit);
        }
    }
    return ok;
}

} // namespace

bool command_rows(const std::string& probehost, const std::string& gdb) {
    TempDir dir("flash_benchmark_commands");
    // Both results are taken before they are combined, so a failed flash row doesn't keep the run
    // control rows from running. The two groups share `dir`, where their chip files have different
    // names.
    const bool flash = flash_rows(probehost, dir);
    const bool run = run_control_rows(probehost, gdb, dir);
    return flash && run;
}
