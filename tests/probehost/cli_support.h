#pragma once
// Runs the probehost program as a user does (through the shell, POSIX only)
// and looks at what it printed.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/common/temp_dir.h"

// The functions live in each test file's unnamed namespace beside the
// probehost namespace of the program's own code.
namespace {

struct Result {
    int status = -1;
    std::string output; // standard output and standard error together
};

// Runs probehost through the shell, which also reports the exit status;
// `env` is put before the program ("NAME=value ").
Result probehost(const std::string& args, const std::string& env = "") {
    const TempDir dir("probehost_cli");
    const std::string out = dir.file("out.txt");
    const std::string rc = dir.file("rc.txt");
    // Flash journals stay out of the user's own state folder.
    const std::string state = env.find("PROBEHOST_STATE_DIR=") == std::string::npos
                                  ? "PROBEHOST_STATE_DIR=\"" + dir.file("state") + "\" "
                                  : "";
    const std::string line = state + env + "\"" + PROBEHOST_PATH + "\" " + args + " > \"" + out +
                             "\" 2>&1 < /dev/null; echo $? > \"" + rc + "\"";
    Result r;
    if (std::system(line.c_str()) != 0) return r;
    std::ifstream rc_in(rc);
    rc_in >> r.status;
    std::ifstream out_in(out);
    std::stringstream text;
    text << out_in.rdbuf();
    r.output = text.str();
    return r;
}

bool has(const Result& r, const std::string& text) {
    return r.output.find(text) != std::string::npos;
}

// A probehost started in the background, its output going to a file; the
// tests stop it with a signal.
class RunningProbehost {
  public:
    RunningProbehost(const std::string& args, const std::string& env, const std::string& out_file)
        : out_file_(out_file) {
        // Flash journals go beside the output, out of the user's state folder.
        const std::string state =
            env.find("PROBEHOST_STATE_DIR=") == std::string::npos
                ? "PROBEHOST_STATE_DIR=\"" + out_file.substr(0, out_file.rfind('/') + 1) +
                      "state\" "
                : "";
        const std::string line = state + env + "exec \"" + PROBEHOST_PATH + "\" " + args +
                                 " > \"" + out_file + "\" 2>&1 < /dev/null";
        pid_ = fork();
        if (pid_ == 0) {
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~RunningProbehost() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Waits up to `seconds` for `text` in the output.
    bool wait_for_output(const std::string& text, int seconds) const {
        for (int i = 0; i < seconds * 20; ++i) {
            if (output().find(text) != std::string::npos) return true;
            usleep(50000);
        }
        return false;
    }
    std::string output() const {
        std::ifstream in(out_file_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Sends `sig` and waits for the end; the wait status.
    int stop(int sig) {
        kill(pid_, sig);
        waitpid(pid_, &status_, 0);
        return status_;
    }

  private:
    std::string out_file_;
    pid_t pid_ = -1;
    int status_ = -1;
};

} // namespace
