/*
 * Checks how the device name of a project's chosen target is found in the host's project files. A
 * dependency file beside the host file gives the project and target names, which lead to an XML or
 * a text project file holding the device. The readers are tried one by one on texts built by the
 * helpers, then together through read_project_device. The result is one name shared by the whole
 * process, so the fixture resets it around each test.
 */
#include "probedrv/config/project_reader.h"
#include "probedrv/config/project_reader_testing.h"
#include "project_files.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace probedrv;

namespace {

const std::string blinky_dep =
    "Dependencies for Project 'Blinky', Target 'LM3S811 Board': (DO NOT MODIFY !)\n"
    "F (.\\Startup.s)(0x4A5C1B2E)(--cpu Cortex-M3 -g --apcs=interwork)\n"
    "F (.\\Blinky.c)(0x4A5C1B2E)(-c --cpu Cortex-M3 -D__MICROLIB -g -O0)\n";

// The name stands before the options, and the device sits under TargetOption and
// TargetCommonOption; the cases below show that the reader needs both. The strings go in
// unescaped, so a caller that wants "A & B" has to pass the ampersand as an entity.
std::string target_xml(const std::string& name, const std::string& device) {
    return "    <Target>\n"
           "      <TargetName>" +
           name +
           "</TargetName>\n"
           "      <ToolsetNumber>0x4</ToolsetNumber>\n"
           "      <TargetOption>\n"
           "        <TargetCommonOption>\n"
           "          <Device>" +
           device +
           "</Device>\n"
           "          <Vendor>Texas Instruments</Vendor>\n"
           "        </TargetCommonOption>\n"
           "      </TargetOption>\n"
           "    </Target>\n";
}

std::string project_xml(const std::string& targets) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
           "<Project xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
           "  <SchemaVersion>1.1</SchemaVersion>\n"
           "  <Header>### uVision Project, (C) Keil Software</Header>\n"
           "  <Targets>\n" +
           targets +
           "  </Targets>\n"
           "</Project>\n";
}

// Two targets with different devices, the wanted one second, so a reader that takes the first
// device it meets gives LM3S8962 and fails.
const std::string blinky_uvproj =
    project_xml(target_xml("Simulator", "LM3S8962") + target_xml("LM3S811 Board", "LM3S811"));

// The Device line follows the Target line it belongs to. The order matters, as the text reader
// passes over a device that comes before the target.
std::string uv2_text(const std::string& target, const std::string& device) {
    return "### uVision2 Project, (C) Keil Software\n"
           "### Do not modify !\n"
           "\n"
           "Target (" +
           target +
           "), 0x0004 // Tools: 'ARM-ADS'\n"
           "Group (Startup)\n"
           "File 1,2,<.\\Startup.s><Startup.s>\n"
           "\n"
           "Options 1,0,0  // Target '" +
           target +
           "'\n"
           " Device (" +
           device +
           ")\n"
           " Vendor (Luminary Micro)\n";
}

class ProjectReader : public ::testing::Test {
  protected:
    void SetUp() override { reset_project_device(); }
    void TearDown() override { reset_project_device(); }

    // Gives the project device name a value through the text reader.
    void preset_device(const char* name) {
        // Uses read_uv2 itself, so the cases built on this helper depend on that reader too. A
        // failed ASSERT leaves this helper but not the test that called it.
        std::string p = dir.write("preset.Uv2", uv2_text("Preset", name));
        read_uv2(p.c_str(), "Preset");
        ASSERT_STREQ(project_device_name(), name);
    }

    TempDir dir{"project"};
};

TEST_F(ProjectReader, DeviceNameIsEmptyAtLoad) {
    EXPECT_STREQ(project_device_name(), "");
}

