// cfgstamp on global configuration files.
#include "tools/cfgstamp/cfgstamp.h"

#include "tests/common/file_limits.h"
#include "tests/tools/tool_test_support.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <filesystem>
#include <sstream>

using tooltest::TempDir;

namespace {

// The comment, the kind attribute and the Other element are there to be lost or altered by a
// careless rewrite; the comparisons of the whole document would show it.
const std::string CONFIG = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<GlobalConfig>\n"
                           "    <!-- written by the installer -->\n"
                           "    <TOOLKIT_DIR>notset</TOOLKIT_DIR>\n"
                           "    <TOOLKIT_CONFIG_DIR>notset</TOOLKIT_CONFIG_DIR>\n"
                           "    <TOOLKIT_FLASH_DIR kind=\"flm\">notset</TOOLKIT_FLASH_DIR>\n"
                           "    <Other>keep</Other>\n"
                           "</GlobalConfig>\n";

// Compared character by character, so a change to the tool's help text must be made here too.
const std::string USAGE = "cfgstamp\n"
                          "usage:\n"
                          "    -g:file  target xml file EG: -g c:\\global.xml\n"
                          "    -k:path  tools kit dir   EG: -k c:\\mypath\n"
                          "    -c:path  config dir      EG: -c c:\\mypath\n"
                          "    -f:path  flash dir       EG: -f c:\\mypath\n";

using tooltest::Outcome;

// Hands the tool's entry point to the shared runner, which returns the exit status and the printed
// text together.
Outcome run(std::vector<std::string> args) {
    return tooltest::run_tool(run_cfgstamp, std::move(args));
}

// The document as TinyXML writes it, to compare content regardless of layout.
std::string canonical(const std::string& xml) {
    tinyxml2::XMLDocument doc;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. The same holds for the checks in dir_text.
    EXPECT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    return printer.CStr();
}

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text does not loop for ever. The searched text must not be empty, as it would then be found
// again at each step.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Text of a child of GlobalConfig as the driver reads it; "" for no text.
std::string dir_text(const std::string& file, const char* name) {
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(doc.LoadFile(file.c_str()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* root = doc.FirstChildElement("GlobalConfig");
    // A missing root gives a null element and so a reported failure, not a crash.
    const tinyxml2::XMLElement* e = root ? root->FirstChildElement(name) : nullptr;
    EXPECT_NE(e, nullptr) << name;
    // GetText returns null for an element without text, and a std::string must not be built from
    // null, so that case becomes "". A missing element also gives "", but the check above has then
    // already failed the test.
    return e && e->GetText() ? e->GetText() : "";
}

class Cfgstamp : public ::testing::Test {
  protected:
    // A folder in the test's temporary folder, made first: cfgstamp writes only
    // folders that exist.
    std::string folder(const std::string& name) const {
        // create_directories also makes missing parents and accepts a folder that already exists,
        // so "Kit/config" works whether or not "Kit" was made before it.
        std::filesystem::create_directories(dir_.path() / name);
        return dir_.file(name);
    }

    // Must stay the first member: the ones below are initialised in order of declaration and all
    // use it.
    TempDir dir_{"cfgstamp_test"};
    // Only a path at this point; a test that needs the file writes it itself.
    std::string file_ = dir_.file("TarvexConfig.xml");
    std::string kit_ = folder("Kit");
    std::string config_ = folder("Kit/config");
    std::string flash_ = folder("Kit/flash");
};

TEST_F(Cfgstamp, StampsTheThreeDirectoriesAndNothingElse) {
    tooltest::write_file(file_, CONFIG);
    Outcome r = run({"-g", file_, "-k", kit_, "-c", config_, "-f", flash_});
    EXPECT_EQ(r.status, 0);
    // A successful run prints nothing.
    EXPECT_EQ(r.out, "");
    // Each replace takes the first "notset" still left, so the three calls must follow the order
    // of the elements in CONFIG: kit, config, flash. The 6 is the length of "notset".
    std::string expected = CONFIG;
    expected.replace(expected.find("notset"), 6, kit_);
    expected.replace(expected.find("notset"), 6, config_);
    expected.replace(expected.find("notset"), 6, flash_);
    EXPECT_EQ(canonical(tooltest::read_file(file_)), canonical(expected));
}

TEST_F(Cfgstamp, LongOptionsAndLaterValues) {
    tooltest::write_file(file_, CONFIG);
    // The kit is given twice and the later value wins. "first" names no existing folder, so the
    // run would fail if the overridden value were checked too. Both ways of writing a long option,
    // with = and with a separate argument, are mixed here.
    Outcome r = run({"--kit=first", "--global", file_, "--kit", kit_, "--config=" + config_,
                     "--flash", flash_});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir_text(file_, "TOOLKIT_DIR"), kit_);
    EXPECT_EQ(dir_text(file_, "TOOLKIT_CONFIG_DIR"), config_);
    EXPECT_EQ(dir_text(file_, "TOOLKIT_FLASH_DIR"), flash_);
}

TEST_F(Cfgstamp, OnlyTheSettingsGivenChange) {
    tooltest::write_file(file_, CONFIG);
    Outcome r = run({"-g", file_, "-k", kit_});
    EXPECT_EQ(r.status, 0) << r.out;
    // The closing tag in the searched text singles out TOOLKIT_DIR, since the other two elements
    // also hold "notset".
    EXPECT_EQ(canonical(tooltest::read_file(file_)),
              canonical(replace_all(CONFIG, ">notset</TOOLKIT_DIR", ">" + kit_ + "</TOOLKIT_DIR")));

    // The second run starts from the file the first one saved, so the kit folder must survive a
    // run that does not mention it.
    r = run({"-g", file_, "-f", flash_});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir_text(file_, "TOOLKIT_DIR"), kit_);
    EXPECT_EQ(dir_text(file_, "TOOLKIT_CONFIG_DIR"), "notset");
    EXPECT_EQ(dir_text(file_, "TOOLKIT_FLASH_DIR"), flash_);
}

TEST_F(Cfgstamp, SpecialCharactersAreEscapedAndReadBackUnchanged) {
    tooltest::write_file(file_, CONFIG);
#if defined(_WIN32)
    // Double quotes and angle brackets are not allowed in Windows file names, so fewer special
    // characters can be tried there.
    const std::string kit = folder("R&D 'y'");
#else
    const std::string kit = folder("R&D <tools> \"x\" 'y'");
#endif
    const std::string config = folder("a&b");
    Outcome r = run({"-g", file_, "-k", kit, "-c", config, "-f", flash_});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string saved = tooltest::read_file(file_);
    // The saved text is searched for the entity itself. Reading back alone would not be enough,
    // because a lenient parser may accept a bare ampersand.
    EXPECT_NE(saved.find("R&amp;D"), std::string::npos) << saved;
#if !defined(_WIN32)
    EXPECT_NE(saved.find("&lt;tools&gt;"), std::string::npos) << saved;
#endif
    EXPECT_EQ(dir_text(file_, "TOOLKIT_DIR"), kit);
    EXPECT_EQ(dir_text(file_, "TOOLKIT_CONFIG_DIR"), config);
}

TEST_F(Cfgstamp, HelpPrintsUsageAndStillStamps) {
    tooltest::write_file(file_, CONFIG);
    // Help does not end the run: the usage is printed and the other options still take effect.
    Outcome r = run({"-h", "-g", file_, "-k", kit_, "-c", config_, "-f", flash_});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, USAGE);
    EXPECT_EQ(dir_text(file_, "TOOLKIT_DIR"), kit_);
    // Asking for help alone is a success, although the same command without --help would fail with
    // status 2 for naming no file.
    r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, USAGE);
}

