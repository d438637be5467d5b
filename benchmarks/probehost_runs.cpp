/*
 * Runs shell command lines and gathers their output and success in a Run. A plain probehost call
 * is read to its end and judged by its exit status. A GDB session starts the server first, takes
 * the port from its output, runs GDB against it to completion and then reads what is left. The
 * number functions search that gathered text for a figure.
 */
#include "benchmarks/probehost_runs.h"

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"

namespace bench_runs {

namespace {

// The shell's prefix that hands the bench its flash file.
std::string flash_env(const std::string& flash_file) {
    // The trailing space parts the assignment from the program, so the shell sets the variable for
    // that command alone.
    return flash_file.empty() ? "" : "PROBESIM_FLASH_FILE=\"" + flash_file + "\" ";
}

// Runs a command and returns what it printed (standard output and error).
bool capture(const std::string& command, std::string& output) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return false;
    char line[512];
    while (std::fgets(line, sizeof line, p))
        output += line;
    // pclose gives the wait status, 0 only for a normal exit with code 0; its own error, -1, also
    // counts as failure.
    return pclose(p) == 0;
}

} // namespace

Run probehost(const std::string& probehost, const std::string& board, uint32_t clock,
              const std::string& args, const std::string& flash_file) {
    Run r;
    const std::string line = plat::format_text("%s\"%s\" --sim %s --clock %u %s",
                                               flash_env(flash_file).c_str(), probehost.c_str(),
                                               board.c_str(), clock, args.c_str());
    r.ok = capture(line, r.output);
    if (!r.ok)
        std::fprintf(stderr, "flash_benchmark: %s failed:\n%s", line.c_str(), r.output.c_str());
    return r;
}

Run gdb_session(const std::string& probehost, const std::string& gdb, const std::string& board,
                uint32_t clock, const std::string& elf, const std::vector<std::string>& gdb_commands,
                const std::string& flash_file) {
    Run r;
    const std::string server = plat::format_text(
        "%s\"%s\" --sim %s --clock %u gdbserver --port 0 --once 2>&1",
        flash_env(flash_file).c_str(), probehost.c_str(), board.c_str(), clock);
    FILE* p = popen(server.c_str(), "r");
    if (!p) return r;
    char line[512];
    unsigned port = 0;
    // Lines that do not match leave port at 0, so reading stops at the first one naming a non-zero
    // port, or at the end of the output; GDB is then not started.
    while (!port && std::fgets(line, sizeof line, p)) {
        r.output += line;
        std::sscanf(line, "gdbserver: listening on 127.0.0.1:%u", &port);
    }
    bool client_ok = false;
    if (port) {
        std::string client = plat::format_text(
            "\"%s\" -batch -nx -ex \"target extended-remote 127.0.0.1:%u\"", gdb.c_str(), port);
        for (const std::string& c : gdb_commands)
            client += " -ex \"" + c + "\"";
        client += " -ex disconnect \"" + elf + "\" > /dev/null 2>&1";
        client_ok = std::system(client.c_str()) == 0;
        if (!client_ok) std::fprintf(stderr, "flash_benchmark: GDB failed: %s\n", client.c_str());
    }
    while (std::fgets(line, sizeof line, p))
        r.output += line;
    const int status = pclose(p);
    r.ok = port && client_ok && status == 0;
    // A failed client was reported above, so this covers only the server side.
    if (!port || status != 0)
        std::fprintf(stderr, "flash_benchmark: %s failed:\n%s", server.c_str(), r.output.c_str());
    return r;
}

bool number_after(const std::string& output, const std::string& marker, double& value) {
    const size_t at = output.find(marker);
    // The first occurrence counts, and %lf skips spaces before the number: marker "in" on "done in
    // 1.23 s" gives 1.23.
    return at != std::string::npos &&
           std::sscanf(output.c_str() + at + marker.size(), "%lf", &value) == 1;
}

bool gdb_work_seconds(const Run& run, double& seconds) {
    return run.ok && number_after(run.output, "client left after ", seconds);
}

} // namespace bench_runs
