// The fault sweep: two standard probehost sessions on the bench, run once
// clean with the bench's call log, then once per fault position the log
// shows (every adapter call, every command with an answer, every status
// poll) and with short reads throughout, each faulted run followed by a clean
// session on the same flash file.
// A faulted run passes when the program neither crashes nor outlasts the time
// limit, and either fails in the command during which the fault struck with a
// message naming that command, or does exactly what the clean run did (the
// driver retried or the fault did not matter); the next session must connect.
//
// Usage: probehost_fault_sweep [--sample N] [--session a|b] [--time-limit S] [--verbose]
// Without --sample every position is run (stalls at four polls per session). Exit status 0 when
// every run passed, 1 otherwise, 2 for bad usage or a clean run that fails.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "probesim_programs.h"
#include "tests/common/random_bytes.h"
#include "tests/common/temp_dir.h"

namespace {

// A stall (status polls that never report room) lasts the transport's 5 s
// before the exchange is given up: only this many are run per session, one
// in a sampled sweep.
constexpr size_t STALL_POSITIONS = 4;
constexpr unsigned DEFAULT_TIME_LIMIT_S = 60;
// Lines of a failing run's output shown with its verdict.
constexpr size_t REPORT_LINES = 60;
// The run command's own limit in the sessions; a faulted run that loses its
// breakpoint waits this long.
constexpr const char* RUN_TIMEOUT_S = "5";

struct Session {
    std::string name;
    std::string board;
    std::vector<std::string> options;
    std::vector<std::vector<std::string>> commands;
    std::vector<uint8_t> chip; // the flash before each run
};

enum class Kind { fail, fail_onwards, short_answer, busy, stall, short_read, count };
constexpr const char* KIND_NAMES[] = {"fail", "fail+", "short_answer",
                                      "busy", "stall", "short_read"};
// Reads that deliver at most this many bytes, for the whole run: the link
// must put the answers together.
constexpr const char* SHORT_READS[] = {"short_read:1", "short_read:7"};

// Where a fault struck: the connect, a command (from 1), the disconnect
// after the last command, or throughout.
constexpr int AT_CONNECT = 0;
constexpr int AT_DISCONNECT = -1;
constexpr int WHOLE_RUN = -2;

struct Position {
    Kind kind;
    std::string faults;
    int owner; // AT_CONNECT, a command, AT_DISCONNECT or WHOLE_RUN
};

enum class Outcome {
    failed_with_message,
    unaffected,
    at_disconnect,
    crash,
    hang,
    wrong_success,
    wrong_report,
    next_session_failed,
    kept_bytes_lost,
    count
};
constexpr const char* OUTCOME_NAMES[] = {"failed with message",
                                         "unaffected (retry/absorbed)",
                                         "struck at disconnect (done)",
                                         "crash",
                                         "hang",
                                         "wrong success",
                                         "reported elsewhere or unnamed",
                                         "next session failed",
                                         "kept bytes lost"};
bool is_bad(Outcome o) {
    return o >= Outcome::crash;
}

struct RunResult {
    int status = -1; // exit status; -1 killed by a signal or the time limit
    int signal = 0;
    bool timed_out = false;
    std::string output;
    std::vector<std::string> log;
};

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    const std::string t = read_text(path);
    return std::vector<uint8_t>(t.begin(), t.end());
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Runs probehost in `dir` with the environment given, standard output and
// error together; killed after `limit_s` seconds.
RunResult run_probehost(const std::string& dir, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env, unsigned limit_s) {
    const std::string out_path = dir + "/out.txt";
    const std::string log_path = dir + "/calls.txt";
    std::remove(log_path.c_str());
    std::vector<std::string> argv_text{PROBEHOST_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    RunResult r;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null_in = open("/dev/null", O_RDONLY);
        if (fd < 0 || null_in < 0) _exit(126);
        dup2(null_in, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        unsetenv("PROBESIM_FAULTS");
        unsetenv("PROBESIM_CALL_LOG");
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) return r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    int wstatus = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            r.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!r.timed_out && WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    if (!r.timed_out && WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
    r.output = read_text(out_path);
    r.log = lines_of(read_text(log_path));
    return r;
}

std::vector<std::string> session_args(const Session& s) {
    std::vector<std::string> args{"--sim", s.board};
    args.insert(args.end(), s.options.begin(), s.options.end());
    for (const auto& words : s.commands) {
        std::string text;
        for (const std::string& w : words)
            text += (text.empty() ? "" : " ") + w;
        args.push_back("-c");
        args.push_back(text);
    }
    return args;
}

// Positions of the clean run's call log, in the order of the run.
std::vector<Position> positions_of(const std::vector<std::string>& log) {
    std::vector<Position> out;
    for (const char* faults : SHORT_READS)
        out.push_back({Kind::short_read, faults, WHOLE_RUN});
    int owner = AT_CONNECT;
    for (const std::string& line : log) {
        std::istringstream in(line);
        std::string word, number;
        in >> word >> number;
        if (word == "mark") {
            if (number == "connect") owner = AT_CONNECT;
            if (number == "disconnect") owner = AT_DISCONNECT;
            if (number == "command") in >> owner;
            continue;
        }
        if (word == "answer") {
            out.push_back({Kind::short_answer, "short_answer:" + number, owner});
            continue;
        }
        const std::string at = word + ":" + number;
        out.push_back({Kind::fail, "fail:" + at, owner});
        out.push_back({Kind::fail_onwards, "fail:" + at + "+", owner});
        if (word == "getBulkStatus") {
            out.push_back({Kind::busy, "busy:3:" + number, owner});
            out.push_back({Kind::stall, "busy:1000000000:" + number, owner});
        }
    }
    return out;
}

// `n` of each kind, spread evenly over the run (all when n is 0); stalls
// are sampled in either case.
std::vector<Position> sample(const std::vector<Position>& all, size_t n) {
    std::vector<Position> out;
    for (int k = 0; k < static_cast<int>(Kind::count); ++k) {
        std::vector<const Position*> of_kind;
        for (const Position& p : all)
            if (static_cast<int>(p.kind) == k) of_kind.push_back(&p);
        size_t want = n;
        if (static_cast<Kind>(k) == Kind::stall) want = n ? 1 : STALL_POSITIONS;
        if (want == 0 || want >= of_kind.size()) {
            for (const Position* p : of_kind)
                out.push_back(*p);
            continue;
        }
        for (size_t i = 0; i < want; ++i)
            out.push_back(*of_kind[(2 * i + 1) * of_kind.size() / (2 * want)]);
    }
    return out;
}

// The output with the modelled figures (seconds, KB/s) blanked: a retry may
// cost time, and is no difference.
std::string normalised(const std::string& output) {
    static const std::regex figure(R"([0-9]+\.[0-9]+)");
    return std::regex_replace(output, figure, "#");
}

// The command that was running when the session ended, from its call log,
// or AT_CONNECT.
int last_command(const std::vector<std::string>& log) {
    int command = AT_CONNECT;
    for (const std::string& line : log) {
        if (line.rfind("mark command ", 0) == 0) command = std::atoi(line.c_str() + 13);
        if (line == "mark disconnect") return command;
    }
    return command;
}

std::string error_line(const std::string& output) {
    std::string last;
    for (const std::string& line : lines_of(output))
        if (line.rfind("probehost: ", 0) == 0) last = line;
    return last;
}

bool sanitizer_report(const std::string& output) {
    for (const char* text : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                             "runtime error:", "ThreadSanitizer"})
        if (output.find(text) != std::string::npos) return true;
    return false;
}

std::string step_name(const Session& s, int owner) {
    if (owner > 0) return s.commands[owner - 1][0];
    return owner == AT_CONNECT ? "connect" : owner == AT_DISCONNECT ? "disconnect" : "whole run";
}

struct Verdict {
    Outcome outcome;
    std::string detail;
};

struct Clean {
    std::string output;
    std::vector<uint8_t> chip;
};

Verdict judge(const Session& s, const Position& p, const RunResult& r, const Clean& clean,
              const std::string& chip_path) {
    if (r.timed_out) return {Outcome::hang, "killed at the time limit"};
    if (r.signal || sanitizer_report(r.output))
        return {Outcome::crash,
                r.signal ? "signal " + std::to_string(r.signal) : "sanitizer report"};
    if (r.status == 0) {
        if (normalised(r.output) != normalised(clean.output))
            return {Outcome::wrong_success, "exit 0, output differs from the clean run"};
        if (read_bytes(chip_path) != clean.chip)
            return {Outcome::wrong_success, "exit 0, flash differs from the clean run"};
        return {p.owner == AT_DISCONNECT ? Outcome::at_disconnect : Outcome::unaffected, ""};
    }
    const std::string message = error_line(r.output);
    const int failed = last_command(r.log);
    if (p.owner == WHOLE_RUN)
        return {Outcome::wrong_report, "a fault the link absorbs failed the session: " + message};
    if (p.owner == AT_DISCONNECT)
        return {Outcome::wrong_report, "the session failed after its last command: " + message};
    if (failed != p.owner)
        return {Outcome::wrong_report, "struck in " + step_name(s, p.owner) + ", reported by " +
                                           step_name(s, failed) + ": " + message};
    const bool connect = p.owner == AT_CONNECT;
    const std::string expected =
        connect ? "probehost: the driver could not connect" : "probehost: " + step_name(s, p.owner);
    const int expected_status = connect ? 3 : 1;
    if (r.status != expected_status || message.rfind(expected, 0) != 0)
        return {Outcome::wrong_report, "exit " + std::to_string(r.status) + ": " + message};
    return {Outcome::failed_with_message, message};
}

// After the retry of the flash the chip holds what the clean run left (the
// image and the kept rest of its sectors) and no journal is left.
Verdict check_retry(const Verdict& v, const RunResult& retry, const Clean& clean,
                    const std::string& chip_path, const std::string& state_dir) {
    if (retry.status != 0)
        return {Outcome::kept_bytes_lost, "the flash after the fault failed: " +
                                              error_line(retry.output)};
    const std::vector<uint8_t> chip = read_bytes(chip_path);
    if (chip != clean.chip) {
        size_t first = 0;
        while (first < chip.size() && first < clean.chip.size() && chip[first] == clean.chip[first])
            ++first;
        char where[64];
        std::snprintf(where, sizeof where, "flash differs at 0x%zX after the retry", first);
        return {Outcome::kept_bytes_lost, where};
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(state_dir, ec))
        return {Outcome::kept_bytes_lost, "a journal is left after the retry: " +
                                              entry.path().filename().string()};
    return v;
}

struct Tally {
    size_t positions = 0;
    size_t counts[static_cast<int>(Outcome::count)] = {};
};

std::vector<Session> sessions() {
    using namespace probesim_programs;
    constexpr size_t FLASH = 256 * 1024; // LM3S6965
    const std::string elf = counter::ELF;
    Session a{"a",
              "lm3s6965",
              {"--symbols", elf},
              {{"flash", elf},
               {"verify", elf},
               {"reset", "--halt"},
               {"regs"},
               {"step", "3"},
               {"break", "break_here"},
               {"run", "--timeout", RUN_TIMEOUT_S},
               {"read", "0x20000000", "4096"}},
              std::vector<uint8_t>(FLASH, 0xFF)};
    // Over other data, so the image's sectors are erased first; the image
    // starts and ends inside a sector, whose other bytes the flash keeps.
    std::vector<uint8_t> chip = random_bytes(32 * 1024, 3);
    chip.resize(FLASH, 0xFF);
    Session b{"b",
              "lm3s6965",
              {},
              {{"write", "0x20000000", "ram.bin"},
               {"read", "0x20000000", "16384", "-o", "back.bin"},
               {"flash", "image.bin", "0x200"}},
              chip};
    return {a, b};
}

int usage() {
    std::fprintf(stderr, "usage: probehost_fault_sweep [--sample N] [--session a|b] "
                         "[--time-limit SECONDS] [--verbose]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    size_t per_kind = 0;
    std::string only;
    unsigned limit_s = DEFAULT_TIME_LIMIT_S;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--verbose") {
            verbose = true;
        } else if (i + 1 < argc && (a == "--sample" || a == "--session" || a == "--time-limit")) {
            const std::string v = argv[++i];
            if (a == "--session")
                only = v;
            else if (a == "--sample")
                per_kind = std::strtoul(v.c_str(), nullptr, 10);
            else
                limit_s = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
            if (a != "--session" && v.find_first_not_of("0123456789") != std::string::npos)
                return usage();
        } else {
            return usage();
        }
    }
    if (limit_s == 0) return usage();

    const TempDir dir("fault_sweep");
    const std::string work = dir.path().string();
    const std::string chip_path = work + "/chip.bin";
    write_bytes(work + "/ram.bin", random_bytes(16 * 1024, 1));
    write_bytes(work + "/image.bin", random_bytes(16 * 1024, 2));

    std::vector<std::pair<std::string, Tally>> rows;
    bool all_passed = true;
    const auto started = std::chrono::steady_clock::now();
    for (const Session& s : sessions()) {
        if (!only.empty() && only != s.name) continue;
        const std::vector<std::string> args = session_args(s);
        const std::map<std::string, std::string> base{{"PROBESIM_FLASH_FILE", chip_path},
                                                      {"PROBEHOST_STATE_DIR", work + "/state"}};
        // The session's flash, run again after a fault: it must program back
        // what the faulted one kept, so the flash ends as the clean run left it.
        std::vector<std::string> retry{"--sim", s.board};
        retry.insert(retry.end(), s.options.begin(), s.options.end());
        for (const auto& words : s.commands) {
            if (words[0] != "flash") continue;
            std::string text;
            for (const std::string& w : words)
                text += (text.empty() ? "" : " ") + w;
            retry.insert(retry.end(), {"-c", text});
        }
        std::map<std::string, std::string> logged = base;
        logged["PROBESIM_CALL_LOG"] = work + "/calls.txt";

        write_bytes(chip_path, s.chip);
        const RunResult clean_run = run_probehost(work, args, logged, limit_s);
        if (clean_run.status != 0 || clean_run.log.empty()) {
            std::fprintf(stderr, "fault sweep: the clean run of session %s failed:\n%s\n",
                         s.name.c_str(), clean_run.output.c_str());
            return 2;
        }
        const Clean clean{clean_run.output, read_bytes(chip_path)};
        const std::vector<Position> all = positions_of(clean_run.log);
        const std::vector<Position> chosen = sample(all, per_kind);

        std::map<Kind, Tally> tallies;
        Tally total;
        for (const Position& p : chosen) {
            write_bytes(chip_path, s.chip);
            std::map<std::string, std::string> env = logged;
            env["PROBESIM_FAULTS"] = p.faults;
            const RunResult r = run_probehost(work, args, env, limit_s);
            Verdict v = judge(s, p, r, clean, chip_path);
            if (v.outcome != Outcome::hang && v.outcome != Outcome::crash) {
                const RunResult next =
                    run_probehost(work, {"--sim", s.board, "-c", "read 0 16"}, base, limit_s);
                if (next.status != 0 || next.output.find("connected to") == std::string::npos ||
                    sanitizer_report(next.output))
                    v = {Outcome::next_session_failed, error_line(next.output)};
                else if (retry.size() > 2 + s.options.size())
                    v = check_retry(v, run_probehost(work, retry, base, limit_s), clean,
                                    chip_path, work + "/state");
            }
            Tally& t = tallies[p.kind];
            ++t.positions;
            ++t.counts[static_cast<int>(v.outcome)];
            ++total.positions;
            ++total.counts[static_cast<int>(v.outcome)];
            const std::string where = step_name(s, p.owner);
            if (is_bad(v.outcome)) all_passed = false;
            if (verbose || is_bad(v.outcome))
                std::printf("%s %-28s in %-10s %-30s %s\n", s.name.c_str(), p.faults.c_str(),
                            where.c_str(), OUTCOME_NAMES[static_cast<int>(v.outcome)],
                            v.detail.c_str());
            // What went wrong, as the run printed it (the tail of a sanitizer's report).
            if (is_bad(v.outcome)) {
                const std::vector<std::string> lines = lines_of(r.output);
                const size_t from = lines.size() > REPORT_LINES ? lines.size() - REPORT_LINES : 0;
                for (size_t i = from; i < lines.size(); ++i)
                    std::printf("    | %s\n", lines[i].c_str());
            }
        }
        for (int k = 0; k < static_cast<int>(Kind::count); ++k)
            if (tallies.count(static_cast<Kind>(k)))
                rows.push_back({s.name + " " + KIND_NAMES[k], tallies[static_cast<Kind>(k)]});
        rows.push_back({s.name + " all", total});
    }

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("\nfault sweep (%s), %.0f s\n", per_kind ? "sampled" : "every position", seconds);
    std::printf("%-16s %9s", "session", "positions");
    for (const char* name : OUTCOME_NAMES)
        std::printf(" | %s", name);
    std::printf("\n");
    for (const auto& [name, t] : rows) {
        std::printf("%-16s %9zu", name.c_str(), t.positions);
        for (int o = 0; o < static_cast<int>(Outcome::count); ++o)
            std::printf(" | %*zu", static_cast<int>(std::strlen(OUTCOME_NAMES[o])), t.counts[o]);
        std::printf("\n");
    }
    std::printf("%s\n", all_passed ? "every faulted run passed"
                                   : "FAILED: crash, hang, wrong success or wrong report above");
    return all_passed ? 0 : 1;
}