TEST_F(ProjectReader, DependencyFileFirstLine) {
    struct Case {
        const char* what;
        std::string content;
        int result;
        const char* project;
        const char* target;
    };
    // A name of 63 characters is the longest taken; 64 are refused. The table keeps pointers into
    // long63, so the string has to outlive the table.
    const std::string long63(63, 'p');
    const std::string long64(64, 'p');
    // The names are the first two quoted parts before the first colon or line end, which also
    // closes an open quote: Project 'Blinky gives Blinky and an empty target. Missing names still
    // return 1. Text that is too long returns 0, with 7 + 504 = 511 characters before the colon
    // still taken. Nothing is stored unless both names fit, so a good project name beside a long
    // target stays "old".
    const Case cases[] = {
        {"blinky", blinky_dep, 1, "Blinky", "LM3S811 Board"},
        {"no quotes", "Dependencies for Project\n'A' 'B'\n", 1, "", ""},
        {"one quote", "Project 'Blinky\n", 1, "Blinky", ""},
        {"three quotes", "'Blinky' 'LM3S811\n", 1, "Blinky", "LM3S811"},
        {"quotes after the colon", "Project: 'Blinky', Target 'T'\n", 1, "", ""},
        {"crlf without colon", "'Blinky' 'Board'\r\nnext: 'x'\r\n", 1, "Blinky", "Board"},
        {"no line end", "'Blinky', 'Board'", 1, "Blinky", "Board"},
        {"empty file", "", 1, "", ""},
        {"63 characters", "'" + long63 + "' '" + long63 + "':", 1, long63.c_str(), long63.c_str()},
        {"project name of 64", "'" + long64 + "' 'T':", 0, "old", "old"},
        {"target name of 64", "'P' '" + long64 + "':", 0, "old", "old"},
        {"first part of 511", "'P' 'T'" + std::string(504, ' ') + ":", 1, "P", "T"},
        {"first part past 511", "'P' 'T'" + std::string(600, ' '), 0, "old", "old"},
    };
    for (const Case& c : cases) {
        std::string p = dir.write("case.dep", c.content);
        // Set anew for each case: "old" shows that a failed read wrote nothing, where an empty
        // string means that it succeeded without finding a name.
        char project[PROJECT_NAME_SIZE] = "old";
        char target[PROJECT_NAME_SIZE] = "old";
        EXPECT_EQ(read_dependency_file(p.c_str(), project, target), c.result) << c.what;
        EXPECT_STREQ(project, c.project) << c.what;
        EXPECT_STREQ(target, c.target) << c.what;
    }
}

TEST_F(ProjectReader, MissingDependencyFileFails) {
    char project[PROJECT_NAME_SIZE] = "old";
    char target[PROJECT_NAME_SIZE] = "old";
    // A missing file returns 0, unlike an empty one, which returns 1 with two empty names.
    EXPECT_EQ(read_dependency_file(dir.file("none.dep").c_str(), project, target), 0);
    EXPECT_STREQ(project, "old");
    EXPECT_STREQ(target, "old");
}

