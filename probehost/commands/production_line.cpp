/*
 * Runs one child process per probe and gathers the results. The parent starts all children with
 * their output and error streams on pipes, then polls those pipes together and collects the text
 * in the Run of each child. When both pipes of a child have closed, the child is reaped and its
 * line printed, so lines appear in the order the runs end. The command check is separate from this
 * and starts nothing. On Windows the run is refused with a usage error.
 */
#include "probehost/commands/production_line.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "probehost/base/output.h"
#include "probehost/base/status.h"
#include "probehost/session/usb_probes.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so that the children inherit this process's environment.
extern char** environ;
#endif

namespace probehost {

bool production_commands(const std::vector<std::vector<std::string>>& commands,
                         std::string& error) {
    // Stops at the first command that is not allowed and names it; an empty command is refused
    // too, while an empty list passes.
    for (const auto& words : commands) {
        if (!words.empty() && (words[0] == "flash" || words[0] == "verify")) continue;
        error = "--probe all runs flash and verify only, not \"" +
                (words.empty() ? std::string() : words[0]) + "\"";
        return false;
    }
    return true;
}

#if defined(_WIN32)

int run_production_line(const std::vector<std::string>&) {
    out::error("--probe all: probes are told apart by serial number on Linux only");
    return EXIT_USAGE;
}

#else

namespace {

using Clock = std::chrono::steady_clock;

// One child and what it has printed so far. A descriptor of -1 means the pipe is not open; when
// both return to -1 after a start, the run is ready for report().
struct Run {
    std::string serial;
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
    std::string out_text, err_text;
    Clock::time_point start;
};

// Splits at line feeds and drops them. "a\nb" and "a\nb\n" both give two lines, an empty line in
// the middle is kept, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The errors a run printed, without the program's name, joined (the
// driver's own message lines are left out: probehost's say the same).
std::string errors_of(const std::string& text) {
    static constexpr char PREFIX[] = "probehost: ";
    std::string joined;
    // rfind with position 0 tests for the prefix at the start only. The array size includes the
    // closing zero, so 1 is taken off to skip the 11 visible characters. Two errors come out as
    // "first; second".
    for (const std::string& line : lines_of(text))
        if (line.rfind(PREFIX, 0) == 0)
            joined += (joined.empty() ? "" : "; ") + line.substr(sizeof PREFIX - 1);
    return joined;
}

// A run's result: the last line of its flash or verify commands.
std::string result_of(const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->rfind("flash: ", 0) == 0 || it->rfind("verify: ", 0) == 0) return *it;
    return lines.empty() ? "done" : lines.back();
}

// Takes args by value because posix_spawn wants writable strings; argv points into that copy. On
// failure the pipe ends are closed again and the descriptors in run stay -1.
bool start(Run& run, const std::string& program, std::vector<std::string> args,
           std::string& error) {
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the child. The copies that dup2 makes on
    // its output and error streams do not carry the flag and stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        close(out_pipe[0]);
        close(out_pipe[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    run.start = Clock::now();
    const int rc = posix_spawn(&run.pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write ends, or its reads would not see end of file after the
    // child has exited.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        // posix_spawn returns the error number, so the text is made from rc and not from errno.
        error = "cannot start " + program + ": " + std::strerror(rc);
        return false;
    }
    run.out_fd = out_pipe[0];
    run.err_fd = err_pipe[0];
    return true;
}

// The line of one probe, once its run has ended.
bool report(Run& run) {
    int status = 0;
    rusage usage{};
    // Reaps the child and gets the CPU use of that child alone. It waits if the child has closed
    // its streams but not yet exited.
    wait4(run.pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(Clock::now() - run.start).count();
    // User and system time together in microseconds: 1 s 200000 us plus 0 s 300000 us give
    // 1500000.
    const uint64_t cpu_us = static_cast<uint64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) *
                                1000000 +
                            static_cast<uint64_t>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == EXIT_OK;
    const std::vector<std::string> results = lines_of(run.out_text);
    std::string outcome;
    if (ok) {
        outcome = result_of(results);
    } else {
        outcome = errors_of(run.err_text);
        if (outcome.empty())
            outcome = WIFSIGNALED(status)
                          ? plat::format_text("ended by signal %d", WTERMSIG(status))
                          : "failed without a message";
    }
    // A child ended by a signal has no exit code, so the general failure code stands in.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : EXIT_COMMAND_FAILED;
    out::begin("probe", {run.serial});
    if (out::verbosity() == Verbosity::verbose)
        for (const std::string& line : results)
            out::detail("%s: %s", run.serial.c_str(), line.c_str());
    if (ok)
        out::line("%s: ok in %.2f s (host CPU %.2f s): %s", run.serial.c_str(), seconds,
                  cpu_us / 1e6, outcome.c_str());
    else
        out::line("%s: FAILED (exit %d) in %.2f s: %s", run.serial.c_str(), code, seconds,
                  outcome.c_str());
    out::field("serial", JsonValue::string(run.serial));
    out::field("microseconds", JsonValue::number(static_cast<uint64_t>(seconds * 1e6)));
    out::field("cpu_microseconds", JsonValue::number(cpu_us));
    out::field("exit_status", JsonValue::number(static_cast<uint64_t>(code)));
    // In text mode the FAILED line already carries the outcome, so the error is added for JSON
    // only.
    if (!ok && out::json()) out::error(run.serial + ": " + outcome);
    out::end(ok ? EXIT_OK : EXIT_COMMAND_FAILED);
    return ok;
}

} // namespace

int run_production_line(const std::vector<std::string>& base_args) {
    std::vector<std::string> serials;
    std::string error;
    if (!usable_probes(serials, error)) {
        out::error("--probe all: " + error);
        return EXIT_CONNECT_FAILED;
    }
    if (serials.empty()) {
        const std::string why = explain_no_probe("");
        out::error("--probe all: no probe to run on" + (why.empty() ? "" : ": " + why));
        return EXIT_CONNECT_FAILED;
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        out::error("--probe all: cannot find probehost's own program file");
        return EXIT_COMMAND_FAILED;
    }
    // readlink does not end the text with a zero; its returned length sets the size of the string.
    const std::string program(self, static_cast<size_t>(n));
    out::info("production line: %zu probe(s): running the commands on each", serials.size());

    // Sized once and not resized later, so pointers to its elements stay valid in the poll loop.
    std::vector<Run> runs(serials.size());
    for (size_t i = 0; i < serials.size(); ++i) {
        runs[i].serial = serials[i];
        std::vector<std::string> args = {program, "--probe", serials[i]};
        // Each run tells only its results and errors; this one prints them.
        if (out::verbosity() != Verbosity::verbose) args.push_back("-q");
        // Skips the program name in base_args, which must therefore have at least one entry;
        // program has taken its place.
        args.insert(args.end(), base_args.begin() + 1, base_args.end());
        if (!start(runs[i], program, args, error)) {
            out::error("--probe all: " + error);
            // One failed start cancels the whole line. All earlier children are signalled before
            // the first wait, so they can shut down side by side.
            for (size_t j = 0; j < i; ++j)
                kill(runs[j].pid, SIGTERM);
            for (size_t j = 0; j < i; ++j)
                waitpid(runs[j].pid, nullptr, 0);
            return EXIT_COMMAND_FAILED;
        }
    }
    size_t passed = 0, left = runs.size();
    while (left > 0) {
        // Rebuilt each round from the pipes still open. owners runs parallel to fds and tells
        // which run and which stream an entry belongs to.
        std::vector<pollfd> fds;
        std::vector<std::pair<Run*, bool>> owners;
        for (Run& r : runs) {
            if (r.out_fd >= 0) {
                fds.push_back({r.out_fd, POLLIN, 0});
                owners.push_back({&r, true});
            }
            if (r.err_fd >= 0) {
                fds.push_back({r.err_fd, POLLIN, 0});
                owners.push_back({&r, false});
            }
        }
        // Waits without a time limit. An interrupted poll does not end the loop.
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        for (size_t i = 0; i < fds.size(); ++i) {
            // Any event leads to a read, including a hang-up, which is how the end of a stream is
            // noticed.
            if (!fds[i].revents) continue;
            auto [run, is_out] = owners[i];
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            // Takes up to 4096 bytes per round; what remains makes the next poll return at once.
            // Reading both streams as they fill keeps a child from blocking on a full pipe.
            if (got > 0) {
                (is_out ? run->out_text : run->err_text).append(buffer, static_cast<size_t>(got));
                continue;
            }
            close(fds[i].fd);
            (is_out ? run->out_fd : run->err_fd) = -1;
            if (run->out_fd < 0 && run->err_fd < 0) {
                passed += report(*run) ? 1 : 0;
                --left;
            }
        }
    }
    out::info("production line: %zu of %zu probe(s) passed", passed, runs.size());
    return passed == runs.size() ? EXIT_OK : EXIT_COMMAND_FAILED;
}

#endif

} // namespace probehost
