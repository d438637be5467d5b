#include "platform/clock.h"
#include "platform/clock_testing.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "platform/lock.h"
#include "platform/msgbox.h"
#include "platform/msgbox_testing.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string native(const fs::path& p) {
    return p.string();
}

// The temporary stream closes at the end of the statement, so the one-byte file is complete when
// this returns.
void touch(const TempDir& dir, const std::string& name) {
    std::ofstream(dir.path() / name) << "x";
}

} // namespace

TEST(Library, LoadsResolvesAndFrees) {
    plat::Library lib(TEST_PLUGIN_PATH);
    ASSERT_TRUE(lib) << plat::last_library_error();
    // The pointer is usable only while lib keeps the library loaded. Calling it with 20 must give
    // 20 * 2 + 1 = 41, which proves that the plugin's own code ran.
    auto fn = lib.function<int (*)(int)>("plugin_answer");
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(20), 41);
    EXPECT_EQ(lib.symbol("no_such_function"), nullptr);
}

TEST(Library, MissingFileGivesNullHandle) {
    TempDir dir("platform_test");
    // Builds the platform's file name for a library, so the load fails because the file is absent
    // and not because the name has the wrong form.
    std::string path = native(dir.path() / plat::shared_library_name("absent"));
    EXPECT_EQ(plat::load_library(path.c_str()), nullptr);
    EXPECT_EQ(plat::load_library(nullptr), nullptr);
    EXPECT_EQ(plat::resolve(nullptr, "x"), nullptr);
    // Freeing null must do nothing; the check is that the call returns.
    plat::free_library(nullptr);
}

TEST(Library, SearchDirectoryIsAccepted) {
    TempDir dir("platform_test");
    EXPECT_TRUE(plat::set_library_dir(native(dir.path()).c_str()));
    EXPECT_TRUE(plat::set_library_dir(nullptr));
}

TEST(Library, MovedOwnershipFreesOnce) {
    plat::Library a(TEST_PLUGIN_PATH);
    ASSERT_TRUE(a);
    plat::Library b(std::move(a));
    // The moved-from object is empty, so its destructor has nothing to free, and the symbol lookup
    // below shows that the move did not unload the library.
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    EXPECT_NE(b.symbol("plugin_answer"), nullptr);
}

TEST(CriticalSection, SameThreadMayEnterAgain) {
    plat::CriticalSection cs;
    cs.lock();
    // The holder gets in a second time, and each entry needs its own unlock.
    EXPECT_TRUE(cs.try_lock());
    cs.unlock();
    cs.unlock();
}

TEST(CriticalSection, OtherThreadWaitsUntilEveryEntryIsLeft) {
    plat::CriticalSection cs;
    cs.lock();
    cs.lock();
    // Atomic because this thread reads it while the other may be writing it.
    std::atomic<bool> other_got_it{false};
    std::thread t([&] {
        EXPECT_FALSE(cs.try_lock());
        cs.lock();
        other_got_it = true;
        cs.unlock();
    });
    // Gives the other thread time to reach its blocking lock() while both entries are held.
    plat::sleep_ms(20);
    cs.unlock();
    plat::sleep_ms(20);
    EXPECT_FALSE(other_got_it.load()); // still held once
    cs.unlock();
    // Joining first makes sure the thread has set the flag before the last check reads it.
    t.join();
    EXPECT_TRUE(other_got_it.load());
}

TEST(CriticalSection, GuardSerialisesCounters) {
    plat::CriticalSection cs;
    // Deliberately neither atomic nor volatile: only the lock keeps the two threads from losing
    // increments, and a lost one would leave the sum under 2 * 20000.
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            // Released at the end of every pass, so the threads compete for the lock throughout
            // the loop.
            plat::Guard g(cs);
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
}

TEST(Clock, SleepAdvancesTheTickCounter) {
    uint32_t start = plat::tick_ms();
    plat::sleep_ms(50);
    // Only that it moves: the system tick is coarse (about 16 ms on Windows).
    EXPECT_GT(plat::tick_ms() - start, 0u);
}

namespace {
uint32_t g_fake_tick = 0;
uint32_t fake_tick() {
    return g_fake_tick;
}
} // namespace

