// probehost's progress display: a bar on a terminal, plain lines otherwise,
// with the rate and the time left by the session's clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "probehost/base/progress.h"

namespace {

// The progress of `script` as printed; `now_us` is the clock it reads.
template <typename Script>
std::string run(probehost::ProgressStyle style, Script script, const uint64_t* now_us = nullptr) {
    std::FILE* f = std::tmpfile();
    // This text matches no expected output, so a test without its file fails and shows why.
    if (!f) return "no temporary file";
    probehost::Progress p(f, false);
    p.set_style(style);
    // The clock reads through the pointer at each call, so a script moves time on by changing its
    // own variable. Without a clock the lines carry no rate and no time left, as the first test
    // shows.
    if (now_us) p.set_clock({[now_us] { return *now_us; }, true});
    script(p);
    // A stream open for both needs repositioning between writing and reading; this also flushes
    // what was printed.
    std::rewind(f);
    std::string text;
    // An int, so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(f);
    return text;
}

TEST(Progress, PlainLinesSayHowFarTheWorkGot) {
    EXPECT_EQ(run(probehost::ProgressStyle::lines,
                  [](probehost::Progress& p) {
                      // step takes the position reached, not an increment. 4096 of 12288 bytes is
                      // 33%, shown as the tenth passed, 30%. Reaching the total prints no line of
                      // its own, as end says "done".
                      p.start("Program", 0, 0x3000);
                      p.step(0x1000);
                      p.step(0x3000);
                      p.end();
                      p.start("Erase", 0, 0x400);
                      p.step(0x200);
                      p.end(); // aborted halfway
                      // A total of 0 means the size is not known: no byte counts are shown, and
                      // end reports "done" rather than a percentage.
                      p.start("Erase Full Chip...", 0, 0);
                      p.end();
                  }),
              "Program: started (12288 bytes)\nProgram: 30% (4096 of 12288 bytes)\n"
              "Program: done\n"
              "Erase: started (1024 bytes)\nErase: 50% (512 of 1024 bytes)\n"
              "Erase: ended at 50%\n"
              "Erase Full Chip...: started\nErase Full Chip...: done\n");
}

// A line at each tenth reached (one per step, the furthest), with the rate
// so far and the time the rest takes at it.
TEST(Progress, LinesCarryTheRateAndTheTimeLeft) {
    // Starting away from zero shows that the time is counted from start and not from the clock's
    // origin.
    uint64_t now = 5000000;
    EXPECT_EQ(run(
                  probehost::ProgressStyle::lines,
                  [&now](probehost::Progress& p) {
                      p.start("Program", 0, 102400);
                      now += 1000000;
                      // 10240 bytes in 1 s are 10.0 KB/s, and the remaining 92160 take 9 s at that
                      // rate.
                      p.step(10240);
                      now += 1000000;
                      p.step(51200); // past 20, 30 and 40 %
                      p.step(51300); // no new tenth
                      // 92160 bytes in 202 s are about 456 bytes/s, shown as 0.4 KB/s. The
                      // remaining 10240 take 22.4 s, rounded up to 23, so the time comes from the
                      // exact rate and not from the one shown.
                      now += 200000000;
                      p.step(92160);
                      p.step(102400);
                      p.end();
                  },
                  &now),
              "Program: started (102400 bytes)\n"
              "Program: 10% (10240 of 102400 bytes, 10.0 KB/s, 9 s left)\n"
              "Program: 50% (51200 of 102400 bytes, 25.0 KB/s, 2 s left)\n"
              "Program: 90% (92160 of 102400 bytes, 0.4 KB/s, 23 s left)\n"
              "Program: done\n");
}

TEST(Progress, TerminalBarIsRedrawnInPlace) {
    uint64_t now = 0;
    const std::string text = run(
        probehost::ProgressStyle::bar,
        [&now](probehost::Progress& p) {
            p.start("Program", 0, 102400);
            now = 1000000;
            p.step(10240);
            p.step(10240); // same percentage: not drawn again
            now = 2000000;
            p.step(102400);
            p.end();
            p.end(); // nothing running
        },
        &now);
    // One drawing each for start, 10% and 100%. The repeated step and both calls of end add none.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 3);
    EXPECT_NE(text.find(" 10%  10.0 KB of 100.0 KB  10.0 KB/s, 9 s left"), std::string::npos)
        << text;
    EXPECT_NE(text.find("100%  100.0 KB of 100.0 KB  50.0 KB/s"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
    // The first end closes the line; the second finds nothing running and must not add another
    // newline.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

// A shorter drawing blanks what the longer one before it left on the line.
TEST(Progress, AShorterBarBlanksTheRest) {
    uint64_t now = 0;
    const std::string text = run(
        probehost::ProgressStyle::bar,
        [&now](probehost::Progress& p) {
            p.start("Read", 0, 1000000);
            now = 10000000;
            p.step(10000); // 1.0 KB/s: 16 min 30 s left
            now = 20000000;
            p.step(500000); // 24.4 KB/s: 20 s left
        },
        &now);
    std::vector<std::string> drawings;
    // Cuts the text at each carriage return, so that every piece is one drawing. For the last
    // piece next is npos, which substr takes as "to the end".
    for (size_t at = text.find('\r'); at != std::string::npos;) {
        const size_t next = text.find('\r', at + 1);
        drawings.push_back(text.substr(at + 1, next == std::string::npos ? next : next - at - 1));
        at = next;
    }
    // An assertion, because the checks below index into the list.
    ASSERT_EQ(drawings.size(), 3u) << text;
    EXPECT_NE(drawings[1].find("16 min 30 s left"), std::string::npos) << drawings[1];
    EXPECT_NE(drawings[2].find("20 s left"), std::string::npos) << drawings[2];
    // Equal lengths show that the blanks cover the old text and go no further; the trailing space
    // shows that they stand at the end.
    EXPECT_EQ(drawings[2].size(), drawings[1].size());
    EXPECT_EQ(drawings[2].back(), ' ');
}

TEST(Progress, NoneShowsNothingButCountsTheJobs) {
    probehost::Progress* seen = nullptr;
    EXPECT_EQ(run(probehost::ProgressStyle::none,
                  [&seen](probehost::Progress& p) {
                      p.start("Erase", 0, 0x400);
                      p.step(0x400);
                      p.end();
                      p.start(probehost::UNCHANGED_LABEL, 0, 0x800);
                      p.end();
                      // Both jobs are recorded although nothing was printed, so a caller can still
                      // tell what was done in this style.
                      EXPECT_EQ(p.take_started().size(), 2u);
                      seen = &p;
                  }),
              "");
    // Shows that the script ran: an empty output alone would not prove it. The pointer is compared
    // and not followed, as its object is gone by now.
    EXPECT_NE(seen, nullptr);
}

} // namespace
