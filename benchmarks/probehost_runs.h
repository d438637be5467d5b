#pragma once
// Whole probehost runs on the bench for the benchmark's command rows: a
// probehost command line, or a GDB client session against probehost
// gdbserver, each in its own process on a fresh bench.
#include <cstdint>
#include <string>
#include <vector>

namespace bench_runs {

struct Run {
    bool ok = false;
    std::string output; // standard output and error
};

// `probehost --sim BOARD --clock CLOCK ARGS`; with `flash_file` the bench
// keeps the chip's flash in that file (PROBESIM_FLASH_FILE). Not ok when
// probehost failed (its output is printed then).
Run probehost(const std::string& probehost, const std::string& board, uint32_t clock,
              const std::string& args, const std::string& flash_file = "");

// GDB connects to "probehost gdbserver --once" with `elf` as its program,
// runs `gdb_commands` (each one -ex) and disconnects. The output is the
// server's; not ok when either failed.
Run gdb_session(const std::string& probehost, const std::string& gdb, const std::string& board,
                uint32_t clock, const std::string& elf, const std::vector<std::string>& gdb_commands,
                const std::string& flash_file = "");

// The number after `marker` on the line that holds it (" in 1.23 s"); false
// when there is none.
bool number_after(const std::string& output, const std::string& marker, double& value);

// The target work of a gdb_session as the server reports it, in seconds.
bool gdb_work_seconds(const Run& run, double& seconds);

} // namespace bench_runs
