// Run control through the linked-in driver: the connect (link open to the
// core halted at its reset vector with its registers read), a reset that
// halts, and single steps as the IDE makes them (AG_GoStep step, then the
// register read the host does after it), each with its USB transfers, SWD
// transfers and modelled time. A step's limit is the larger of two USB
// frames (one OUT, one IN) and the SWD time of the transfers it made.
#include "benchmarks/run_control_rows.h"

#include <cstdio>
#include <string>

#include "benchmarks/bench_limits.h"
#include "probedrv/base/core_ops.h"
#include "probedrv/base/errors.h"
#include "probedrv/engine/context.h"
#include "probedrv/host/agdi_exports.h"
#include "probesim_programs.h"
#include "tests/common/bench_boards.h"
#include "tests/common/test_files.h"

using namespace probedrv;

namespace {

constexpr const char* BOARDS[] = {"lm3s6965", "tm4c123gh6pm"};
constexpr uint32_t CLOCKS[] = {500000, 2000000};
// Steps through the counter program's start-up code, whose loops keep the
// steps on ordinary instructions.
constexpr uint32_t STEPS = 50;
constexpr uint32_t REG_ALL_READ = 1;

struct Cost {
    double count = 1; // jobs the counters cover
    probesim_counters c{};
    double per(uint64_t v) const { return static_cast<double>(v) / count; }
    double ms() const { return per(c.modelled_us) / 1000.0; }
};

void print_header() {
    std::printf("%-13s %5s %-22s %6s %6s %7s %9s %8s %8s %6s\n", "board", "clock", "job", "OUT",
                "IN", "control", "transfers", "ms", "limit", "ratio");
}

// One row; `limit_ms` 0 prints no limit.
void print_row(const char* board, uint32_t clock_hz, const char* job, const Cost& k,
               double limit_ms) {
    char limit[16] = "-", ratio[16] = "-";
    if (limit_ms > 0) {
        std::snprintf(limit, sizeof limit, "%.3f", limit_ms);
        std::snprintf(ratio, sizeof ratio, "%.2f", limit_ms / k.ms());
    }
    std::printf("%-13s %5s %-22s %6.1f %6.1f %7.1f %9.1f %8.3f %8s %6s\n", board,
                clock_hz >= 1000000 ? "2MHz" : "500k", job, k.per(k.c.bulk_writes),
                k.per(k.c.bulk_reads), k.per(k.c.status_polls + k.c.flush_requests),
                k.per(k.c.swd_transfers), k.ms(), limit, ratio);
}

bool failed(const char* board, const char* what) {
    std::printf("%-13s %s failed: %s\n", board, what, error_message());
    return false;
}

bool board_rows(bench::Session& s, const char* board, uint32_t clock_hz) {
    const std::string program = read_file(probesim_programs::counter::BIN);
    if (program.empty()) return failed(board, "reading the counter program");
    s.set_clock(clock_hz);
    if (!s.configure(board) ||
        !s.poke(0, program.data(), static_cast<uint32_t>(program.size())))
        return failed(board, "bench set-up");
    s.reset_counters();
    const bench_board& b = bench_board_named(board);
    if (!s.connect(b.device)) return failed(board, "connect");
    const Cost connect{1, s.counters()};

    const core_ops* core = current_core();
    s.reset_counters();
    if (!core->core_reset()) return failed(board, "reset");
    const Cost reset{1, s.counters()};

    uint32_t regs[AGDI_REG_WORDS] = {};
    s.reset_counters();
    for (uint32_t i = 0; i < STEPS; ++i) {
        agdi_addr a{};
        if (AG_GoStep(AG_GO_STEP, 1, &a) != 0 || AG_AllReg(REG_ALL_READ, regs) != 0)
            return failed(board, "step");
    }
    const Cost step{STEPS, s.counters()};
    s.disconnect();

    print_row(board, clock_hz, "connect", connect, 0);
    print_row(board, clock_hz, "reset (halts)", reset, 0);
    const double limit = step_limit_ms(step.per(step.c.swd_transfers), clock_hz);
    note_step_limit(board, clock_hz, limit);
    print_row(board, clock_hz, "step + register read", step, limit);
    return true;
}

} // namespace

bool run_control_rows(bench::Session& session) {
    std::printf("\nRun control through the driver (per job; a step: AG_GoStep step and the host's "
                "register read, averaged over %u steps). limit: max(two USB frames, SWD time of "
                "the step's transfers); ratio: limit over the time taken.\n\n",
                STEPS);
    print_header();
    bool ok = true;
    for (const char* board : BOARDS)
        for (uint32_t clock : CLOCKS)
            ok = board_rows(session, board, clock) && ok;
    return ok;
}