TEST(Clock, ReplacedTickSourceWrapsLikeGetTickCount) {
    plat::set_tick_source(fake_tick);
    g_fake_tick = 0xFFFFFFF0u;
    uint32_t start = plat::tick_ms();
    g_fake_tick = 0x10u; // wrapped
    // Unsigned subtraction gives the elapsed time across the wrap: 0x10 steps from 0xFFFFFFF0 up
    // to zero and 0x10 more make 0x20. Comparing the two ticks directly would put the later one
    // first.
    EXPECT_EQ(plat::tick_ms() - start, 0x20u);
    // Null brings the real clock back; the fake one would still answer 0x10.
    plat::set_tick_source(nullptr);
    EXPECT_NE(plat::tick_ms(), 0x10u);
}

namespace {
// Holds copies of the strings, so the checks do not depend on the hook's pointers staying valid
// after the call.
struct SeenBox {
    std::string caption, text;
    plat::BoxIcon icon;
};
std::vector<SeenBox> g_boxes;
// Builds strings straight from the pointers, which must not be null. The hook therefore relies on
// message_box passing empty strings in place of null ones, as the second box in the test requires.
void capture(const char* caption, const char* text, plat::BoxIcon icon) {
    g_boxes.push_back({caption, text, icon});
}
} // namespace

TEST(MessageBox, HookSeesCaptionTextAndIcon) {
    g_boxes.clear();
    plat::set_message_box_hook(capture);
    plat::message_box("Tarvex-MDK-Driver", "Device not found", plat::BoxIcon::Warning);
    plat::message_box(nullptr, nullptr, plat::BoxIcon::Error);
    // Removed before the fatal check below, which would otherwise leave the test with the hook
    // still in place.
    plat::set_message_box_hook(nullptr);
    ASSERT_EQ(g_boxes.size(), 2u);
    EXPECT_EQ(g_boxes[0].caption, "Tarvex-MDK-Driver");
    EXPECT_EQ(g_boxes[0].text, "Device not found");
    EXPECT_EQ(g_boxes[0].icon, plat::BoxIcon::Warning);
    EXPECT_EQ(g_boxes[1].caption, "");
    EXPECT_EQ(g_boxes[1].icon, plat::BoxIcon::Error);
}

TEST(Files, ExistenceTellsFilesFromFolders) {
    TempDir dir("platform_test");
    touch(dir, "a.xml");
    std::string file = native(dir.path() / "a.xml");
    std::string folder = native(dir.path());
    std::string missing = native(dir.path() / "b.xml");
    EXPECT_TRUE(plat::file_exists(file.c_str()));
    EXPECT_FALSE(plat::dir_exists(file.c_str()));
    EXPECT_TRUE(plat::dir_exists(folder.c_str()));
    EXPECT_FALSE(plat::file_exists(folder.c_str()));
    EXPECT_FALSE(plat::file_exists(missing.c_str()));
    EXPECT_FALSE(plat::file_exists(nullptr));
}

// As many bytes as the length says: the readers of XML files took them so,
// and a device without end must not be read for ever.
TEST(Files, WholeFileReadsWhatItsLengthSays) {
    TempDir dir("read_whole");
    // The length is given because the data contains a zero byte, at which the constructor would
    // otherwise stop. The CR LF pair shows that no line ends are converted.
    const std::string bytes("a\0b\r\n", 5);
    std::string out = "old";
    ASSERT_TRUE(plat::read_whole_file(dir.write("f.bin", bytes), out));
    EXPECT_EQ(out, bytes);
    ASSERT_TRUE(plat::read_whole_file(dir.write("empty", ""), out));
    EXPECT_EQ(out, "");
    // A failed read must leave the caller's string alone, for a missing file and for a folder
    // alike.
    out = "old";
    EXPECT_FALSE(plat::read_whole_file(dir.file("none"), out));
    EXPECT_FALSE(plat::read_whole_file(dir.path().string(), out));
    EXPECT_EQ(out, "old");
#if !defined(_WIN32)
    // The device reports length 0, so the read succeeds with nothing; reading on to the end of the
    // file would never finish.
    ASSERT_TRUE(plat::read_whole_file("/dev/zero", out));
    EXPECT_EQ(out, "");
#endif
}

