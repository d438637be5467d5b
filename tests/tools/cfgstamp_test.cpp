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

// Runs cfgstamp on small XML files in a temporary directory and checks its status, its output and
// what the file holds afterwards. A test writes file_, calls run() with the command line and reads
// the result back, either through dir_text() for one element or through canonical() for the whole
// document. The comment, the "kind" attribute and the Other element in this sample are there to
// show that stamping leaves its surroundings alone.
const std::string CONFIG = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<GlobalConfig>\n"
                           "    <!-- written by the installer -->\n"
                           "    <TOOLKIT_DIR>notset</TOOLKIT_DIR>\n"
                           "    <TOOLKIT_CONFIG_DIR>notset</TOOLKIT_CONFIG_DIR>\n"
                           "    <TOOLKIT_FLASH_DIR kind=\"flm\">notset</TOOLKIT_FLASH_DIR>\n"
                           "    <Other>keep</Other>\n"
                           "</GlobalConfig>\n";

const std::string USAGE = "cfgstamp\n"
                          "usage:\n"
                          "    -g:file  target xml file EG: -g c:\\global.xml\n"
                          "    -k:path  tools kit dir   EG: -k c:\\mypath\n"
                          "    -c:path  config dir      EG: -c c:\\mypath\n"
                          "    -f:path  flash dir       EG: -f c:\\mypath\n";

using tooltest::Outcome;

Outcome run(std::vector<std::string> args) {
    return tooltest::run_tool(run_cfgstamp, std::move(args));
}

// The document as TinyXML writes it, to compare content regardless of layout.
std::string canonical(const std::string& xml) {
    // Parsing and printing both sides the same way removes differences in indentation, while
    // elements, attributes, comments and text still have to match.
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    return printer.CStr();
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would be found at each position and
// the loop would not end.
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
    // A missing root or element gives a null pointer here; the check below reports it and the
    // function still returns "" without touching the pointer. An element that is present but empty
    // returns "" with no failure.
    const tinyxml2::XMLElement* e = root ? root->FirstChildElement(name) : nullptr;
    EXPECT_NE(e, nullptr) << name;
    return e && e->GetText() ? e->GetText() : "";
}

class Cfgstamp : public ::testing::Test {
  protected:
    TempDir dir_{"cfgstamp_test"};
    // Built from dir_, so it has to stay declared after it.
    std::string file_ = dir_.file("TarvexConfig.xml");
};

