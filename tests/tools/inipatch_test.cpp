// inipatch on TOOLS.INI files, natively and under wine64 alike: the lines it
// adds or changes, and every other line kept byte for byte.
#include "tools/inipatch/inipatch.h"

#include "tests/common/file_limits.h"
#include "tests/tools/tool_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>

using tooltest::TempDir;

namespace {

// Every line gets its own CRLF, the last one too, so the pieces can be joined with + into a whole
// file and compared byte for byte.
std::string ini(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& l : lines)
        text += l + "\r\n";
    return text;
}

// These strings are built at start-up in the order they stand in this file. ARM_PART and
// EDIT_CASES read them, so they have to stay above both.
const std::string A = "BIN\\UL2CM3.DLL(\"ULINK2/ME Cortex Debugger\")";
const std::string B = "BIN\\ABC.DLL(\"Other Debugger\")";
const std::string NEW = "BIN\\probedrv.dll(\"Tarvex Debugger\")";

// A comment line and a foreign section in front of the edited ones. The expected texts repeat it
// unchanged, so an edit that disturbs lines outside its own section fails the comparison.
const std::string HEAD = ini({"; uVision tools", "[UV2]", "ORGANIZATION=Acme"});
const std::string ARM_PART = ini({"[ARM]", "TDRV0=" + A});

// Sections ARMADS holding TDRV0 = A and TDRV1 = B, and ARM holding A.
std::string base(const std::string& armads_tail = "") {
    // ARM comes last and holds A as well. A del of A in ARMADS must leave that second copy alone,
    // and a key added to ARM must land at the very end of the file.
    return HEAD +
           ini({"[ARMADS]", "PATH=C:\\Keil\\ARM\\", "TDRV0=" + A, "TDRV1=" + B,
                "CPUDLL1=SARMCM3.DLL(TDRV0,TDRV1)"}) +
           armads_tail + ARM_PART;
}

// TDRV0 = A, TDRV1 missing, TDRV2 = B.
std::string gap(const std::string& cpudll, const std::string& armads_tail = "") {
    // The hole at TDRV1 tells the two searches apart. An add of B is expected to stop at the free
    // number and write B a second time as TDRV1, while a del of B must go on to TDRV2. The tail
    // follows CPUDLL1 because a filled-in key is expected at the end of the section, not between
    // TDRV0 and TDRV2.
    return ini({"[ARMADS]", "TDRV0=" + A, "TDRV2=" + B, "CPUDLL1=" + cpudll}) + armads_tail;
}

// TDRV0=D0 up to TDRV59=D59, with no free number in between. An add of a new line must then fail
// with TDRV60 in its message, whereas D59 must still be found in the last key.
std::string all_in_use() {
    std::string text = "[ARMADS]\r\n";
    for (int i = 0; i < 60; ++i)
        text += "TDRV" + std::to_string(i) + "=D" + std::to_string(i) + "\r\n";
    return text;
}

using tooltest::Outcome;

Outcome run(std::vector<std::string> args) {
    return tooltest::run_tool(run_inipatch, std::move(args));
}

// One run of the tool: the file before it, the arguments, and the output, exit status and file
// expected after it.
struct EditCase {
    const char* what;
    // An empty string would mean an existing file of no length, which is a different case from no
    // file at all.
    std::optional<std::string> before; // none: no file
    std::vector<std::string> args;     // "-f <file>" is added
    // Compared whole, so line ends count: the add and del messages have none, but "Invalid
    // section." ends in a newline.
    std::string out;
    int status;
    std::optional<std::string> after; // none: no file afterwards
};

// 1508 characters. If the value were cut short on reading, it would not equal the argument, and
// the run would add it again as TDRV1 instead of reporting it as present.
const std::string LONG_LINE = std::string(1500, 'x') + "(\"long\")";

