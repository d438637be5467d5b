// The private-profile layer: values as Windows' functions read and write them,
// and that a write changes nothing but the line concerned.
#include "platform/ini.h"

#include "tests/common/temp_dir.h"
#include "tests/common/file_limits.h"
#include "tests/common/test_files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Reads one value through a buffer large enough for the samples. The default "DEF" occurs nowhere
// in them, so a result of "DEF" means the entry was not found, while an empty string means it was
// found empty.
std::string read(const std::string& file, const char* section, const char* key,
                 const char* def = "DEF") {
    char buf[256];
    size_t n = plat::profile_read(file.c_str(), section, key, def, buf, sizeof(buf));
    // The returned count leaves out the terminator.
    EXPECT_EQ(n, std::string(buf).size());
    return buf;
}

// One line for each reading rule: blanks around name and value, a pair of double or single quotes,
// a quote that is never closed, and an empty value. Plain stands in both sections with different
// values, so a search that ignored the section would be noticed.
const char* const SAMPLE = "[First]\r\n"
                           "Plain=value\r\n"
                           "Spaced = around  \r\n"
                           "Quoted=\"in quotes\"\r\n"
                           "Single='one'\r\n"
                           "Half=\"open\r\n"
                           "Empty=\r\n"
                           "[Second]\r\n"
                           "Plain=other\r\n";

TEST(Profile, ReadsValues) {
    TempDir dir("ini_test");
    std::string file = dir.file("a.ini");
    write_file(file, SAMPLE);
    // Section and key are matched without regard to case. Only a matching pair of quotes is taken
    // off, so Half keeps its opening one. Empty yields an empty string and not the default, which
    // is kept for a missing key, section or file.
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"First", "Plain", "value"},      {"first", "PLAIN", "value"},
        {"Second", "Plain", "other"},     {"First", "Spaced", "around"},
        {"First", "Quoted", "in quotes"}, {"First", "Single", "one"},
        {"First", "Half", "\"open"},      {"First", "Empty", ""},
        {"First", "Missing", "DEF"},      {"Third", "Plain", "DEF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(file, c.section, c.key), c.value) << c.key;
    EXPECT_EQ(read(dir.file("none.ini"), "First", "Plain"), "DEF");
}

TEST(Profile, LongValueIsCutAndSaysSo) {
    TempDir dir("ini_test");
    std::string file = dir.file("a.ini");
    write_file(file, "[S]\r\nK=abcdefgh\r\n");
    // Room for four characters and the terminator, so the count is 4, the buffer size less one.
    char buf[5];
    EXPECT_EQ(plat::profile_read(file.c_str(), "S", "K", "", buf, sizeof(buf)), 4u);
    EXPECT_STREQ(buf, "abcd");
    // An exact fit also returns the size less one, here 8. A caller seeing that count therefore
    // knows only that the value may have been cut.
    char whole[9];
    EXPECT_EQ(plat::profile_read(file.c_str(), "S", "K", "", whole, sizeof(whole)), 8u);
    EXPECT_STREQ(whole, "abcdefgh");
}

TEST(Profile, WritesAndDeletes) {
    TempDir dir("ini_test");
    std::string file = dir.file("new.ini");
    ASSERT_TRUE(plat::profile_write(file.c_str(), "S", "Key", "v1"));
    // Finds the line written just before despite the different case, and replaces its value while
    // the spelling "Key" and the header "[S]" stay as first written.
    ASSERT_TRUE(plat::profile_write(file.c_str(), "s", "KEY", "v2"));
    ASSERT_TRUE(plat::profile_write(file.c_str(), "T", "A", "x"));
    EXPECT_EQ(read_file(file), "[S]\r\nKey=v2\r\n[T]\r\nA=x\r\n");
    // A null value deletes the key; the emptied section keeps its header.
    ASSERT_TRUE(plat::profile_write(file.c_str(), "S", "key", nullptr));
    EXPECT_EQ(read_file(file), "[S]\r\n[T]\r\nA=x\r\n");
    // Deleting a key that is not there counts as success, in an existing file and in a missing
    // one, and the missing file is not created for it.
    EXPECT_TRUE(plat::profile_write(file.c_str(), "S", "gone", nullptr));

    std::string none = dir.file("none.ini");
    EXPECT_TRUE(plat::profile_write(none.c_str(), "S", "K", nullptr));
    EXPECT_FALSE(std::filesystem::exists(none));
    // The folder "no" does not exist, and the write fails instead of creating it.
    EXPECT_FALSE(plat::profile_write(dir.file("no/dir.ini").c_str(), "S", "K", "v"));
}