TEST_F(Cfgstamp, StampsTheThreeDirectoriesAndNothingElse) {
    tooltest::write_file(file_, CONFIG);
    Outcome r =
        run({"-g", file_, "-k", "C:\\Kit", "-c", "C:\\Kit\\config", "-f", "C:\\Kit\\flash"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    std::string expected = CONFIG;
    // Each call changes the first "notset" still left, so the three lines must follow the order of
    // the elements in CONFIG. The 6 is the length of "notset".
    expected.replace(expected.find("notset"), 6, "C:\\Kit");
    expected.replace(expected.find("notset"), 6, "C:\\Kit\\config");
    expected.replace(expected.find("notset"), 6, "C:\\Kit\\flash");
    EXPECT_EQ(canonical(tooltest::read_file(file_)), canonical(expected));
}

TEST_F(Cfgstamp, LongOptionsLaterValuesAndUnknownOptions) {
    tooltest::write_file(file_, CONFIG);
    // Mixes "--name=value" with "--name value". The kit is given twice and the later "/kit" wins
    // over "first"; the unknown option changes neither the status nor the values stamped.
    Outcome r = run({"--kit=first", "--bogus", "--global", file_, "--kit", "/kit", "--config=/cfg",
                     "--flash", "/flash"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir_text(file_, "TOOLKIT_DIR"), "/kit");
    EXPECT_EQ(dir_text(file_, "TOOLKIT_CONFIG_DIR"), "/cfg");
    EXPECT_EQ(dir_text(file_, "TOOLKIT_FLASH_DIR"), "/flash");
}

TEST_F(Cfgstamp, MissingOptionWritesEmptyTextWhichALaterRunFillsAgain) {
    tooltest::write_file(file_, CONFIG);
    // Without -k the element does not keep "notset" but is emptied. The second run then has no old
    // text to replace and must still put "K" in the right place.
    run({"-g", file_, "-c", "C", "-f", "F"});
    EXPECT_EQ(dir_text(file_, "TOOLKIT_DIR"), "");
    EXPECT_EQ(dir_text(file_, "TOOLKIT_CONFIG_DIR"), "C");
    run({"-g", file_, "-k", "K", "-c", "C", "-f", "F"});
    EXPECT_EQ(dir_text(file_, "TOOLKIT_DIR"), "K");
    // The closing tag in each pattern picks out one element. The whole document is compared, so
    // the attribute and the comment must have survived two runs.
    EXPECT_EQ(canonical(tooltest::read_file(file_)),
              canonical(replace_all(
                  replace_all(replace_all(CONFIG, ">notset</TOOLKIT_DIR", ">K</TOOLKIT_DIR"),
                              ">notset</TOOLKIT_CONFIG", ">C</TOOLKIT_CONFIG"),
                  ">notset</TOOLKIT_FLASH", ">F</TOOLKIT_FLASH")));
}

TEST_F(Cfgstamp, SpecialCharactersAreEscapedAndReadBackUnchanged) {
    tooltest::write_file(file_, CONFIG);
    const std::string kit = "C:\\R&D <tools> \"x\" 'y'";
    run({"-g", file_, "-k", kit, "-c", "a&b", "-f", "f"});
    std::string saved = tooltest::read_file(file_);
    // The raw file is checked for the escaped form as well, since reading back alone would not
    // show how the text was stored. Quotes are left out of this check, so either way of writing
    // them passes.
    EXPECT_NE(saved.find("R&amp;D &lt;tools&gt;"), std::string::npos) << saved;
    EXPECT_EQ(dir_text(file_, "TOOLKIT_DIR"), kit);
    EXPECT_EQ(dir_text(file_, "TOOLKIT_CONFIG_DIR"), "a&b");
}

TEST_F(Cfgstamp, HelpPrintsUsageAndStillStamps) {
    tooltest::write_file(file_, CONFIG);
    Outcome r = run({"-h", "-g", file_, "-k", "K", "-c", "C", "-f", "F"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, USAGE);
    EXPECT_EQ(dir_text(file_, "TOOLKIT_DIR"), "K");
    // Help works with no target file named.
    EXPECT_EQ(run({"--help"}).out, USAGE);
}

// In each case the tool reports success and prints nothing, so the unchanged bytes are the only
// sign that it did no stamping. The second case shows that GlobalConfig is not searched for below
// the root.
TEST_F(Cfgstamp, FilesThatCannotBeStampedAreLeftAlone) {
    const struct {
        const char* what;
        std::string xml;
    } cases[] = {
        {"no GlobalConfig", "<Other><TOOLKIT_DIR>notset</TOOLKIT_DIR></Other>\n"},
        {"GlobalConfig not at the root",
         "<Root><GlobalConfig><TOOLKIT_DIR>notset</TOOLKIT_DIR></GlobalConfig></Root>\n"},
        {"not well formed", "<GlobalConfig><TOOLKIT_DIR>notset</GlobalConfig>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tooltest::write_file(file_, c.xml);
        Outcome r = run({"-g", file_, "-k", "K", "-c", "C", "-f", "F"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(tooltest::read_file(file_), c.xml);
    }

    std::string missing = dir_.file("missing.xml");
    EXPECT_EQ(run({"-g", missing, "-k", "K"}).status, 0);
    // A missing target is not created.
    EXPECT_FALSE(std::filesystem::exists(missing));
    // No target file given at all is no error either.
    EXPECT_EQ(run({"-k", "K"}).status, 0);
}

#if !defined(_WIN32)
// A save stopped part way (a size limit here, a full disk in life) leaves the
// configuration whole; the tool stays silent but its status says so.
TEST_F(Cfgstamp, SaveStoppedPartWayLeavesTheConfigurationWhole) {
    tooltest::write_file(file_, CONFIG);
    const std::string long_dir(4000, 'k');
    // The limit lets a file of the original size through but not one with the 4000 characters of
    // long_dir.
    const int status = run_with_file_size_limit(CONFIG.size() + 100, [&] {
        const Outcome r = run({"-g", file_, "-k", long_dir});
        // The callback hands back a single number, so unexpected output is turned into 100, which
        // differs from both the 0 and the 1 the tool is expected to give.
        return r.out.empty() ? r.status : 100;
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(tooltest::read_file(file_), CONFIG);
    // One entry in the directory means that no partly written file was left beside the
    // configuration.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              1);
    // The same command succeeds without the limit, so the failure above came from the limit and
    // not from the long value.
    EXPECT_EQ(run({"-g", file_, "-k", long_dir}).status, 0);
    EXPECT_EQ(dir_text(file_, "TOOLKIT_DIR"), long_dir);
}
#endif

TEST_F(Cfgstamp, OddElementsAreNotDamaged) {
    // A missing element is skipped; a comment before the text stays; an
    // element with only a child element gets the text in front of it.
    tooltest::write_file(file_, "<GlobalConfig>\n"
                                "  <TOOLKIT_DIR><!-- kit -->notset</TOOLKIT_DIR>\n"
                                "  <TOOLKIT_FLASH_DIR><sub/></TOOLKIT_FLASH_DIR>\n"
                                "</GlobalConfig>\n");
    // A value is given for TOOLKIT_CONFIG_DIR although the file lacks that element; the tool must
    // not add it.
    run({"-g", file_, "-k", "K", "-c", "C", "-f", "F"});
    EXPECT_EQ(canonical(tooltest::read_file(file_)),
              canonical("<GlobalConfig>\n"
                        "  <TOOLKIT_DIR><!-- kit -->K</TOOLKIT_DIR>\n"
                        "  <TOOLKIT_FLASH_DIR>F<sub/></TOOLKIT_FLASH_DIR>\n"
                        "</GlobalConfig>\n"));
}

} // namespace
