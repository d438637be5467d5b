// probehost's progress display: a bar on a terminal, plain lines otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "probehost/base/progress.h"

namespace {

// The script is a plain function pointer, so the lambdas passed in cannot capture. If no temporary
// file can be made, the returned sentence makes the caller's comparison fail.
std::string run(bool terminal, void (*script)(probehost::Progress&)) {
    std::FILE* f = std::tmpfile();
    if (!f) return "no temporary file";
    probehost::Progress p(f, terminal);
    script(p);
    // Going from writing to reading on the same stream needs a reposition, which also flushes the
    // output.
    std::rewind(f);
    std::string text;
    // c is an int so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(f);
    return text;
}

TEST(Progress, PlainLinesSayHowFarTheWorkGot) {
    // step takes the position reached, not an increment: 0x200 of 0x400 is 50%. Steps print
    // nothing here. With an empty range there is no size to show, and end reports "done".
    EXPECT_EQ(run(false,
                  [](probehost::Progress& p) {
                      p.start("Program", 0, 0x3000);
                      p.step(0x1000);
                      p.step(0x3000);
                      p.end();
                      p.start("Erase", 0, 0x400);
                      p.step(0x200);
                      p.end(); // aborted halfway
                      p.start("Erase Full Chip...", 0, 0);
                      p.end();
                  }),
              "Program: started (12288 bytes)\nProgram: done\n"
              "Erase: started (1024 bytes)\nErase: ended at 50%\n"
              "Erase Full Chip...: started\nErase Full Chip...: done\n");
}

TEST(Progress, TerminalBarIsRedrawnInPlace) {
    const std::string text = run(true, [](probehost::Progress& p) {
        p.start("Program", 0, 100);
        p.step(50);
        p.step(50); // same percentage: not drawn again
        p.step(100);
        p.end();
        p.end(); // nothing running
    });
    // Each carriage return begins a redraw, so a third step that drew again would raise the count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 3);
    EXPECT_NE(text.find(" 50%"), std::string::npos);
    EXPECT_NE(text.find("100%"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

} // namespace