// Every failure says why, ends with a status other than 0 and leaves the file
// as it was.
TEST_F(Cfgstamp, FailuresSayWhyAndLeaveTheFileAlone) {
    // file() only builds the path; the folder is deliberately not made.
    const std::string missing_dir = dir_.file("no such folder");
    const struct {
        const char* what;
        std::vector<std::string> args;
        // In these cases 2 stands for a command line that cannot be used as written, and 1 for a
        // well-formed one that names an empty or missing folder.
        int status;
        std::string reason; // what the message must hold
    } cases[] = {
        {"no arguments", {}, 2, "no configuration file given"},
        {"no file", {"-k", kit_}, 2, "no configuration file given"},
        {"nothing to write", {"-g", file_}, 2, "nothing to write"},
        {"unknown option", {"-g", file_, "-k", kit_, "--bogus"}, 2, "unknown option --bogus"},
        {"unknown short option", {"-x", "-g", file_, "-k", kit_}, 2, "unknown option -x"},
        {"option without its value", {"-g", file_, "-k"}, 2, "option -k needs a value"},
        {"long option without its value",
         {"-g", file_, "--flash"},
         2,
         "option --flash needs a value"},
        {"stray argument", {"-g", file_, "-k", kit_, "extra"}, 2, "unexpected argument \"extra\""},
        {"folder missing",
         {"-g", file_, "-k", kit_, "-c", missing_dir},
         1,
         "no folder " + missing_dir + " (given with -c for TOOLKIT_CONFIG_DIR)"},
        {"folder empty", {"-g", file_, "-f", ""}, 1, "the folder given with -f is empty"},
        {"folder is a file", {"-g", file_, "-k", file_}, 1, "no folder " + file_},
    };
    // The file is written afresh for each case, so a case that wrongly changes it cannot affect
    // the next. In "folder missing" the kit is good and only the config folder is bad, which shows
    // that nothing is saved when one of several values is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tooltest::write_file(file_, CONFIG);
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find("cfgstamp: " + c.reason), std::string::npos) << r.out;
        // Compares the exact text and not the canonical form, so even a rewrite with the same
        // content would fail.
        EXPECT_EQ(tooltest::read_file(file_), CONFIG);
    }
}

