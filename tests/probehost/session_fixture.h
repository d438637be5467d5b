#pragma once
// Sessions on the bench with the counting program in the bench's flash (kept
// in a file of the test's own) and its symbols loaded; cases as rows of
// commands, the exit status and texts the output must hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probehost/image/image.h"
#include "tests/common/bench_boards.h"
#include "tests/common/temp_dir.h"
#include "tests/probehost/cli_support.h"

#ifdef PROBESIM_HAVE_PROGRAMS
#include "probesim_programs.h"

namespace {

// Each row: the commands of one session, its exit status, and texts its
// output must hold (and must not).
struct SessionCase {
    const char* what;
    std::vector<std::string> commands;
    int status;
    std::vector<std::string> shown;
    std::vector<std::string> not_shown = {};
};

// Sessions with the counting program in the bench's flash (kept in a file),
// its symbols loaded.
class ProbehostSession : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<uint8_t> flash;
        std::string error;
        ASSERT_TRUE(probehost::read_file(probesim_programs::counter::BIN, flash, error)) << error;
        flash.resize(bench_board_named("lm3s6965").flash_size, 0xFF);
        ASSERT_TRUE(probehost::write_file(flash_file(), flash.data(), flash.size(), error));
    }
    std::string flash_file() const { return dir_.file("chip.bin"); }
    std::string path(const std::string& name) const { return dir_.file(name); }
    // One session of -c commands; `options` go before them.
    Result session(const std::vector<std::string>& commands, const std::string& options = "") {
        std::string args = "--sim lm3s6965 --symbols " + std::string(probesim_programs::counter::ELF) +
                           " " + options;
        for (const std::string& c : commands)
            args += " -c \"" + c + "\"";
        return probehost(args, "PROBESIM_FLASH_FILE=\"" + flash_file() + "\" ");
    }

    // Runs the case's session and checks its status and output.
    void run_case(const SessionCase& c) {
        SCOPED_TRACE(c.what);
        const Result r = session(c.commands);
        EXPECT_EQ(r.status, c.status) << r.output;
        for (const std::string& text : c.shown)
            EXPECT_TRUE(has(r, text)) << text << "\n" << r.output;
        for (const std::string& text : c.not_shown)
            EXPECT_FALSE(has(r, text)) << text << "\n" << r.output;
    }

    TempDir dir_{"probehost_session"};
};

} // namespace

#endif