TEST_F(ProjectReader, XmlProjectFile) {
    struct Case {
        const char* what;
        std::string content;
        const char* target;
        const char* device; // "PREVIOUS": unchanged
    };
    // The added zero character becomes a 16-bit zero in UTF-16. The text counts as ended there,
    // just after "<Pro" of the root element, so no complete XML is left.
    const std::string utf16_cut =
        as_utf16(blinky_uvproj.substr(0, 60) + std::string(1, '\0') + blinky_uvproj.substr(60));
    // Target names are compared exactly, case included, and the first target of that name decides:
    // in "no device" a second T with LM3S811 is not tried. An empty Device element clears the
    // name, while a missing one leaves it. 49 characters fit; 50 are refused, not cut. The UTF-16
    // texts still declare UTF-8 in their first line and are read all the same.
    const Case cases[] = {
        {"second target", blinky_uvproj, "LM3S811 Board", "LM3S811"},
        {"first target", blinky_uvproj, "Simulator", "LM3S8962"},
        {"utf-16", as_utf16(blinky_uvproj), "LM3S811 Board", "LM3S811"},
        {"crlf", with_crlf(blinky_uvproj), "LM3S811 Board", "LM3S811"},
        {"utf-16 with crlf", as_utf16(with_crlf(blinky_uvproj)), "LM3S811 Board", "LM3S811"},
        {"no such target", blinky_uvproj, "Board", "PREVIOUS"},
        {"name differs in case", blinky_uvproj, "lm3s811 board", "PREVIOUS"},
        {"empty target name", blinky_uvproj, "", "PREVIOUS"},
        {"option before name",
         project_xml("<Target><TargetOption><TargetCommonOption><Device>LM3S811</Device>"
                     "</TargetCommonOption></TargetOption><TargetName>T</TargetName></Target>"),
         "T", "PREVIOUS"},
        {"no device",
         project_xml("<Target><TargetName>T</TargetName><TargetOption><TargetCommonOption>"
                     "</TargetCommonOption></TargetOption></Target>" +
                     target_xml("T", "LM3S811")),
         "T", "PREVIOUS"},
        {"no common option",
         project_xml("<Target><TargetName>T</TargetName><TargetOption><Device>LM3S811</Device>"
                     "</TargetOption></Target>"),
         "T", "PREVIOUS"},
        {"empty device", project_xml(target_xml("T", "")), "T", ""},
        {"device of 49", project_xml(target_xml("T", std::string(49, 'D'))), "T",
         "DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD"},
        {"device of 50", project_xml(target_xml("T", std::string(50, 'D'))), "T", "PREVIOUS"},
        {"escaped text", project_xml(target_xml("A &amp; B", "LM3S811")), "A & B", "LM3S811"},
        {"no targets", "<Project><Target><TargetName>T</TargetName></Target></Project>", "T",
         "PREVIOUS"},
        {"malformed", blinky_uvproj.substr(0, blinky_uvproj.size() - 12), "LM3S811 Board",
         "PREVIOUS"},
        {"empty file", "", "LM3S811 Board", "PREVIOUS"},
        {"utf-16 cut short by a zero", utf16_cut, "LM3S811 Board", "PREVIOUS"},
    };
    for (const Case& c : cases) {
        // Needed for each case, since the one before may have changed the name. It also lets an
        // unchanged name be told from one that was cleared.
        preset_device("PREVIOUS");
        std::string p = dir.write("case.uvproj", c.content);
        read_uvproj(p.c_str(), c.target);
        EXPECT_STREQ(project_device_name(), c.device) << c.what;
    }
}

TEST_F(ProjectReader, TextProjectFile) {
    struct Case {
        const char* what;
        std::string content;
        const char* device; // "PREVIOUS": unchanged
    };
    // A Device line counts when it comes after the wanted Target line: with LM3S8962 before it and
    // LM3S811 after it, the result is LM3S811. A value without its closing parenthesis, or of 50
    // characters, is dropped whole.
    const Case cases[] = {
        {"blinky", uv2_text("LM3S811 Board", "LM3S811"), "LM3S811"},
        {"crlf", with_crlf(uv2_text("LM3S811 Board", "LM3S811")), "LM3S811"},
        {"device before the target only", " Device (LM3S8962)\nTarget (LM3S811 Board)\n",
         "PREVIOUS"},
        {"device before and after", " Device (LM3S8962)\n" + uv2_text("LM3S811 Board", "LM3S811"),
         "LM3S811"},
        {"target missing", uv2_text("Simulator", "LM3S811"), "PREVIOUS"},
        {"no closing parenthesis", "Target (LM3S811 Board)\n Device (LM3S811\n", "PREVIOUS"},
        {"device of 50", uv2_text("LM3S811 Board", std::string(50, 'D')), "PREVIOUS"},
        {"empty file", "", "PREVIOUS"},
    };
    for (const Case& c : cases) {
        preset_device("PREVIOUS");
        std::string p = dir.write("case.Uv2", c.content);
        read_uv2(p.c_str(), "LM3S811 Board");
        EXPECT_STREQ(project_device_name(), c.device) << c.what;
    }
}