TEST_F(Cfgstamp, FilesThatCannotBeStampedAreLeftAlone) {
    const struct {
        const char* what;
        std::string xml;
        std::string reason;
    } cases[] = {
        {"no GlobalConfig", "<Other><TOOLKIT_DIR>notset</TOOLKIT_DIR></Other>\n",
         "no GlobalConfig element"},
        {"GlobalConfig not at the root",
         "<Root><GlobalConfig><TOOLKIT_DIR>notset</TOOLKIT_DIR></GlobalConfig></Root>\n",
         "no GlobalConfig element"},
        {"not well formed", "<GlobalConfig><TOOLKIT_DIR>notset</GlobalConfig>\n",
         "is not well-formed XML: XML_ERROR_MISMATCHED_ELEMENT at line 1"},
        {"empty", "", "is not well-formed XML"},
        {"an element asked for is missing",
         "<GlobalConfig><TOOLKIT_DIR>notset</TOOLKIT_DIR></GlobalConfig>\n",
         "has no TOOLKIT_CONFIG_DIR element; it is unchanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tooltest::write_file(file_, c.xml);
        // Both -k and -c are asked for in each case. That is what makes the last one fail: its
        // TOOLKIT_DIR could be stamped, but TOOLKIT_CONFIG_DIR is missing, and the file must not
        // be left half updated.
        Outcome r = run({"-g", file_, "-k", kit_, "-c", config_});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("cfgstamp: "), std::string::npos) << r.out;
        // Searched apart from the "cfgstamp: " prefix, because the message may name the file
        // between the two.
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
        EXPECT_EQ(tooltest::read_file(file_), c.xml);
    }

    const std::string missing = dir_.file("missing.xml");
    Outcome r = run({"-g", missing, "-k", kit_});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("cannot read " + missing + ": "), std::string::npos) << r.out;
    // The failed run must not create the file it could not read.
    EXPECT_FALSE(std::filesystem::exists(missing));

    // The target itself is an existing folder here, which gets a message of its own and not the
    // one for an unreadable file.
    r = run({"-g", kit_, "-k", kit_});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(kit_ + " is a folder"), std::string::npos) << r.out;
}

#if !defined(_WIN32)
// A save stopped part way (a size limit here, a full disk in life) leaves the
// configuration whole and says why.
TEST_F(Cfgstamp, SaveStoppedPartWayLeavesTheConfigurationWhole) {
    tooltest::write_file(file_, CONFIG);
    // Split into two levels because file systems commonly limit a single name to 255 bytes. The
    // two names and the slash come to 401 characters, on top of the temporary folder's path.
    const std::string long_dir = folder(std::string(200, 'k')) + "/" + std::string(200, 'j');
    std::filesystem::create_directories(long_dir);
    // Counts what lies directly in the temporary folder, where the configuration file is.
    auto entries = [this] {
        return std::distance(std::filesystem::directory_iterator(dir_.path()),
                             std::filesystem::directory_iterator());
    };
    const auto entries_before = entries();
    // The limit lies between the old size and the new one: the stamped file grows by at least 401
    // - 6 = 395 bytes, but only 100 are allowed. The original therefore fits and the new text does
    // not.
    const int status = run_with_file_size_limit(CONFIG.size() + 100, [&] {
        const Outcome r = run({"-g", file_, "-k", long_dir});
        const bool said_why = r.out.find("cannot save " + file_ +
                                         ": File too large; it is unchanged") != std::string::npos;
        // One number has to report both results: 100 stands for a missing message, so the 1
        // expected below means that the status and the message were both right.
        return said_why ? r.status : 100;
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(tooltest::read_file(file_), CONFIG);
    EXPECT_EQ(entries(), entries_before); // no temporary file left behind
    // The same command without the limit succeeds, which shows that the limit and not the long
    // path caused the failure.
    EXPECT_EQ(run({"-g", file_, "-k", long_dir}).status, 0);
    EXPECT_EQ(dir_text(file_, "TOOLKIT_DIR"), long_dir);
}
#endif

TEST_F(Cfgstamp, OddElementsAreNotDamaged) {
    // A comment before the text stays; an element with only a child element
    // gets the text in front of it.
    tooltest::write_file(file_, "<GlobalConfig>\n"
                                "  <TOOLKIT_DIR><!-- kit -->notset</TOOLKIT_DIR>\n"
                                "  <TOOLKIT_FLASH_DIR><sub/></TOOLKIT_FLASH_DIR>\n"
                                "</GlobalConfig>\n");
    // No -c here, because this document has no TOOLKIT_CONFIG_DIR and the run would be refused.
    Outcome r = run({"-g", file_, "-k", kit_, "-f", flash_});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(canonical(tooltest::read_file(file_)), canonical("<GlobalConfig>\n"
                                                               "  <TOOLKIT_DIR><!-- kit -->" +
                                                               kit_ +
                                                               "</TOOLKIT_DIR>\n"
                                                               "  <TOOLKIT_FLASH_DIR>" +
                                                               flash_ +
                                                               "<sub/></TOOLKIT_FLASH_DIR>\n"
                                                               "</GlobalConfig>\n"));
}

} // namespace