// The rows also fix how an add edits CPUDLL1. The key goes in before the closing bracket, after a
// comma unless the list is empty: (TDRV0,TDRV1) becomes (TDRV0,TDRV1,TDRV2) and () becomes
// (TDRV0). Without a bracket it goes in front with a comma, so SARMCM3.DLL becomes
// TDRV0,SARMCM3.DLL. A list that already names the key stays as it is, a section without CPUDLL1
// gets none, and a del never touches the list.
const EditCase EDIT_CASES[] = {
    {"add takes the next key and lists it in CPUDLL1",
     base(),
     {"-v", NEW, "-s", "ARMADS"},
     "TDRV2=" + NEW + " add successful.",
     0,
     HEAD +
         ini({"[ARMADS]", "PATH=C:\\Keil\\ARM\\", "TDRV0=" + A, "TDRV1=" + B,
              "CPUDLL1=SARMCM3.DLL(TDRV0,TDRV1,TDRV2)", "TDRV2=" + NEW}) +
         ARM_PART},
    {"add of a line already present",
     base(),
     {"-v", B, "-s", "ARMADS"},
     "item already exists: TDRV1=" + B,
     0,
     base()},
    {"add fills a gap",
     gap("SARMCM3.DLL(TDRV0,TDRV2)"),
     {"-v", NEW, "-s", "ARMADS"},
     "TDRV1=" + NEW + " add successful.",
     0,
     gap("SARMCM3.DLL(TDRV0,TDRV2,TDRV1)", ini({"TDRV1=" + NEW}))},
    {"add stops at the gap before finding the line",
     gap("SARMCM3.DLL(TDRV0,TDRV2)"),
     {"-v", B, "-s", "ARMADS"},
     "TDRV1=" + B + " add successful.",
     0,
     gap("SARMCM3.DLL(TDRV0,TDRV2,TDRV1)", ini({"TDRV1=" + B}))},
    {"del looks past the gap",
     gap("SARMCM3.DLL(TDRV0,TDRV2)"),
     {"-v", B, "-o", "del", "-s", "ARMADS"},
     "TDRV2=" + B + " delete successful.",
     0,
     ini({"[ARMADS]", "TDRV0=" + A, "CPUDLL1=SARMCM3.DLL(TDRV0,TDRV2)"})},
    {"del leaves other keys and CPUDLL1",
     base(),
     {"-v", B, "--operation=del", "-s", "ARMADS"},
     "TDRV1=" + B + " delete successful.",
     0,
     HEAD +
         ini({"[ARMADS]", "PATH=C:\\Keil\\ARM\\", "TDRV0=" + A,
              "CPUDLL1=SARMCM3.DLL(TDRV0,TDRV1)"}) +
         ARM_PART},
    {"del of a line not present",
     base(),
     {"-v", NEW, "-o", "del", "-s", "ARMADS"},
     "item not find: " + NEW,
     1,
     base()},
    {"CPUDLL1 already listing the key",
     ini({"[ARMADS]", "TDRV0=" + A, "CPUDLL1=SARMCM3.DLL(TDRV0,TDRV1)"}),
     {"-v", NEW, "-s", "ARMADS"},
     "TDRV1=" + NEW + " add successful.",
     0,
     ini({"[ARMADS]", "TDRV0=" + A, "CPUDLL1=SARMCM3.DLL(TDRV0,TDRV1)", "TDRV1=" + NEW})},
    {"a line differing in letter case is another line",
     base(),
     {"-v", "bin\\abc.dll(\"other debugger\")", "-s", "ARMADS"},
     "TDRV2=bin\\abc.dll(\"other debugger\") add successful.",
     0,
     HEAD +
         ini({"[ARMADS]", "PATH=C:\\Keil\\ARM\\", "TDRV0=" + A, "TDRV1=" + B,
              "CPUDLL1=SARMCM3.DLL(TDRV0,TDRV1,TDRV2)", "TDRV2=bin\\abc.dll(\"other debugger\")"}) +
         ARM_PART},
    {"section names in the file compare without case",
     ini({"[Armads]", "tdrv0=" + A, "cpudll1=SARMCM3.DLL(TDRV0)"}),
     {"-v", NEW, "-s", "ARMADS"},
     "TDRV1=" + NEW + " add successful.",
     0,
     ini({"[Armads]", "tdrv0=" + A, "cpudll1=SARMCM3.DLL(TDRV0,TDRV1)", "TDRV1=" + NEW})},
    {"key names in the file compare without case",
     ini({"[Armads]", "tdrv0=" + A, "x=1"}),
     {"-v", A, "-o", "del", "-s", "ARMADS"},
     "TDRV0=" + A + " delete successful.",
     0,
     ini({"[Armads]", "x=1"})},
    {"section ARM without CPUDLL1",
     base(),
     {"-v", NEW, "-s", "ARM"},
     "TDRV1=" + NEW + " add successful.",
     0,
     base() + ini({"TDRV1=" + NEW})},
    {"section in lower case is refused",
     base(),
     {"-v", NEW, "-s", "armads"},
     "Invalid section.\n",
     1,
     base()},
    {"CPUDLL1 without a closing bracket",
     ini({"[ARMADS]", "CPUDLL1=SARMCM3.DLL"}),
     {"-v", NEW, "-s", "ARMADS"},
     "TDRV0=" + NEW + " add successful.",
     0,
     ini({"[ARMADS]", "CPUDLL1=TDRV0,SARMCM3.DLL", "TDRV0=" + NEW})},
    {"CPUDLL1 with an empty list",
     ini({"[ARMADS]", "CPUDLL1=SARMCM3.DLL()"}),
     {"-v", NEW, "-s", "ARMADS"},
     "TDRV0=" + NEW + " add successful.",
     0,
     ini({"[ARMADS]", "CPUDLL1=SARMCM3.DLL(TDRV0)", "TDRV0=" + NEW})},
    {"CPUDLL1 empty",
     ini({"[ARMADS]", "CPUDLL1="}),
     {"-v", NEW, "-s", "ARMADS"},
     "TDRV0=" + NEW + " add successful.",
     0,
     ini({"[ARMADS]", "CPUDLL1=TDRV0,", "TDRV0=" + NEW})},
    {"a missing section is created",
     HEAD,
     {"-v", NEW, "-s", "ARMADS"},
     "TDRV0=" + NEW + " add successful.",
     0,
     HEAD + ini({"[ARMADS]", "TDRV0=" + NEW})},
    {"a missing file is created",
     std::nullopt,
     {"-v", NEW, "-s", "ARMADS"},
     "TDRV0=" + NEW + " add successful.",
     0,
     ini({"[ARMADS]", "TDRV0=" + NEW})},
    {"del in a missing file",
     std::nullopt,
     {"-v", NEW, "-o", "del", "-s", "ARMADS"},
     "item not find: " + NEW,
     1,
     std::nullopt},
    {"all sixty keys in use: refused, nothing overwritten",
     all_in_use(),
     {"-v", NEW, "-s", "ARMADS"},
     "TDRV60=" + NEW + " add fail.",
     1,
     all_in_use()},
    {"all sixty keys in use, line in the last",
     all_in_use(),
     {"-v", "D59", "-s", "ARMADS"},
     "item already exists: TDRV59=D59",
     0,
     all_in_use()},
    {"a value longer than the read buffer is read whole",
     ini({"[ARMADS]", "TDRV0=" + LONG_LINE}),
     {"-v", LONG_LINE, "-s", "ARMADS"},
     "item already exists: TDRV0=" + LONG_LINE,
     0,
     ini({"[ARMADS]", "TDRV0=" + LONG_LINE})},
    {"long options",
     base(),
     {"--key-value", B, "--operation", "del", "--section=ARMADS", "--bogus"},
     "TDRV1=" + B + " delete successful.",
     0,
     HEAD +
         ini({"[ARMADS]", "PATH=C:\\Keil\\ARM\\", "TDRV0=" + A,
              "CPUDLL1=SARMCM3.DLL(TDRV0,TDRV1)"}) +
         ARM_PART},
    {"a later option replaces an earlier one",
     base(),
     {"-v", "nothing", "-s", "ARM", "-o", "add", "-v", A, "-s", "ARMADS", "-o", "del"},
     "TDRV0=" + A + " delete successful.",
     0,
     HEAD +
         ini({"[ARMADS]", "PATH=C:\\Keil\\ARM\\", "TDRV1=" + B,
              "CPUDLL1=SARMCM3.DLL(TDRV0,TDRV1)"}) +
         ARM_PART},
};

