// Whole probehost sessions on the bench: the commands of a debug session,
// and what a session leaves behind when it is stopped from outside.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/common/temp_dir.h"
#include "tests/probehost/cli_support.h"

namespace {

namespace fs = std::filesystem;

size_t entries_in(const std::string& dir) {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A --sim session lays out a driver folder in the temporary directory; a
// signal while the target runs removes it. A killed session cannot, so the
// next one removes what a session that is gone left.
TEST(ProbehostSignals, NoTemporaryFolderOutlivesTheSession) {
    struct Row {
        const char* what;
        int sig;
        bool left_until_next;
    } rows[] = {
        {"SIGTERM", SIGTERM, false},
        {"SIGINT", SIGINT, false},
        {"SIGHUP", SIGHUP, false},
        {"SIGKILL", SIGKILL, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir("probehost_signals");
        const std::string tmp = dir.file("tmp");
        fs::create_directory(tmp);
        const std::string env = "TMPDIR=\"" + tmp + "\" ";
        RunningProbehost run("--sim lm3s6965 run --timeout 60", env, dir.file("out.txt"));
        ASSERT_TRUE(run.wait_for_output("run: ", 60)) << run.output();
        EXPECT_EQ(entries_in(tmp), 1u);
        const int status = run.stop(row.sig);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.sig) << status;
        EXPECT_EQ(entries_in(tmp), row.left_until_next ? 1u : 0u);

        const Result next = probehost("--sim lm3s6965 info", env);
        EXPECT_EQ(next.status, 0) << next.output;
        EXPECT_EQ(entries_in(tmp), 0u);
    }
}

} // namespace
