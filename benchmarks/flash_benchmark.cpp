// Benchmark (not a test): downloads 64 KB and 256 KB images through the
// driver's erase and download commands to the simulated LM3S6965 and
// TM4C123, and reads 64 KB of memory, printing from the bench's counters and
// its time model what each job cost on the USB link and how fast it was
// against the limit of the flash (word program time) or of the SWD line.
//
// Usage: flash_benchmark [PROBESIM_LIBRARY CONFIG_FILE]
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "benchmarks/bench_session.h"
#include "probedrv/engine/context.h"
#include "probedrv/base/core_ops.h"
#include "probedrv/base/errors.h"
#include "probedrv/host/download_flow.h"
#include "sim/time_model.h"
#include "tests/common/bench_boards.h"

using namespace probedrv;

namespace {

constexpr bench_board BOARDS[] = {
    bench_board_named("lm3s6965"),
    bench_board_named("tm4c123gh6pm"),
};
constexpr uint32_t IMAGE_SIZES[] = {64 * 1024, 256 * 1024};
constexpr uint32_t READ_SIZE = 64 * 1024;

// Bytes per second the flash itself allows: one word per program time.
double flash_limit() {
    return 4.0 * 1e9 / static_cast<double>(probesim::FLASH_WORD_PROGRAM_NS);
}

// Bytes per second of 32-bit SWD transfers at the probe clock.
double swd_limit(uint32_t clock_hz) {
    const uint32_t khz = probesim::clamp_swd_khz(clock_hz / 1000);
    return 4.0 * khz * 1000.0 / probesim::SWD_CLOCKS_PER_TRANSFER;
}

void print_header() {
    std::printf("%-14s %-18s %8s %8s %10s %10s %7s %9s %9s %7s\n", "board", "job", "writes",
                "reads", "bytes out", "bytes in", "polls", "seconds", "KB/s", "limit");
}

// One line: the job's counters, its rate over `payload` bytes and the ratio
// to `limit` bytes per second (none when `limit` is 0).
void print_row(const char* board, const std::string& job, const probesim_counters& c,
               uint32_t payload, double limit) {
    const double seconds = static_cast<double>(c.modelled_us) / 1e6;
    const double rate = seconds > 0 ? payload / seconds : 0;
    char ratio[16] = "-";
    if (limit > 0) std::snprintf(ratio, sizeof ratio, "%.2f", rate / limit);
    std::printf("%-14s %-18s %8llu %8llu %10llu %10llu %7llu %9.3f %9.1f %7s\n", board, job.c_str(),
                static_cast<unsigned long long>(c.bulk_writes),
                static_cast<unsigned long long>(c.bulk_reads),
                static_cast<unsigned long long>(c.bytes_out),
                static_cast<unsigned long long>(c.bytes_in),
                static_cast<unsigned long long>(c.status_polls), seconds, rate / 1024.0, ratio);
}

std::vector<uint8_t> random_image(uint32_t size) {
    std::mt19937 gen(size);
    std::vector<uint8_t> v(size);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(gen());
    return v;
}

bool download(bench::Session& s, const bench_board& b, uint32_t size) {
    if (!s.configure(b.board) || !s.connect(b.device)) {
        std::printf("%-14s cannot connect: %s\n", b.board, error_message());
        return false;
    }
    const std::vector<uint8_t> image = random_image(size);
    s.set_image({{0, image}});
    current_download().erase_mode = 1;
    const std::string kb = std::to_string(size / 1024) + " KB";

    s.reset_counters();
    if (!flash_erase_command()) {
        std::printf("%-14s erase failed: %s\n", b.board, error_message());
        return false;
    }
    const probesim_counters erase = s.counters();
    s.reset_counters();
    if (!flash_download_command()) {
        std::printf("%-14s download failed: %s\n", b.board, error_message());
        return false;
    }
    const probesim_counters program = s.counters();
    if (s.peek(0, size) != image) {
        std::printf("%-14s flash differs from the image\n", b.board);
        return false;
    }
    print_row(b.board, "erase " + kb, erase, size, 0);
    print_row(b.board, "program " + kb, program, size, flash_limit());
    probesim_counters both = erase;
    both.bulk_writes += program.bulk_writes;
    both.bulk_reads += program.bulk_reads;
    both.bytes_out += program.bytes_out;
    both.bytes_in += program.bytes_in;
    both.status_polls += program.status_polls;
    both.modelled_us += program.modelled_us;
    print_row(b.board, "erase+program " + kb, both, size, flash_limit());
    s.disconnect();
    return true;
}

bool memory_read(bench::Session& s, const bench_board& b) {
    if (!s.configure(b.board) || !s.connect(b.device)) return false;
    std::vector<uint8_t> buffer(READ_SIZE);
    s.reset_counters();
    if (!current_core()->core_read_mem_raw(0x20000000, buffer.data(), READ_SIZE / 2) ||
        !current_core()->core_read_mem_raw(0, buffer.data() + READ_SIZE / 2, READ_SIZE / 2)) {
        std::printf("%-14s memory read failed\n", b.board);
        return false;
    }
    const probesim_counters c = s.counters();
    const uint32_t clock = current_settings().clock_hz;
    print_row(b.board, "read 64 KB", c, READ_SIZE, swd_limit(clock));
    s.disconnect();
    return true;
}

// 64 KB of flash as the host reads it: the core's memory access that
// AG_MemAcc calls, through the read cache, in one call.
bool host_read(bench::Session& s, const bench_board& b) {
    const std::vector<uint8_t> image = random_image(READ_SIZE);
    if (!s.configure(b.board) || !s.poke(0, image.data(), READ_SIZE) || !s.connect(b.device))
        return false;
    std::vector<uint8_t> buffer(READ_SIZE);
    s.reset_counters();
    if (!current_core()->core_read_mem(0, buffer.data(), READ_SIZE)) {
        std::printf("%-14s host memory read failed\n", b.board);
        return false;
    }
    const probesim_counters c = s.counters();
    if (buffer != image) {
        std::printf("%-14s host memory read differs from the chip\n", b.board);
        return false;
    }
    print_row(b.board, "read 64 KB (host)", c, READ_SIZE, swd_limit(current_settings().clock_hz));
    s.disconnect();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    probesim::BenchFolderFiles files = build_bench_files();
    if (argc > 2) {
        files.bench = argv[1];
        files.config = argv[2];
    }
    bench::Session session("flash_benchmark", files);
    if (!session.error().empty()) {
        std::fprintf(stderr, "flash_benchmark: %s\n", session.error().c_str());
        return 1;
    }
    std::printf("Modelled time of the bench. limit: flash jobs against one word per %.0f us "
                "(%.1f KB/s); reads against 32-bit SWD transfers of %u clocks at the probe "
                "clock.\n\n",
                probesim::FLASH_WORD_PROGRAM_NS / 1000.0, flash_limit() / 1024.0,
                probesim::SWD_CLOCKS_PER_TRANSFER);
    print_header();
    bool ok = true;
    for (const bench_board& b : BOARDS) {
        for (uint32_t size : IMAGE_SIZES)
            ok = download(session, b, size) && ok;
        ok = memory_read(session, b) && ok;
        ok = host_read(session, b) && ok;
    }
    std::printf("\nProbe clock %u Hz (as the driver sets it).\n", current_settings().clock_hz);
    return ok ? 0 : 1;
}