TEST(Inipatch, EditsToolsIni) {
    for (const EditCase& c : EDIT_CASES) {
        // Puts the name of the row into each failure message, since all rows share the same EXPECT
        // lines.
        SCOPED_TRACE(c.what);
        // Made anew for each row, so no row sees the file left by the one before.
        TempDir dir("inipatch_test");
        std::string file = dir.file("TOOLS.INI");
        if (c.before) tooltest::write_file(file, *c.before);
        std::vector<std::string> args = {"-f", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome r = run(args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        // For a row without an "after" text this is the check that the run did not create the
        // file.
        EXPECT_EQ(std::filesystem::exists(file), c.after.has_value());
        if (c.after) {
            EXPECT_EQ(tooltest::read_file(file), *c.after);
        }
    }
}

// TOOLS.INI as people keep it: blank lines between sections, comments, blanks
// around "=", LF line ends, no line break at the end. An add and a delete change
// their own lines; the rest stays byte for byte, and the file ends with a break.
TEST(Inipatch, KeepsEveryLineItDoesNotChange) {
    // The file with CPUDLL1's list, the lines after it and the file's end.
    auto tools_ini = [](const std::string& list, const std::string& added, const char* end) {
        return "; uVision tools\n\n[UV2]\nORGANIZATION = Acme  \n\n[ARMADS]\nTDRV0=" + A +
               "\nCPUDLL1 = SARMCM3.DLL(" + list + ")\n" + added +
               "\n\n[ARM]\nPATH=\"C:\\Keil\\ARM\\\"" + end;
    };
    TempDir dir("inipatch_test");
    const std::string file = dir.file("TOOLS.INI");
    tooltest::write_file(file, tools_ini("TDRV0", "", ""));
    Outcome r = run({"-f", file, "-s", "ARMADS", "-o", "add", "-v", NEW});
    EXPECT_EQ(r.out, "TDRV1=" + NEW + " add successful.");
    EXPECT_EQ(tooltest::read_file(file), tools_ini("TDRV0,TDRV1", "TDRV1=" + NEW + "\n", "\n"));

    r = run({"-f", file, "-s", "ARMADS", "-o", "del", "-v", NEW});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(tooltest::read_file(file), tools_ini("TDRV0,TDRV1", "", "\n"));
}

TEST(Inipatch, WriteFailureIsReported) {
    TempDir dir("inipatch_test");
    // The parent directory does not exist, so the file can be neither read nor created. The tool
    // finds no keys, picks TDRV0, and has to report the failed write.
    std::string file = dir.file("no_such_dir/TOOLS.INI");
    Outcome r = run({"-f", file, "-v", NEW, "-s", "ARMADS"});
    EXPECT_EQ(r.out, "TDRV0=" + NEW + " add fail.");
    EXPECT_EQ(r.status, 1);
}

#if !defined(_WIN32)
// A save stopped part way (a size limit here, a full disk in life) leaves
// TOOLS.INI whole, whichever of the two writes of an add it stops.
TEST(Inipatch, SaveStoppedPartWayLeavesTheFileWhole) {
    // The file as it stands between the two writes of an add: the new line is in, which makes it
    // 43 bytes longer than base(), but CPUDLL1 does not list TDRV2 yet.
    const std::string with_line =
        HEAD +
        ini({"[ARMADS]", "PATH=C:\\Keil\\ARM\\", "TDRV0=" + A, "TDRV1=" + B,
             "CPUDLL1=SARMCM3.DLL(TDRV0,TDRV1)", "TDRV2=" + NEW}) +
        ARM_PART;
    const struct {
        const char* what;
        // The first limit equals the size of the old file, so the save with the new line breaks
        // off. The second lets that save through and stops the next, which is six bytes longer for
        // ",TDRV2".
        size_t limit;
    } cases[] = {
        {"the line itself", base().size()},
        {"the driver list after the line", with_line.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("inipatch_test");
        const std::string file = dir.file("TOOLS.INI");
        tooltest::write_file(file, base());
        // Only a number comes back from here, so the check of the message is folded into it: 100
        // means wrong output, and a 1 vouches for both message and exit status.
        const int status = run_with_file_size_limit(c.limit, [&] {
            const Outcome r = run({"-f", file, "-v", NEW, "-s", "ARMADS"});
            return r.out == "TDRV2=" + NEW + " add fail." ? r.status : 100;
        });
        EXPECT_EQ(status, 1);
        // Holds for the second limit too: when the list cannot be saved, the line saved just
        // before must be gone again.
        EXPECT_EQ(tooltest::read_file(file), base());
        // TOOLS.INI must be the one entry in the directory; a partly written helper file left
        // behind would make it two.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}
#endif

TEST(Inipatch, RelativePathMeansTheCurrentDirectory) {
    // A bare name is the point here: the Windows profile functions look for such a file in the
    // Windows directory, not in the current one.
    const std::string name = "inipatch_relative.ini";
    // A file left by a stopped run could already hold the line, and the test would then pass
    // without anything being written. Removing a file that is not there is no error.
    std::filesystem::remove(name);
    Outcome r = run({"-f", name, "-v", NEW, "-s", "ARM"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(tooltest::read_file(name), ini({"[ARM]", "TDRV0=" + NEW}));
    // EXPECT checks do not end the test, so this clean-up is reached even when one of them fails.
    std::filesystem::remove(name);
}

// The rows fix the order of the checks. Options take effect from left to right, so --help before a
// bad -o prints the help with status 0, while a bad -o before --help is an error. After them come
// the file, the key-value and the section, in that order: with no arguments at all, only the
// missing file is reported.
TEST(Inipatch, CommandLineChecks) {
    // Compared byte for byte, including the blanks before some line ends. The version option is
    // expected to print this same text.
    const std::string help = "MDK TOOLS.ini Modify Tool (version 0.20) \n\noptions:\n"
                             "-h --help        Display help and exit. \n"
                             "-V --version     Output version information and exit.\n"
                             "-f --file        Specify the ini file path.\n"
                             "-v --key-value   Specify the key value.\n"
                             "-o --operation   Specify operation type. can be add/del\n\n";
    TempDir dir("inipatch_test");
    std::string file = dir.file("TOOLS.INI");
    const struct {
        // The complete command line; unlike in EDIT_CASES, no -f is put in front.
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{}, "No INI file path is specified.\n", 1},
        {{"-v", A, "-s", "ARMADS"}, "No INI file path is specified.\n", 1},
        {{"-f", file, "-s", "ARMADS"}, "Invalid key-value.\n", 1},
        {{"-f", file, "-v", A}, "Invalid section.\n", 1},
        {{"-f", file, "-v", A, "-s", "ARMADSX"}, "Invalid section.\n", 1},
        {{"-o", "mod", "-f", file}, "Invalid  operation option value:mod\n", 1},
        {{"-h"}, help, 0},
        {{"--version", "-f", file}, help, 0},
        {{"-f", file, "--help", "-o", "bad"}, help, 0},
        {{"-o", "bad", "--help"}, "Invalid  operation option value:bad\n", 1},
    };
    for (const auto& c : cases) {
        Outcome r = run(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
    }
    // None of the rows may create the file, even those that name it with -f.
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace
