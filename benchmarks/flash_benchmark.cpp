// Benchmark (not a test): downloads 64 KB and 256 KB images through the
// driver's erase and download commands to the simulated LM3S6965, TM4C123
// and TM4C1294 at two probe clocks, with the plain flow (one algorithm call per
// exchange, one page buffer, read-back verify) and with the chained one (a
// loop on the target takes the calls, pages go into free buffers), and
// prints from the bench's counters and its time model what each job cost on
// the USB link and how close it came to the binding limit: the larger of the
// SWD line time and the flash's program time, with the cheapest erase the
// chip allows added where the job erases. Then run control through the
// driver (benchmarks/run_control_rows.cpp), whole probehost commands and
// GDB's stepi (benchmarks/command_rows.cpp) and GDB's load and x
// (benchmarks/gdb_rows.cpp).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "benchmarks/bench_limits.h"
#include "benchmarks/bench_session.h"
#include "benchmarks/command_rows.h"
#include "benchmarks/gdb_rows.h"
#include "benchmarks/usb_line_rows.h"
#include "benchmarks/run_control_rows.h"
#include "probedrv/base/core_ops.h"
#include "probedrv/base/errors.h"
#include "probedrv/engine/context.h"
#include "probedrv/flash/flm_flash_testing.h"
#include "probedrv/host/download_flow.h"
#include "sim/time_model.h"
#include "tests/common/bench_boards.h"
#include "tests/common/random_bytes.h"

using namespace probedrv;