TEST(Files, ListingFiltersByPatternWithoutDotEntries) {
    TempDir dir("platform_test");
    touch(dir, "LM3S6965.xml");
    touch(dir, "tm4c123.XML");
    touch(dir, "notes.txt");
    fs::create_directory(dir.path() / "TI");
    // A set, so the order in which the folder is listed does not matter.
    std::set<std::string> names;
    for (const auto& e : plat::list_dir(native(dir.path()), "*.xml"))
        names.insert(e.name);
    // The pattern ignores case, which lets "tm4c123.XML" through.
    EXPECT_EQ(names, (std::set<std::string>{"LM3S6965.xml", "tm4c123.XML"}));

    bool saw_folder = false;
    for (const auto& e : plat::list_dir(native(dir.path()), "*")) {
        EXPECT_NE(e.name, ".");
        EXPECT_NE(e.name, "..");
        if (e.name == "TI") saw_folder = e.is_dir;
    }
    EXPECT_TRUE(saw_folder);
    EXPECT_TRUE(plat::list_dir(native(dir.path() / "absent"), "*").empty());
}

TEST(Files, DirectoryIdentityIsOnePerRealFolder) {
    TempDir dir("platform_test");
    fs::create_directories(dir.path() / "a" / "inner");
    fs::create_directory(dir.path() / "b");
    touch(dir, "f.xml");
    const std::string a = plat::dir_identity(native(dir.path() / "a"));
    // An empty identity is the answer for something that is not a folder; without this check the
    // comparisons below could hold between two failures.
    ASSERT_FALSE(a.empty());
    // Other spellings of the same folder: a trailing separator, and detours through "..", and ".".
    const std::string same[] = {
        native(dir.path() / "a") + plat::PATH_SEP,
        native(dir.path() / "a" / "inner" / ".."),
        native(dir.path() / "b" / ".." / "a" / "."),
#if defined(_WIN32)
        native(dir.path() / "A"),
#endif
    };
    for (const std::string& path : same)
        EXPECT_EQ(plat::dir_identity(path), a) << path;
    EXPECT_NE(plat::dir_identity(native(dir.path() / "b")), a);
    EXPECT_NE(plat::dir_identity(native(dir.path() / "a" / "inner")), a);
    EXPECT_EQ(plat::dir_identity(native(dir.path() / "f.xml")), "");
    EXPECT_EQ(plat::dir_identity(native(dir.path() / "absent")), "");

    std::error_code ec;
    fs::create_directory_symlink(dir.path() / "a", dir.path() / "link", ec);
    // wine has no symbolic links.
    if (ec || !fs::is_directory(dir.path() / "link", ec))
        GTEST_SKIP() << "folder links cannot be made here";
    EXPECT_EQ(plat::dir_identity(native(dir.path() / "link")), a);
}

TEST(Files, WildcardMatch) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // A star takes any run of characters, a question mark exactly one, and the pattern must cover
    // the whole name. For "a*b*c" on "aXbYbZc" the first star takes X and the second "YbZ";
    // without the final c there is no match.
    constexpr Case cases[] = {
        {"*", "anything", true},
        {"*.xml", "dev.xml", true},
        {"*.xml", "dev.XML", true},
        {"*.xml", "dev.xml.bak", false},
        {"LM3S?965*", "lm3s6965.xml", true},
        {"?", "", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"", "", true},
        {"", "x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(Files, JoinPathAddsOneSeparator) {
    std::string sep(1, plat::PATH_SEP);
    EXPECT_EQ(plat::join_path("dir", "f"), "dir" + sep + "f");
    EXPECT_EQ(plat::join_path("dir" + sep, "f"), "dir" + sep + "f");
    // An empty folder adds no separator, which would turn the relative name into a path from the
    // root.
    EXPECT_EQ(plat::join_path("", "f"), "f");
}

TEST(Files, ProgramDirectoryHoldsThisTest) {
    std::string dir = plat::program_dir();
    EXPECT_TRUE(plat::dir_exists(dir.c_str())) << dir;
}
