// The host session's side of the driver's status line.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "probehost/base/progress.h"
#include "probehost/session/session.h"

namespace {

// The driver reports from whichever thread it runs in: a run's worker and the
// thread that stops it report their failures at the same time. Every text is
// kept, and the failure's message is one of them, whole.
TEST(HostSession, StatusTextsFromTwoThreadsAtOnceAreAllKept) {
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    probehost::Progress progress(sink, false);
    probehost::HostSession session(progress);
    const auto status = session.target_info().status_text;
    ASSERT_NE(status, nullptr);
    constexpr size_t TEXTS = 20000;
    std::atomic<int> ready{0};
    const auto report = [status, &ready](const char* text) {
        // Both start together, so that their texts interleave.
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        for (size_t i = 0; i < TEXTS; ++i)
            status(text);
    };
    std::thread worker(report, "Error: USB communication failed");
    report("Error: Reset timeout");
    worker.join();
    EXPECT_EQ(session.status_texts().size(), 2 * TEXTS);
    const std::string message = session.error_text();
    EXPECT_TRUE(message == "USB communication failed" || message == "Reset timeout") << message;
    std::fclose(sink);
}

} // namespace
