/*
 * Turns a byte range or transfer count, a chip's flash figures and a probe clock into the shortest
 * time the job could take. Programming is bound by the slower of line and flash, not by their sum;
 * erase time is worked out apart, for callers to add. Step limits also pass through one
 * process-wide table: note_step_limit has to run for a board and clock before the lookup can
 * return more than 0.
 */
#include "benchmarks/bench_limits.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

namespace {

// Keyed by std::string, so boards match by their text, not by pointer.
std::map<std::pair<std::string, uint32_t>, double>& step_limits() {
    static std::map<std::pair<std::string, uint32_t>, double> limits;
    return limits;
}

} // namespace

double line_seconds(uint32_t bytes, uint32_t clock_hz) {
    const uint32_t khz = probesim::clamp_swd_khz(clock_hz / 1000);
    return bytes / 4.0 * probesim::SWD_CLOCKS_PER_TRANSFER / (khz * 1000.0);
}

double flash_seconds(const probesim::Board& board, uint32_t bytes) {
    // Kept fractional: a last, partly filled operation counts in part.
    const double operations = bytes / (4.0 * board.program_words);
    return operations * static_cast<double>(board.program_ns) / 1e9;
}

double program_limit_s(const probesim::Board& board, uint32_t bytes, uint32_t clock_hz) {
    return std::max(line_seconds(bytes, clock_hz), flash_seconds(board, bytes));
}

double cheapest_erase_s(const probesim::Board& board, uint32_t start, uint32_t bytes) {
    const uint64_t first = start / board.erase_size;
    // Rounds up in 64 bits, so a range ending near 4 GB can't wrap. With 1024-byte sectors, 100
    // bytes at 1000 give first 0 and end 2123 / 1024 = 2: two sectors.
    const uint64_t end = (uint64_t{start} + bytes + board.erase_size - 1) / board.erase_size;
    const double sectors = static_cast<double>(end - first) * board.erase_ns / 1e9;
    if (start == 0 && bytes >= board.flash_size)
        return std::min(sectors, static_cast<double>(board.mass_erase_ns) / 1e9);
    return sectors;
}

double step_limit_ms(double transfers, uint32_t clock_hz) {
    // Clocks * 1e6 / kHz is nanoseconds: 10 clocks at 500 kHz take 20000 ns.
    const double swd_ns = transfers * probesim::SWD_CLOCKS_PER_TRANSFER * 1e6 /
                          probesim::clamp_swd_khz(clock_hz / 1000);
    return std::max(2.0 * static_cast<double>(probesim::USB_FRAME_NS), swd_ns) / 1e6;
}

void note_step_limit(const char* board, uint32_t clock_hz, double ms) {
    step_limits()[{board, clock_hz}] = ms;
}

double step_limit_ms(const char* board, uint32_t clock_hz) {
    auto it = step_limits().find({board, clock_hz});
    return it == step_limits().end() ? 0 : it->second;
}