// A whole file before and after one write. A null value stands for a deletion.
struct KeepCase {
    const char* what;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

// Added lines take the line break the file already uses, CRLF or LF. An update replaces everything
// after the equals sign and the blanks following it, so the text behind the semicolon in the first
// case goes too: it was part of the value. Where a key occurs twice, only the first line is
// touched.
const KeepCase KEEP_CASES[] = {
    {"update keeps spacing, comments and blank lines",
     "; head\n\n[S]\n  key = old ; not a comment\n\n[T]\nkey=t\n", "S", "KEY", "new",
     "; head\n\n[S]\n  key = new\n\n[T]\nkey=t\n"},
    {"add goes before the blank lines ending the section", "[S]\r\na=1\r\n\r\n\r\n[T]\r\n", "S",
     "b", "2", "[S]\r\na=1\r\nb=2\r\n\r\n\r\n[T]\r\n"},
    {"add after a last line without a break", "[S]\na=1", "S", "b", "2", "[S]\na=1\nb=2\n"},
    {"new section after a last line without a break", "[S]\na=1", "T", "b", "2",
     "[S]\na=1\n[T]\nb=2\n"},
    {"values are written byte for byte", "[S]\n", "S", "k", " \"x\" ;= y ",
     "[S]\nk= \"x\" ;= y \n"},
    {"delete removes the one line", "[S]\n;c\na=1\nb=2\n", "S", "A", nullptr, "[S]\n;c\nb=2\n"},
    {"first of two equal keys", "[S]\na=1\nA=2\n", "S", "a", "3", "[S]\na=3\nA=2\n"},
    {"key lines before any section are not in one", "a=1\n[S]\n", "S", "a", "2", "a=1\n[S]\na=2\n"},
    {"blanks inside the brackets", "[ S ]\na=1\n", "s", "a", "2", "[ S ]\na=2\n"},
    {"a changed file ends with a line break", "[S]\r\na=1\r\n\r\n[T]\r\nb=1", "S", "a", "2",
     "[S]\r\na=2\r\n\r\n[T]\r\nb=1\r\n"},
    {"delete in a file without a last line break", "\n[S]\na=1\n\nb=2", "S", "a", nullptr,
     "\n[S]\n\nb=2\n"},
    {"a file the write does not change stays as it is", "[S]\n\na=1", "S", "gone", nullptr,
     "[S]\n\na=1"},
};

TEST(Profile, OurModuleChangesOnlyTheLineConcerned) {
    for (const KeepCase& c : KEEP_CASES) {
        SCOPED_TRACE(c.what);
        // A new folder for every case, so no file is carried over from the one before.
        TempDir dir("ini_test");
        std::string file = dir.file("a.ini");
        write_file(file, c.before);
        EXPECT_TRUE(plat::profile_write(file.c_str(), c.section, c.key, c.value));
        // Compares the complete content, since a changed blank line or line break elsewhere would
        // be an error as well.
        EXPECT_EQ(read_file(file), c.after);
    }
}

#if !defined(_WIN32)

// A save that cannot be completed (the disk full, a size limit, a folder that
// takes no new file) leaves the file whole and nothing beside it.
TEST(Profile, FailedSaveLeavesTheFileWhole) {
    TempDir dir("ini_test");
    const std::string before = "[S]\r\nkeep=this\r\n";
    const std::string file = dir.file("tools.ini");
    ASSERT_TRUE(write_file(file, before));
    // With this value the file would grow from 16 to 4022 bytes: far over the first limit of 116
    // and well within the second of 8192.
    const std::string value(4000, 'v');
    // The callback turns a refused write into 1 and a completed one into 0, so the expected 1
    // means the write itself reported the failure.
    EXPECT_EQ(
        run_with_file_size_limit(
            before.size() + 100,
            [&] { return plat::profile_write(file.c_str(), "S", "big", value.c_str()) ? 0 : 1; }),
        1);
    EXPECT_EQ(read_file(file), before);
    // One entry in the folder means that no partly written helper file was left beside the
    // original.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    // Within the limit the same save goes through.
    EXPECT_EQ(
        run_with_file_size_limit(
            8192,
            [&] { return plat::profile_write(file.c_str(), "S", "big", value.c_str()) ? 0 : 1; }),
        0);
    EXPECT_EQ(read(file, "S", "keep"), "this");
}

TEST(Profile, SaveInAFolderThatTakesNoNewFileLeavesTheFileWhole) {
    if (geteuid() == 0) GTEST_SKIP() << "a read-only folder does not stop root";
    TempDir dir("ini_test");
    const std::string before = "[S]\r\nkeep=this\r\n";
    const std::string locked = dir.file("locked");
    std::filesystem::create_directory(locked);
    const std::string inside = locked + "/tools.ini";
    ASSERT_TRUE(write_file(inside, before));
    // Read and search permission let the file be opened, but without write permission the folder
    // accepts no new or renamed entries. The write must then fail rather than fall back to
    // overwriting the file in place.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_exec);
    EXPECT_FALSE(plat::profile_write(inside.c_str(), "S", "k", "v"));
    // Given back before the check, because a folder without write permission would also keep its
    // entries from being removed at the end.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    EXPECT_EQ(read_file(inside), before);
}

TEST(Profile, FileThatCannotBeReadIsNotReplaced) {
    TempDir dir("ini_test");
    std::string path = dir.file("a_dir.ini");
    // A folder under the file's name exists but cannot be read as a file. That must be told apart
    // from a missing file, which a write would simply create.
    std::filesystem::create_directory(path);
    EXPECT_FALSE(plat::profile_write(path.c_str(), "S", "K", "v"));
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

#endif

} // namespace