TEST_F(ProjectReader, BlinkyThroughTheXmlProject) {
    dir.write("Blinky.dep", blinky_dep);
    std::string host = dir.write("Blinky.uvproj", blinky_uvproj);
    read_project_device(host.c_str());
    EXPECT_STREQ(project_device_name(), "LM3S811");
}

TEST_F(ProjectReader, ProjectNameComesFromTheDependencyFile) {
    // The host file is empty and serves just to find Other.dep beside it. From there on the
    // project name Blinky counts, so Blinky.uvproj is read.
    std::string host = dir.write("Other.uvopt", "");
    dir.write("Other.dep", blinky_dep);
    dir.write("Blinky.uvproj", blinky_uvproj);
    read_project_device(host.c_str());
    EXPECT_STREQ(project_device_name(), "LM3S811");
}

TEST_F(ProjectReader, TextProjectWhenNoXmlProject) {
    dir.write("Blinky.dep", blinky_dep);
    std::string host = dir.write("Blinky.Uv2", uv2_text("LM3S811 Board", "LM3S811"));
    read_project_device(host.c_str());
    EXPECT_STREQ(project_device_name(), "LM3S811");
}

TEST_F(ProjectReader, OnlyTheXmlProjectIsReadWhenBothExist) {
    preset_device("PREVIOUS");
    dir.write("Blinky.dep", blinky_dep);
    // This XML project lacks the target, while the text project has it. The name stays PREVIOUS,
    // so an XML file that exists ends the search even when it yields nothing.
    std::string host = dir.write("Blinky.uvproj", project_xml(target_xml("Simulator", "X")));
    dir.write("Blinky.Uv2", uv2_text("LM3S811 Board", "LM3S811"));
    read_project_device(host.c_str());
    EXPECT_STREQ(project_device_name(), "PREVIOUS");
}

TEST_F(ProjectReader, MissingFilesLeaveTheName) {
    preset_device("PREVIOUS");
    // No dependency file.
    std::string host = dir.write("Blinky.uvproj", blinky_uvproj);
    read_project_device(host.c_str());
    EXPECT_STREQ(project_device_name(), "PREVIOUS");
    // A dependency file naming a project without files.
    dir.write("Lone.dep", "Dependencies for Project 'Gone', Target 'LM3S811 Board':\n");
    // Blinky.uvproj still lies in the folder and holds this target, but the project is called
    // Gone, so it must not be read.
    read_project_device(dir.file("Lone.uvproj").c_str());
    EXPECT_STREQ(project_device_name(), "PREVIOUS");
    // No extension to replace.
    dir.write("Blinky", "");
    read_project_device(dir.file("Blinky").c_str());
    EXPECT_STREQ(project_device_name(), "PREVIOUS");
    read_project_device(nullptr);
    EXPECT_STREQ(project_device_name(), "PREVIOUS");
}

TEST_F(ProjectReader, SecondCallReplacesTheNameWhole) {
    TempDir first("project"), second("project");
    first.write("Blinky.dep", blinky_dep);
    std::string a =
        first.write("Blinky.uvproj", project_xml(target_xml("LM3S811 Board", "LM3S8962")));
    second.write("Blinky.dep", blinky_dep);
    std::string b = second.write("Blinky.uvproj", blinky_uvproj);
    // The longer name goes first: LM3S811 written over LM3S8962 without its terminator would leave
    // LM3S8112. The comparison of 8 bytes at the end includes that terminator.
    read_project_device(a.c_str());
    EXPECT_STREQ(project_device_name(), "LM3S8962");
    read_project_device(b.c_str());
    EXPECT_STREQ(project_device_name(), "LM3S811");
    EXPECT_EQ(std::memcmp(project_device_name(), "LM3S811\0", 8), 0);
}

} // namespace
