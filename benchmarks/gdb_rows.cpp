// The GDB server's rows of the flash benchmark: GDB's "load" of a 64 KB ELF
// image against "probehost flash" of the same file, and GDB's "x" of 64 KB
// against "probehost read", each in its own probehost process on a fresh
// bench. The figures are the bench's modelled time as probehost prints it:
// the flash and read lines of the commands, the target work of the GDB
// server's whole client session (connect, the one command, disconnect).
#include "benchmarks/gdb_rows.h"

#include <cstdio>
#include <string>
#include <vector>

#include "benchmarks/probehost_runs.h"
#include "platform/console.h"
#include "tests/common/elf_builder.h"
#include "tests/common/random_bytes.h"
#include "tests/common/temp_dir.h"

namespace {

constexpr uint32_t IMAGE_SIZE = 64 * 1024;
constexpr uint32_t SHF_ALLOC_EXEC = 0x6;
constexpr unsigned IMAGE_SEED = 16;

struct Measured {
    bool ok = false;
    double seconds = 0;
};

// The seconds probehost printed after `marker` ("... in 1.23 s").
Measured probehost_job(const std::string& probehost, const char* board, uint32_t clock,
                       const std::string& command, const std::string& marker) {
    Measured m;
    const bench_runs::Run r = bench_runs::probehost(probehost, board, clock, command);
    m.ok = r.ok && bench_runs::number_after(r.output, marker, m.seconds);
    return m;
}

// The server's target work for a GDB client session that runs `gdb_command`.
Measured gdb_job(const std::string& probehost, const std::string& gdb, const char* board,
                 uint32_t clock, const std::string& elf, const std::string& gdb_command) {
    Measured m;
    m.ok = bench_runs::gdb_work_seconds(
        bench_runs::gdb_session(probehost, gdb, board, clock, elf, {gdb_command}), m.seconds);
    return m;
}

void print_pair(const char* board, uint32_t clock, const char* gdb_job_name,
                const char* host_job_name, Measured gdb, Measured host) {
    const std::string clock_text = clock >= 1000000 ? plat::format_text("%uMHz", clock / 1000000)
                                                    : plat::format_text("%uk", clock / 1000);
    std::printf("%-13s %5s %-22s %8.3f s   %-22s %8.3f s   GDB/probehost %.3f\n", board,
                clock_text.c_str(), gdb_job_name, gdb.seconds, host_job_name, host.seconds,
                host.seconds > 0 ? gdb.seconds / host.seconds : 0.0);
}

} // namespace

bool gdb_rows(const std::string& probehost, const std::string& gdb) {
    TempDir dir("flash_benchmark_gdb");
    // Sections for GDB's load, a load segment for probehost's ELF reader.
    elf_fixture::layout l;
    const std::vector<uint8_t> bytes = random_bytes(IMAGE_SIZE, IMAGE_SEED);
    l.segments.push_back({1, 0, 0, IMAGE_SIZE, bytes});
    l.sections.push_back({".text", bytes, 0});
    elf_fixture::built b = elf_fixture::build(l);
    elf_fixture::put32(b.bytes, b.header_at(1) + 8, SHF_ALLOC_EXEC);
    const std::string elf = dir.write("image64k.elf", std::string(b.bytes.begin(), b.bytes.end()));
    const std::string dump = dir.file("dump.bin");

    std::printf("\nGDB server: GDB's load and x against probehost flash and read, 64 KB, "
                "whole probehost runs on a fresh bench (modelled seconds)\n");
    struct Job {
        const char* board;
        uint32_t address; // of the 64 KB that x and read show
        const char* what;
    };
    static constexpr Job READS[] = {
        {"lm3s6965", 0x20000000, "RAM"},
        {"lm3s6965", 0, "flash"},
        {"tm4c123gh6pm", 0, "flash"},
    };
    bool ok = true;
    for (const char* board : {"lm3s6965", "tm4c123gh6pm"}) {
        for (uint32_t clock : {500000u, 2000000u}) {
            const Measured load = gdb_job(probehost, gdb, board, clock, elf, "load");
            const Measured flash = probehost_job(probehost, board, clock, "flash \"" + elf + "\"",
                                                 " bytes programmed and verified in ");
            ok = ok && load.ok && flash.ok;
            print_pair(board, clock, "GDB load", "probehost flash", load, flash);
            for (const Job& j : READS) {
                if (std::string(j.board) != board) continue;
                const Measured x = gdb_job(probehost, gdb, board, clock, elf,
                                           plat::format_text("x/16384xw 0x%x", j.address));
                const Measured read = probehost_job(
                    probehost, board, clock,
                    plat::format_text("read 0x%x %u -o \"%s\"", j.address, IMAGE_SIZE,
                                      dump.c_str()),
                    dump + " (binary) in ");
                ok = ok && x.ok && read.ok;
                const std::string x_name = std::string("GDB x ") + j.what;
                const std::string read_name = std::string("probehost read ") + j.what;
                print_pair(board, clock, x_name.c_str(), read_name.c_str(), x, read);
            }
        }
    }
    return ok;
}
