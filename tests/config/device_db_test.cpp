/*
 * Checks how the global configuration and the device files are found, read and released.
 * GlobalConfigTest cases write the configuration and load it themselves; DeviceFileTest loads it
 * in SetUp, because the device search and the $...$ placeholders take their folders from it. A
 * case writes small XML files into the toolkit tree, calls load_device_desc and reads the single
 * shared description through loaded_device(). A failed load keeps an error recorded earlier, so
 * loops that check device errors call reset_errors for each case.
 */
#include "config_fixture.h"
#include "probedrv/config/device_db.h"

#include <string>
#include <vector>

using namespace probedrv;

using namespace config_fixture;

namespace {

// Leaves the configuration unloaded, so each test can rewrite the file before its first load.
class GlobalConfigTest : public ToolkitTest {};

TEST_F(GlobalConfigTest, ReadsTheThreeDirectories) {
    ASSERT_EQ(load_global_config(), 1);
    EXPECT_EQ(std::string(toolkit().TOOLKIT_DIR), (root / "tk").string());
    EXPECT_EQ(std::string(toolkit().TOOLKIT_CONFIG_DIR), config.string());
    EXPECT_EQ(std::string(toolkit().TOOLKIT_FLASH_DIR), flash.string());
}

TEST_F(GlobalConfigTest, FailuresStopAtTheFirstBadDirectory) {
    // As many characters as TOOLKIT_PATH_SIZE leave no room for the terminating null.
    const std::string long_dir(TOOLKIT_PATH_SIZE, 'd');
    struct bad_case {
        const char* what;
        std::string xml;
        const char* toolkit_dir; // what the directories hold afterwards
        const char* config_dir;
    };
    // The directories are read in the order toolkit, configuration, flash, and what they hold
    // afterwards shows where the load stopped. With t, notset, f the first two are stored and the
    // load fails at the second. A missing directory or one too long is not stored, so its field
    // stays empty.
    const bad_case cases[] = {
        {"toolkit notset", global_config_xml("notset", "c", "f"), "notset", ""},
        {"config notset", global_config_xml("t", "notset", "f"), "t", "notset"},
        {"flash notset", global_config_xml("t", "c", "notset"), "t", "c"},
        {"config missing",
         "<GlobalConfig><TOOLKIT_DIR>t</TOOLKIT_DIR><TOOLKIT_FLASH_DIR>f</TOOLKIT_FLASH_DIR>"
         "</GlobalConfig>",
         "t", ""},
        {"no root", "<Other><TOOLKIT_DIR>t</TOOLKIT_DIR></Other>", "", ""},
        {"directory too long", global_config_xml("t", long_dir, "f"), "t", ""},
        {"not XML", "<GlobalConfig><TOOLKIT_DIR>", "", ""},
    };
    for (const bad_case& c : cases) {
        // Clears the directories, so a value left by the case before cannot pass for this one's.
        reset_global_config();
        write_config(c.xml);
        EXPECT_EQ(load_global_config(), 0) << c.what;
        EXPECT_STREQ(toolkit().TOOLKIT_DIR, c.toolkit_dir) << c.what;
        EXPECT_STREQ(toolkit().TOOLKIT_CONFIG_DIR, c.config_dir) << c.what;
    }
    // A file gone or broken since the last good load leaves nothing of it.
    const std::string unreadable[] = {"", "<GlobalConfig><TOOLKIT_DIR>"};
    for (const std::string& xml : unreadable) {
        // A good load comes first, so there are three values for the failing load to clear.
        write_config(global_config_xml("t", "c", "f"));
        ASSERT_EQ(load_global_config(), 1);
        std::error_code ec;
        // An empty text means that the file is deleted; the other text breaks off before its
        // closing tags.
        if (xml.empty())
            fs::remove(driver / "Tarvex" / "TarvexConfig.xml", ec);
        else
            write_config(xml);
        EXPECT_EQ(load_global_config(), 0);
        EXPECT_STREQ(toolkit().TOOLKIT_DIR, "");
        EXPECT_STREQ(toolkit().TOOLKIT_CONFIG_DIR, "");
        EXPECT_STREQ(toolkit().TOOLKIT_FLASH_DIR, "");
    }
}

TEST_F(GlobalConfigTest, EmptyElementYieldsAnEmptyDirectory) {
    write_config("<GlobalConfig><TOOLKIT_DIR>t</TOOLKIT_DIR><TOOLKIT_CONFIG_DIR/>"
                 "<TOOLKIT_FLASH_DIR>f</TOOLKIT_FLASH_DIR></GlobalConfig>");
    // An element that is there but empty is accepted as an empty directory, whereas a missing
    // element fails the load.
    EXPECT_EQ(load_global_config(), 1);
    EXPECT_STREQ(toolkit().TOOLKIT_CONFIG_DIR, "");
    EXPECT_STREQ(toolkit().TOOLKIT_FLASH_DIR, "f");
}

TEST_F(GlobalConfigTest, NotsetToolkitLeavesErrorTenThroughALaterDeviceLoad) {
    write_config(global_config_xml("notset", config.string(), flash.string()));
    init_settings();
    EXPECT_EQ(last_error(), ERR_GLOBAL_CONFIG);
    // The load stopped at the toolkit directory and never stored the next one, so the device
    // search below has no folder to work from.
    EXPECT_STREQ(toolkit().TOOLKIT_CONFIG_DIR, "");
    EXPECT_EQ(select_device("LM3S811"), 0);
    // The configuration error came first and stays, so it is reported instead of one from the
    // device load.
    EXPECT_EQ(last_error(), ERR_GLOBAL_CONFIG);
    EXPECT_EQ(current_device(), nullptr);
}

// Loads the global configuration for each test, so the cases deal with device and debug setting
// files alone.
class DeviceFileTest : public ToolkitTest {
  protected:
    void SetUp() override {
        // The base must run first: it writes the configuration file and tells the driver where to
        // look for it.
        ToolkitTest::SetUp();
        ASSERT_EQ(load_global_config(), 1);
    }
};

TEST_F(DeviceFileTest, LoadsNestedFileWhateverTheCaseOfTheName) {
    char dir[DEVICE_DIR_SIZE];
    ASSERT_EQ(find_device_file("lm3s811", dir), 1);
    // `dir` receives the folder with a separator at its end and without the file name.
    EXPECT_EQ(std::string(dir), (config / "devices" / "TI" / "Stellaris").string() + sep());

    ASSERT_EQ(load_device_desc("lm3s811"), 1);
    const device_desc& d = *loaded_device();
    // The name is the one written in the file, not the spelling used in the request.
    EXPECT_STREQ(d.name, "LM3S811");
    EXPECT_STREQ(d.vendor, "Texas Instruments");
    EXPECT_STREQ(d.family, "Stellaris");
    ASSERT_EQ(d.flash_block_count, 1u);
    EXPECT_EQ(d.flash_blocks[0].start, 0u);
    EXPECT_EQ(d.flash_blocks[0].size, 0x10000u);
    EXPECT_EQ(d.flash_blocks[0].attributes, MEM_READ | MEM_EXEC);
    EXPECT_STREQ(d.flash_blocks[0].name, "IROM");
    ASSERT_EQ(d.ram_block_count, 1u);
    EXPECT_EQ(d.ram_blocks[0].attributes, MEM_READ | MEM_WRITE | MEM_EXEC);
    // The extra block does not come from the device file but from the MemMap of its debug setting
    // file.
    ASSERT_EQ(d.extra_block_count, 1u);
    EXPECT_EQ(d.extra_blocks[0].start, 0x40000000u);
    ASSERT_EQ(d.loader_count, 1u);
    // The placeholder in the loader path has been replaced by the flash folder of the global
    // configuration.
    EXPECT_EQ(std::string(d.loader_paths[0]), (flash / "LM3S_64.FLM").string());

    const debug_desc& g = *d.debug;
    EXPECT_STREQ(g.arch_name, "Cortex-M3");
    EXPECT_EQ(g.swd->support, 1u);
    ASSERT_EQ(g.swd->expected_id_count, 1);
    EXPECT_EQ(g.swd->expected_ids[0], 0x1BA01477u);
    EXPECT_EQ(g.jtag->support, 0u);
    // The file lists one TAP, but TAPs are not kept when JTAG support is false.
    EXPECT_EQ(g.jtag->tap_count, 0u);
    EXPECT_EQ(g.default_reset_type, RESET_SYSTEM);
    // Each flag is 0 or 1, so a sum of 3 means that all three are set.
    EXPECT_EQ(g.hw_reset_supported + g.sys_reset_supported + g.vect_reset_supported, 3u);
    EXPECT_EQ(g.reset_clock_hz, 16000000u);

    free_device_desc();
    // The description can still be read after it is freed: its pointers are null and its counts
    // zero, so nothing is left pointing at released memory.
    const device_desc& z = *loaded_device();
    EXPECT_EQ(z.name, nullptr);
    EXPECT_EQ(z.debug, nullptr);
    EXPECT_EQ(z.flash_block_count + z.ram_block_count + z.extra_block_count + z.loader_count, 0u);
    EXPECT_EQ(z.flash_blocks, nullptr);
    EXPECT_EQ(z.loader_paths, nullptr);
}

// A link to a folder made with std::filesystem; false where none can be made
// (wine has no symbolic links) or the link does not lead to a folder.
bool make_folder_link(const fs::path& target, const fs::path& link) {
    // The overloads with an error code make a platform without links return false here where the
    // others would throw.
    std::error_code ec;
    fs::create_directories(link.parent_path(), ec);
    // A relative target such as ".." is resolved from the folder that holds the link, not from the
    // working directory.
    fs::create_directory_symlink(target, link, ec);
    return !ec && fs::is_directory(link, ec);
}

// Every case links back often enough that a walk following each link to
// the depth bound would list billions of folders.
TEST_F(DeviceFileTest, FoldersLinkingBackAreSearchedOnce) {
    struct link {
        const char* at; // beneath devices
        const char* target;
    };
    struct loop_case {
        const char* what;
        std::vector<link> links;
    };
    // In the first case each return to the parent offers the same four links again, so the paths
    // grow to 4, 16, 64 and so on with every round. The other cases do the same at the device's
    // own folder and from two levels down.
    const loop_case cases[] = {
        {"folders linking to their parent",
         {{"a/up", ".."}, {"b/up", ".."}, {"c/up", ".."}, {"d/up", ".."}}},
        {"the device's folder linking to itself",
         {{"TI/Stellaris/again", "."}, {"TI/Stellaris/more", "."}, {"TI/Stellaris/yet", "."}}},
        {"links back from two levels down",
         {{"TI/top", ".."},
          {"TI/Stellaris/top", "../.."},
          {"TI/Stellaris/mid", ".."},
          {"TI/Stellaris/here", "."}}},
    };
    const fs::path devices = config / "devices";
    const fs::path device_file = devices / "TI" / "Stellaris" / "LM3S811.xml";
    // Keeps the device's text, because remove_all below deletes its file along with the folders.
    const std::string device_text = read_file(device_file);
    for (const loop_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Also takes away the links of the case before; remove_all deletes a link itself and does
        // not follow it.
        fs::remove_all(devices);
        write_file(device_file, device_text);
        for (const link& l : c.links)
            if (!make_folder_link(l.target, devices / fs::path(l.at)))
                GTEST_SKIP() << "folder links cannot be made here";

        char dir[DEVICE_DIR_SIZE];
        ASSERT_EQ(find_device_file("LM3S811", dir), 1);
        EXPECT_EQ(std::string(dir), (devices / "TI" / "Stellaris").string() + sep());
        // The case before ended with a recorded error, which would otherwise still stand.
        reset_errors();
        EXPECT_EQ(load_device_desc("LM3S811"), 1);
        // A name that does not exist makes the search go through every folder; a hit could end it
        // before it met a loop.
        EXPECT_EQ(find_device_file("NOSUCHDEVICE", dir), 0);
        EXPECT_EQ(load_device_desc("NOSUCHDEVICE"), 0);
        EXPECT_EQ(last_error(), ERR_DEVICE_FILE_NOT_FOUND);
    }
}

TEST_F(DeviceFileTest, DeviceReachedOnlyThroughALinkedFolderIsFound) {
    // The folder lies outside devices, so the device can be reached through a link alone.
    const fs::path shared = root / "shared";
    write_file(shared / "Vendor" / "LINKED.xml", device_xml("LINKED", debug_path("cm3.xml"), ""));
    // The second link leads to a folder already searched, which is no loop.
    if (!make_folder_link(shared, config / "devices" / "linked") ||
        !make_folder_link(shared, config / "devices" / "same"))
        GTEST_SKIP() << "folder links cannot be made here";

    char dir[DEVICE_DIR_SIZE];
    ASSERT_EQ(find_device_file("linked", dir), 1);
    const std::string found = dir;
    // Folder entries come in no fixed order, so either link may be followed first and both results
    // are right.
    EXPECT_TRUE(found == (config / "devices" / "linked" / "Vendor").string() + sep() ||
                found == (config / "devices" / "same" / "Vendor").string() + sep())
        << found;
    ASSERT_EQ(load_device_desc("LINKED"), 1);
    EXPECT_STREQ(loaded_device()->name, "LINKED");
    // A device in an ordinary folder is still found with the links beside it.
    EXPECT_EQ(find_device_file("LM3S811", dir), 1);
}

TEST_F(DeviceFileTest, NameLengthLimit) {
    // 27 characters are the most a device name may have. Files exist for both names, so the
    // refusal of the second is due to its length and not to a missing file.
    const std::string longest(27, 'A');
    const std::string too_long(28, 'B');
    write_device("x", longest, device_xml(longest, debug_path("cm3.xml"), ""));
    write_device("x", too_long, device_xml(too_long, debug_path("cm3.xml"), ""));
    EXPECT_EQ(load_device_desc(longest.c_str()), 1);
    EXPECT_EQ(load_device_desc(too_long.c_str()), 0);
    EXPECT_EQ(last_error(), ERR_DEVICE_FILE_NOT_FOUND);
}

TEST_F(DeviceFileTest, DotFoldersAreSkipped) {
    // The file itself is complete, so the leading dot of its folder is what keeps it from being
    // found.
    write_device(".hidden", "HIDDEN1", device_xml("HIDDEN1", debug_path("cm3.xml"), ""));
    EXPECT_EQ(load_device_desc("HIDDEN1"), 0);
    EXPECT_EQ(last_error(), ERR_DEVICE_FILE_NOT_FOUND);
}

TEST_F(DeviceFileTest, MissingDevicesFolderKeepsTheFolderInDir) {
    fs::remove_all(config / "devices");
    char dir[DEVICE_DIR_SIZE];
    EXPECT_EQ(find_device_file("LM3S811", dir), 0);
    // Even on failure `dir` is filled in, with the folder where the search begins, although that
    // folder is gone.
    EXPECT_EQ(std::string(dir), (config / "devices").string() + sep());
}

TEST_F(DeviceFileTest, OptionalPartsMayBeMissing) {
    // Holds just an Arch element, and the device below just a DebugSetting, so the checks show
    // what each absent part reads as.
    write_file(config / "debug" / "bare.xml",
               "<Debugger><Debug><Arch>Cortex-M3</Arch></Debug></Debugger>");
    write_device("x", "BARE",
                 "<Device><DebugSetting>" + debug_path("bare.xml") + "</DebugSetting></Device>");
    ASSERT_EQ(load_device_desc("BARE"), 1);
    const device_desc& d = *loaded_device();
    // An absent text is a null pointer, not an empty string.
    EXPECT_EQ(d.name, nullptr);
    EXPECT_EQ(d.flash_block_count + d.ram_block_count + d.extra_block_count + d.loader_count, 0u);
    EXPECT_EQ(d.flash_blocks, nullptr);
    EXPECT_EQ(d.loader_paths, nullptr);
    // The JTAG and SWD parts can be read even when the file has neither element; their support is
    // then 0.
    EXPECT_EQ(d.debug->jtag->support, 0u);
    EXPECT_EQ(d.debug->swd->support, 0u);
    EXPECT_EQ(d.debug->default_reset_type, 0u);
    EXPECT_EQ(d.debug->reset_clock_hz, 0u);
}

TEST_F(DeviceFileTest, LoadErrors) {
    write_file(config / "debug" / "nodebug.xml", "<Debugger><Other/></Debugger>");
    write_device("x", "NOTXML", "<Device><Name>oops</Device>");
    write_device("x", "NOROOT", "<Chip><Name>x</Name></Chip>");
    write_device("x", "NOSETTING", "<Device><Name>x</Name></Device>");
    write_device("x", "BADSETTING", device_xml("x", debug_path("missing.xml"), ""));
    write_device("x", "NODEBUG", device_xml("x", debug_path("nodebug.xml"), ""));
    struct error_case {
        const char* name;
        int32_t code;
    };
    // A file that is not well-formed reports the same code as one that does not exist, while a
    // well-formed one with another root gives ERR_DEVICE_FILE_BAD. The three with a debug setting
    // that is absent, cannot be found or lacks a Debug element give ERR_DEBUG_SETTING.
    const error_case cases[] = {
        {"NOSUCHDEVICE", ERR_DEVICE_FILE_NOT_FOUND},
        {"NOTXML", ERR_DEVICE_FILE_NOT_FOUND},
        {"NOROOT", ERR_DEVICE_FILE_BAD},
        {"NOSETTING", ERR_DEBUG_SETTING},
        {"BADSETTING", ERR_DEBUG_SETTING},
        {"NODEBUG", ERR_DEBUG_SETTING},
        {nullptr, ERR_BAD_DEVICE_NAME},
    };
    for (const error_case& c : cases) {
        // A null C string must not be written to a stream, so the null case gets a printable
        // label.
        const char* label = c.name ? c.name : "(null)";
        reset_errors();
        EXPECT_EQ(load_device_desc(c.name), 0) << label;
        EXPECT_EQ(last_error(), c.code) << label;
        // A failed load leaves no part of a description behind.
        EXPECT_EQ(loaded_device()->debug, nullptr) << label;
        // The first error stays.
        EXPECT_EQ(load_device_desc("NOROOT"), 0) << label;
        // NOROOT by itself gives ERR_DEVICE_FILE_BAD, so an unchanged code shows that the second
        // failure did not overwrite the first.
        EXPECT_EQ(last_error(), c.code) << label;
    }
}

TEST_F(DeviceFileTest, OverlongLoaderPathIsRefused) {
    // The name alone has LOADER_PATH_MAX characters, and the flash folder put in front of it makes
    // the path longer still.
    const std::string long_name(LOADER_PATH_MAX, 'a');
    write_device(
        "x", "LOADERS",
        device_xml("x", debug_path("cm3.xml"),
                   "<loader>$TOOLKIT_FLASH_DIR$/" + long_name + "</loader><loader>b.FLM</loader>"));
    ASSERT_EQ(load_device_desc("LOADERS"), 1);
    // The overlong path is left out without failing the load, and the next one takes index 0. It
    // has no placeholder and is kept as written.
    ASSERT_EQ(loaded_device()->loader_count, 1u);
    EXPECT_STREQ(loaded_device()->loader_paths[0], "b.FLM");
}

TEST_F(DeviceFileTest, ListsRunOverEverySiblingWhateverItsName) {
    write_device("x", "LISTS",
                 "<Device><DebugSetting>" + debug_path("cm3.xml") +
                     "</DebugSetting><Flash><!-- c --><Other/><Block addr=\"0x100\" size=\"16\" "
                     "read=\"true\" write=\"true\" execute=\"TRUE\"/><Region addr=\"0x200\"/>"
                     "</Flash><FlashLoader><x>no</x><loader>a.FLM</loader><l>b.FLM</l>"
                     "</FlashLoader></Device>");
    ASSERT_EQ(load_device_desc("LISTS"), 1);
    const device_desc& d = *loaded_device();
    // The list starts at the first Block, so the comment and Other before it are passed over. From
    // there each sibling counts, so Region is the second entry.
    ASSERT_EQ(d.flash_block_count, 2u);
    // The execute flag is missing because "TRUE" does not match "true".
    EXPECT_EQ(d.flash_blocks[0].attributes, MEM_READ | MEM_WRITE);
    EXPECT_EQ(d.flash_blocks[0].name, nullptr);
    EXPECT_EQ(d.flash_blocks[1].start, 0x200u);
    // Attributes missing from the element read as 0, so Region becomes a block of size 0 without
    // any access.
    EXPECT_EQ(d.flash_blocks[1].size, 0u);
    EXPECT_EQ(d.flash_blocks[1].attributes, 0u);
    // Loaders follow the same rule: x stands before the first loader and is passed over, while l
    // comes after it and counts.
    ASSERT_EQ(d.loader_count, 2u);
    EXPECT_STREQ(d.loader_paths[0], "a.FLM");
    EXPECT_STREQ(d.loader_paths[1], "b.FLM");
}

// Debug setting files: each case writes the Debug element's body.
struct debug_case {
    const char* what;
    std::string body;
    // Lambdas that capture nothing convert to this plain function pointer.
    void (*check)(const debug_desc&);
};

// The IDs run from 1 to n, so the entry at index i must read i + 1.
std::string ids(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "<ExpectedID>" + std::to_string(i + 1) + "</ExpectedID>";
    return s;
}

TEST_F(DeviceFileTest, DebugSettingCases) {
    const debug_case cases[] = {
        {"JTAG unsupported keeps no TAPs",
         "<JTAG support=\"false\"><TAP irLen=\"4\"/><TAP irLen=\"5\"/></JTAG>",
         [](const debug_desc& g) {
             EXPECT_EQ(g.jtag->support, 0u);
             // Neither of the two TAPs in the text is kept, and no list is allocated for them.
             EXPECT_EQ(g.jtag->tap_count, 0u);
             EXPECT_EQ(g.jtag->taps, nullptr);
         }},
        {"two selected TAPs: the second wins; select=yes does not count",
         "<JTAG support=\"true\"><TAP name=\"a\" irLen=\"4\" irIDCode=\"0xE\" select=\"true\">" +
             ids(2) +
             "</TAP><TAP name=\"b\" irLen=\"5\" select=\"true\"/><Chain irLen=\"6\" "
             "select=\"yes\"/></JTAG>",
         [](const debug_desc& g) {
             // Chain stands after a TAP and is counted as one, whatever its name.
             ASSERT_EQ(g.jtag->tap_count, 3u);
             EXPECT_EQ(g.jtag->selected_tap, 1u);
             // The TAPs form a linked list in document order, and each carries its own index,
             // counted from 0.
             const tap_desc* t = g.jtag->taps;
             EXPECT_STREQ(t->name, "a");
             EXPECT_EQ(t->ir_length, 4u);
             EXPECT_EQ(t->ir_idcode, 0xEu);
             ASSERT_EQ(t->expected_id_count, 2);
             EXPECT_EQ(t->expected_ids[1], 2u);
             ASSERT_NE(t->next, nullptr);
             EXPECT_EQ(t->next->index, 1u);
             EXPECT_EQ(t->next->expected_id_count, 0);
             ASSERT_NE(t->next->next, nullptr);
             EXPECT_EQ(t->next->next->ir_length, 6u);
             EXPECT_EQ(t->next->next->next, nullptr);
         }},
        {"no TAP selected gives 0",
         "<JTAG support=\"true\"><TAP irLen=\"4\"/><TAP irLen=\"4\"/></JTAG>",
         [](const debug_desc& g) {
             EXPECT_EQ(g.jtag->tap_count, 2u);
             // 0 is also the index of the first TAP, so this value does not tell "none selected"
             // from "the first selected".
             EXPECT_EQ(g.jtag->selected_tap, 0u);
         }},
        {"select on a reset kind counts by presence",
         "<Reset><HwReset support=\"true\"/><SoftSysReset support=\"yes\" select=\"false\"/>"
         "<SoftVectReset/></Reset>",
         [](const debug_desc& g) {
             // The value "false" does not matter here: having a select attribute at all makes this
             // kind the default.
             EXPECT_EQ(g.default_reset_type, RESET_SYSTEM);
             EXPECT_EQ(g.hw_reset_supported, 1u);
             // Support, unlike select, goes by value: "yes" is not "true", and for the vector
             // reset the attribute is absent.
             EXPECT_EQ(g.sys_reset_supported, 0u);
             EXPECT_EQ(g.vect_reset_supported, 0u);
         }},
        {"the last selected reset kind wins",
         "<Reset><HwReset select=\"\"/><SoftSysReset select=\"\"/><SoftVectReset "
         "select=\"\"/></Reset>",
         [](const debug_desc& g) { EXPECT_EQ(g.default_reset_type, RESET_VECTOR); }},
        {"ten SWD IDs in document order", "<SWD support=\"true\">" + ids(10) + "</SWD>",
         [](const debug_desc& g) {
             ASSERT_EQ(g.swd->expected_id_count, 10);
             for (uint32_t i = 0; i < 10; ++i)
                 EXPECT_EQ(g.swd->expected_ids[i], i + 1);
         }},
        {"SWD IDs are not read without support", "<SWD support=\"TRUE\">" + ids(3) + "</SWD>",
         [](const debug_desc& g) {
             // The value is matched with its case, so "TRUE" means no support and the three IDs
             // are skipped.
             EXPECT_EQ(g.swd->support, 0u);
             EXPECT_EQ(g.swd->expected_id_count, 0);
         }},
        {"255 IDs fit", "<SWD support=\"true\">" + ids(255) + "</SWD>",
         [](const debug_desc& g) { EXPECT_EQ(g.swd->expected_id_count, 255); }},
        {"an ID without a number reads 0",
         "<SWD support=\"true\"><ExpectedID/><ExpectedID>zz</ExpectedID></SWD>",
         [](const debug_desc& g) {
             // An element that is empty or holds no number still takes an entry, so the count
             // stays in step with the document.
             ASSERT_EQ(g.swd->expected_id_count, 2);
             EXPECT_EQ(g.swd->expected_ids[0], 0u);
             EXPECT_EQ(g.swd->expected_ids[1], 0u);
         }},
        {"clock element without text", "<SystemResetClkFreq/>",
         [](const debug_desc& g) { EXPECT_EQ(g.reset_clock_hz, 0u); }},
        {"arch without text", "<Arch/>",
         [](const debug_desc& g) { EXPECT_EQ(g.arch_name, nullptr); }},
    };
    for (const debug_case& c : cases) {
        // Each case overwrites the same two files, and the load below has to read them afresh.
        write_file(config / "debug" / "case.xml",
                   "<Debugger><Debug>" + c.body + "</Debug></Debugger>");
        write_device("x", "CASE",
                     "<Device><DebugSetting>" + debug_path("case.xml") +
                         "</DebugSetting></Device>");
        SCOPED_TRACE(c.what);
        reset_errors();
        // Stops the test if the load fails, because the check functions read through the debug
        // pointer.
        ASSERT_EQ(load_device_desc("CASE"), 1);
        c.check(*loaded_device()->debug);
    }
}

TEST_F(DeviceFileTest, MoreIdsThanTheCountHoldsFailTheLoad) {
    // 255 IDs are the most a count holds, as the SWD case above shows. One more under a TAP fails
    // the whole load; the list is not cut short.
    write_file(config / "debug" / "many.xml", "<Debugger><Debug><JTAG support=\"true\"><TAP>" +
                                                  ids(256) + "</TAP></JTAG></Debug></Debugger>");
    write_device("x", "MANY",
                 "<Device><DebugSetting>" + debug_path("many.xml") + "</DebugSetting></Device>");
    EXPECT_EQ(load_device_desc("MANY"), 0);
    EXPECT_EQ(last_error(), ERR_DEBUG_SETTING);
}

TEST_F(DeviceFileTest, ExtraBlocksComeFromTheMemMap) {
    // The Debug element is empty but has to be there, since a setting file without it is refused.
    write_file(
        config / "debug" / "map.xml",
        "<Debugger><Debug/><MemMap><Block addr=\"0xE0000000\" size=\"0x100000\" read=\"true\" "
        "write=\"true\" execute=\"false\"/><Block addr=\"0x40000000\" size=\"0x20000000\" "
        "read=\"true\" write=\"false\" execute=\"false\"/></MemMap></Debugger>");
    write_device("x", "MAP",
                 "<Device><DebugSetting>" + debug_path("map.xml") + "</DebugSetting></Device>");
    ASSERT_EQ(load_device_desc("MAP"), 1);
    const device_desc& d = *loaded_device();
    ASSERT_EQ(d.extra_block_count, 2u);
    // Blocks keep the order of the document and are not sorted, so 0xE0000000 comes before
    // 0x40000000.
    EXPECT_EQ(d.extra_blocks[0].start, 0xE0000000u);
    EXPECT_EQ(d.extra_blocks[0].attributes, MEM_READ | MEM_WRITE);
    EXPECT_EQ(d.extra_blocks[1].attributes, MEM_READ);
}

TEST_F(DeviceFileTest, ReloadReplacesThePreviousDescription) {
    // This device has a flash block and an extra block, which the next one lacks, so anything
    // carried over would show in the counts.
    ASSERT_EQ(load_device_desc("LM3S811"), 1);
    write_file(config / "debug" / "bare.xml",
               "<Debugger><Debug><Arch>Cortex-M0</Arch></Debug></Debugger>");
    write_device("x", "BARE",
                 "<Device><DebugSetting>" + debug_path("bare.xml") + "</DebugSetting></Device>");
    // Nothing is freed in between: the load itself has to drop the earlier description.
    ASSERT_EQ(load_device_desc("BARE"), 1);
    EXPECT_STREQ(loaded_device()->debug->arch_name, "Cortex-M0");
    EXPECT_EQ(loaded_device()->flash_block_count, 0u);
    EXPECT_EQ(loaded_device()->extra_block_count, 0u);
}

} // namespace