namespace {

const char* const USAGE =
    "Usage: flash_benchmark [--part driver|run|commands|gdb|usb] [PROBESIM_LIBRARY CONFIG_FILE]\n"
    "\n"
    "driver: flashes 64 KB and 256 KB images to the bench's lm3s6965, tm4c123gh6pm and\n"
    "tm4c1294ncpdt at 500 kHz and 2 MHz through the linked-in driver, with the plain and\n"
    "the chained flow, and prints for each job the USB transfers, bytes each way, status\n"
    "polls and modelled seconds, the rate and the ratio to the binding limit max(SWD line\n"
    "time, flash program time), plus the cheapest erase where the job erases; then\n"
    "re-flashing the unchanged image, verify by read-back and by checks on the target, and\n"
    "64 KB memory reads.\n"
    "run: the driver's connect, reset and single step with their USB and SWD transfers.\n"
    "commands: whole probehost commands (flash onto a blank chip, unchanged, over another\n"
    "image; connect, reset --halt, step) with where their time goes, and GDB's stepi.\n"
    "gdb: GDB's load and x of 64 KB through probehost gdbserver against probehost flash\n"
    "and read.\n"
    "Without --part all of them; commands and gdb need probehost (and gdb-multiarch for\n"
    "GDB's rows) found at build time.\n"
    "usb: where umockdev was found, probehost --probe all flashing 64 KB on four emulated\n"
    "USB probes at once (each probe's modelled and host CPU time, the whole run's).\n"
    "Times are the bench's modelled time.\n";

constexpr bench_board BOARDS[] = {
    bench_board_named("lm3s6965"),
    bench_board_named("tm4c123gh6pm"),
    bench_board_named("tm4c1294ncpdt"),
};
constexpr uint32_t CLOCKS[] = {500000, 2000000};
constexpr uint32_t IMAGE_SIZES[] = {64 * 1024, 256 * 1024};
constexpr uint32_t READ_SIZE = 64 * 1024;
constexpr uint32_t ERASE_AFFECTED = 1;
// What the chip holds before a fresh job: another image over the whole flash.
constexpr unsigned OTHER_IMAGE_SEED = 7;

double seconds_of(const probesim_counters& c) {
    return static_cast<double>(c.modelled_us) / 1e6;
}

probesim_counters sum(probesim_counters a, const probesim_counters& b) {
    a.bulk_writes += b.bulk_writes;
    a.bulk_reads += b.bulk_reads;
    a.bytes_out += b.bytes_out;
    a.bytes_in += b.bytes_in;
    a.status_polls += b.status_polls;
    a.modelled_us += b.modelled_us;
    return a;
}

void print_header() {
    std::printf("%-13s %5s %7s %-22s %-8s %7s %7s %9s %8s %6s %8s %8s %6s\n", "board", "clock",
                "image", "job", "flow", "writes", "reads", "bytes out", "bytes in", "polls",
                "seconds", "KB/s", "ratio");
}

// One line: the job's counters, its rate over `payload` bytes and, when
// `limit_s` is not 0, the ratio of that limit to the time taken.
void print_row(const bench_board& b, uint32_t clock_hz, uint32_t size, const char* job,
               const char* flow, const probesim_counters& c, uint32_t payload, double limit_s) {
    const double seconds = seconds_of(c);
    char ratio[16] = "-";
    if (limit_s > 0 && seconds > 0) std::snprintf(ratio, sizeof ratio, "%.2f", limit_s / seconds);
    std::printf("%-13s %5s %7s %-22s %-8s %7llu %7llu %9llu %8llu %6llu %8.3f %8.1f %6s\n",
                b.board, clock_hz >= 1000000 ? "2MHz" : "500k",
                (std::to_string(size / 1024) + "KB").c_str(), job, flow,
                static_cast<unsigned long long>(c.bulk_writes),
                static_cast<unsigned long long>(c.bulk_reads),
                static_cast<unsigned long long>(c.bytes_out),
                static_cast<unsigned long long>(c.bytes_in),
                static_cast<unsigned long long>(c.status_polls), seconds,
                seconds > 0 ? payload / seconds / 1024.0 : 0.0, ratio);
}

bool failed(const bench_board& b, const char* what) {
    std::printf("%-13s %s failed: %s\n", b.board, what, error_message());
    return false;
}

struct job_cost {
    probesim_counters erase{}, program{}, verify{};
};

// Erase and download of the image (when `fresh`, on a chip filled with
// another image, so that the erase is real work), then
// verify; the counters of each. A connect resets the flow to the chained one.
bool flash_once(bench::Session& s, const bench_board& b, const std::vector<uint8_t>& image,
                job_cost& cost, bool fresh, bool plain) {
    if (fresh) {
        const std::vector<uint8_t> other = random_bytes(b.flash_size, OTHER_IMAGE_SEED);
        if (!s.configure(b.board) || !s.poke(0, other.data(), b.flash_size) || !s.connect(b.device))
            return failed(b, "connect");
    }
    flash_set_sequential(plain);
    s.set_image({{0, image}});
    current_download().erase_mode = ERASE_AFFECTED;
    s.reset_counters();
    if (!flash_erase_command()) return failed(b, "erase");
    cost.erase = s.counters();
    s.reset_counters();
    if (!flash_download_command()) return failed(b, "download");
    cost.program = s.counters();
    if (s.peek(0, static_cast<uint32_t>(image.size())) != image) {
        std::printf("%-13s flash differs from the image\n", b.board);
        return false;
    }
    s.reset_counters();
    if (!flash_verify_command()) return failed(b, "verify");
    cost.verify = s.counters();
    return true;
}

bool image_rows(bench::Session& s, const bench_board& b, uint32_t clock_hz, uint32_t size) {
    const std::vector<uint8_t> image = random_bytes(size, size);
    const probesim::Board& chip = *probesim::find_board(b.board);
    const double limit = program_limit_s(chip, size, clock_hz);
    const double erase_limit = cheapest_erase_s(chip, 0, size) + limit;
    job_cost plain, chained, again;
    if (!flash_once(s, b, image, plain, true, true) ||
        !flash_once(s, b, image, chained, true, false) ||
        !flash_once(s, b, image, again, false, false))
        return false;
    s.disconnect();
    print_row(b, clock_hz, size, "program", "plain", plain.program, size, limit);
    print_row(b, clock_hz, size, "program", "chained", chained.program, size, limit);
    print_row(b, clock_hz, size, "erase+program", "plain", sum(plain.erase, plain.program), size,
              erase_limit);
    print_row(b, clock_hz, size, "erase+program", "chained",
              sum(chained.erase, chained.program), size, erase_limit);
    print_row(b, clock_hz, size, "re-flash unchanged", "chained", sum(again.erase, again.program),
              size, 0);
    print_row(b, clock_hz, size, "verify (read-back)", "plain", plain.verify, size, 0);
    print_row(b, clock_hz, size, "verify (on target)", "chained", chained.verify, size, 0);
    const double full = seconds_of(sum(chained.erase, chained.program));
    const double unchanged = seconds_of(sum(again.erase, again.program));
    std::printf("%-13s %5s %7s   program at %.2f of the limit; unchanged re-flash %.1fx faster "
                "than erase+program; on-target verify %.1fx faster than read-back\n",
                "", "", "", limit / seconds_of(chained.program), full / unchanged,
                seconds_of(plain.verify) / seconds_of(chained.verify));
    return true;
}

// 64 KB read through the core's raw block reads and through the host's
// memory access (read cache), against the SWD line limit.
bool read_rows(bench::Session& s, const bench_board& b, uint32_t clock_hz) {
    const std::vector<uint8_t> image = random_bytes(READ_SIZE, READ_SIZE);
    if (!s.configure(b.board) || !s.poke(0, image.data(), READ_SIZE) || !s.connect(b.device))
        return failed(b, "connect");
    const double limit = line_seconds(READ_SIZE, clock_hz);
    std::vector<uint8_t> buffer(READ_SIZE);
    s.reset_counters();
    if (!current_core()->core_read_mem_raw(0, buffer.data(), READ_SIZE))
        return failed(b, "raw read");
    const probesim_counters raw = s.counters();
    std::fill(buffer.begin(), buffer.end(), 0);
    s.reset_counters();
    if (!current_core()->core_read_mem(0, buffer.data(), READ_SIZE)) return failed(b, "read");
    const probesim_counters host = s.counters();
    if (buffer != image) {
        std::printf("%-13s memory read differs from the chip\n", b.board);
        return false;
    }
    s.disconnect();
    print_row(b, clock_hz, READ_SIZE, "read (raw blocks)", "-", raw, READ_SIZE, limit);
    print_row(b, clock_hz, READ_SIZE, "read (host)", "-", host, READ_SIZE, limit);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    std::string part;
    if (argc >= 3 && std::strcmp(argv[1], "--part") == 0) {
        part = argv[2];
        argc -= 2;
        argv += 2;
        if (part != "driver" && part != "run" && part != "commands" && part != "gdb" &&
            part != "usb") {
            std::fputs(USAGE, stderr);
            return 2;
        }
    }
    if (argc != 1 && argc != 3) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    auto wanted = [&part](const char* name) { return part.empty() || part == name; };
    probesim::BenchFolderFiles files = build_bench_files();
    if (argc == 3) {
        files.bench = argv[1];
        files.config = argv[2];
    }
    bench::Session session("flash_benchmark", files);
    if (!session.error().empty()) {
        std::fprintf(stderr, "flash_benchmark: %s\n", session.error().c_str());
        return 1;
    }
    bool ok = true;
    if (wanted("driver")) {
        std::printf("Modelled time of the bench. Each image goes onto a chip filled with another "
                    "image. ratio: the binding limit over the time taken: max(line, flash), plus "
                    "for erase+program the cheapest erase the chip allows for the range with the "
                    "rest of the flash kept; line: 32-bit SWD transfers of %u clocks at the probe "
                    "clock; flash: the chip's program time (sim/README.md). Reads: the line "
                    "limit.\n\n",
                    probesim::SWD_CLOCKS_PER_TRANSFER);
        print_header();
        for (const bench_board& b : BOARDS) {
            for (uint32_t clock : CLOCKS) {
                session.set_clock(clock);
                for (uint32_t size : IMAGE_SIZES)
                    ok = image_rows(session, b, clock, size) && ok;
                ok = read_rows(session, b, clock) && ok;
            }
        }
    }
    // The command rows' step limits are the driver's.
    if (wanted("run") || wanted("commands")) ok = run_control_rows(session) && ok;
#ifdef PROBEHOST_PATH
#ifdef GDB_PATH
    const std::string gdb = GDB_PATH;
#else
    const std::string gdb;
#endif
    if (wanted("commands")) ok = command_rows(PROBEHOST_PATH, gdb) && ok;
    if (wanted("gdb") && !gdb.empty()) ok = gdb_rows(PROBEHOST_PATH, gdb) && ok;
#endif
#ifdef USBEMU_PATH
    if (wanted("usb")) ok = usb_line_rows(USBEMU_PATH, PROBEHOST_PATH) && ok;
#endif
    return ok ? 0 : 1;
}
