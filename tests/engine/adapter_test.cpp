// The adapter table, the driver directory and loading the adapter library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "probedrv/engine/adapter_testing.h"
#include "probedrv/engine/context.h"
#include "tests/engine/link_fixture.h"

using namespace probedrv;

namespace {

// A string rather than a char, because adding a char to a literal such as "tools" would move the
// pointer instead of joining text. The expected paths below are built with it so that they hold on
// each platform.
const std::string SEP(1, plat::PATH_SEP);

TEST(AdapterTable, FindsOnlyTheExactName) {
    const adapter_desc* d = find_adapter("Stellaris-ICDI-QX");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->maker, "Tarvex");
    EXPECT_STREQ(d->library, "usblink.dll");
    EXPECT_EQ(d->swd_capable, 1u);
    EXPECT_EQ(d->jtag_capable, 0u);
    EXPECT_EQ(d->default_clock_hz, 500000u);
    EXPECT_EQ(d->reserved, 0u);
    // Each name misses by one thing: letter case, a trailing space, a cut-off ending, no text at
    // all. The lookup therefore may not fold case, trim or match prefixes.
    for (const char* other : {"stellaris-icdi-qx", "Stellaris-ICDI-QX ", "Stellaris", ""})
        EXPECT_EQ(find_adapter(other), nullptr) << other;
    EXPECT_EQ(find_adapter(nullptr), nullptr);
}

TEST(AdapterTable, RowsWalkToTheNullNameAndEachIsFoundByName) {
    size_t count = 0;
    // The table carries no length; a row with a null name ends it. Comparing addresses rather than
    // names means that two rows sharing a name would fail here, since the lookup can return only
    // one of them.
    for (const adapter_desc* a = adapter_rows(); a->name; ++a, ++count)
        EXPECT_EQ(find_adapter(a->name), a) << a->name;
    // A new adapter row must change this count, and the default adapter has to stay first.
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(adapter_rows()[0].name, DEFAULT_ADAPTER_NAME);
}

TEST(AdapterTable, LibraryFileKeepsTheBaseName) {
    const adapter_desc* d = find_adapter("Stellaris-ICDI-QX");
    // The row says "usblink.dll", yet the expected name is built from "usblink" alone: the
    // extension in the table gives way to the platform's own naming.
    EXPECT_EQ(adapter_library_file(*d), plat::shared_library_name("usblink"));
}

struct DirCase {
    std::string host_path;
    std::string dir;
};

// The directory is state shared by the whole process, so each case drops it again before another
// test can see it.
class DriverDir : public ::testing::TestWithParam<DirCase> {
    void TearDown() override { reset_adapter_binding(); }
};

TEST_P(DriverDir, CutsBeforeTheLastSeparator) {
    ASSERT_EQ(set_driver_dir(GetParam().host_path.c_str()), 1);
    EXPECT_EQ(std::string(driver_dir()), GetParam().dir);
}

// The second path ends in a separator, so only that character goes. In the third the sole
// separator is the root itself and is kept, because cutting before it would leave an empty text,
// which means no directory.
INSTANTIATE_TEST_SUITE_P(Paths, DriverDir,
                         ::testing::Values(DirCase{"tools" + SEP + "Keil" + SEP + "probedrv.dll",
                                                   "tools" + SEP + "Keil"},
                                           DirCase{SEP + "a" + SEP + "b" + SEP,
                                                   SEP + "a" + SEP + "b"},
                                           DirCase{SEP + "probedrv.dll", SEP}));

// A refused path leaves no directory: not the current one, where any folder
// the user opens could plant a library, and not an earlier call's.
TEST(DriverDirEdges, NullEmptiesAndWhatIsRefusedLeavesNoDirectory) {
    // The limit from both sides: DRIVER_DIR_SIZE - 1 characters are stored whole, leaving room for
    // a terminator, and one more is refused rather than shortened.
    std::string longest(DRIVER_DIR_SIZE - 1, 'd');
    EXPECT_EQ(set_driver_dir((longest + SEP + "x.dll").c_str()), 1);
    EXPECT_EQ(std::string(driver_dir()), longest);
    std::string too_long(DRIVER_DIR_SIZE, 'd');
    for (const std::string& refused : {too_long + SEP + "x.dll", std::string("probedrv.dll")}) {
        // A good directory is set before each refusal, so the empty result shows that the refusal
        // itself cleared it.
        ASSERT_EQ(set_driver_dir(("keep" + SEP + "x.dll").c_str()), 1);
        EXPECT_EQ(set_driver_dir(refused.c_str()), 0) << refused.size();
        EXPECT_STREQ(driver_dir(), "") << refused.size();
    }
    // Null counts as a successful request for no directory, hence 1 where a refused path gives 0.
    EXPECT_EQ(set_driver_dir(nullptr), 1);
    EXPECT_STREQ(driver_dir(), "");
    reset_adapter_binding();
}

using AdapterBind = LinkTest;

// Compares the whole structure, so the module handle and every entry point are covered without
// being listed.
bool all_zero(const adapter_api& t) {
    adapter_api zero{};
    return std::memcmp(&t, &zero, sizeof t) == 0;
}

TEST_F(AdapterBind, LoadsTheLibraryBesideTheDriverPath) {
    adapter_api table{};
    ASSERT_EQ(adapter_bind(PROBE_ADAPTER, table), 1);
    // The fixture and the table share one loaded library, which is why the values given to
    // set_info below come back through table.get_info.
    EXPECT_EQ(table.module, probe.lib.get());
    ASSERT_NE(table.get_info, nullptr);
    EXPECT_NE(table.connect, nullptr);
    EXPECT_NE(table.disconnect, nullptr);
    EXPECT_NE(table.read, nullptr);
    EXPECT_NE(table.write, nullptr);
    EXPECT_NE(table.set_timeouts, nullptr);
    EXPECT_NE(table.flush_bulk_buffer, nullptr);
    EXPECT_NE(table.get_bulk_status, nullptr);
    probe.set_info(777, 888);
    uint32_t capacity = 0, second = 0;
    EXPECT_EQ(table.get_info(0, &capacity, &second), 1);
    EXPECT_EQ(capacity, 777u);
    EXPECT_EQ(adapter_unbind(table), 1);
    EXPECT_TRUE(all_zero(table));
    // Unbinding a table that is already zero succeeds too, so a caller may repeat it.
    EXPECT_EQ(adapter_unbind(table), 1);
}

TEST_F(AdapterBind, UnknownNameLeavesTheTableAlone) {
    adapter_api table{};
    // A non-null marker that tells an untouched table from a cleared one. An unknown name must
    // keep it; in the next test the name is known and the failed load must wipe it.
    table.module = &table;
    for (const char* name : {static_cast<const char*>(nullptr), "stellaris-icdi-qx"}) {
        EXPECT_EQ(adapter_bind(name, table), 0);
        EXPECT_EQ(table.module, &table);
    }
}

TEST_F(AdapterBind, MissingLibraryOrDirectoryLeavesTableZero) {
    TempDir empty_dir("empty_driver_dir");
    ASSERT_EQ(set_driver_dir(empty_dir.file("probedrv.dll").c_str()), 1);
    adapter_api table{};
    table.module = &table;
    EXPECT_EQ(adapter_bind(PROBE_ADAPTER, table), 0);
    EXPECT_TRUE(all_zero(table));
    // The reason names the file looked for.
    const std::string file = empty_dir.file(adapter_library_file(*find_adapter(PROBE_ADAPTER)));
    ASSERT_NE(adapter_load_failure(), nullptr);
    EXPECT_NE(std::string(adapter_load_failure()).find(file), std::string::npos)
        << adapter_load_failure();

    // Never set: no directory, so nothing is loaded from the root or the
    // system's search path.
    ASSERT_EQ(set_driver_dir(nullptr), 1);
    EXPECT_EQ(adapter_bind(PROBE_ADAPTER, table), 0);
    EXPECT_TRUE(all_zero(table));
    // No file was tried this time, so there is no reason to report, and the one from the failed
    // load above is gone.
    EXPECT_EQ(adapter_load_failure(), nullptr);
}

#if defined(USBLINK_PATH) && defined(FAKE_LMUSBDLL_PATH)
// The adapter library loads only with TI's USB library: missing, the reason
// names it and the folders searched, among them the driver's own, where it is
// then found.
TEST_F(AdapterBind, MissingUsbLibraryIsNamedWithTheFoldersSearched) {
    TempDir dir("usblink_driver_dir");
    place_file(USBLINK_PATH, dir.file("usblink.dll"));
    ASSERT_EQ(set_driver_dir(dir.file("probedrv.dll").c_str()), 1);
    adapter_api table{};
    EXPECT_EQ(adapter_bind(PROBE_ADAPTER, table), 0);
    ASSERT_NE(adapter_load_failure(), nullptr);
    const std::string reason = adapter_load_failure();
    // Position 0 means the reason begins with this text.
    EXPECT_EQ(reason.find("usblink.dll needs lmusbdll.dll, which Windows did not find in "), 0u)
        << reason;
    // The commas on both sides make the folder match as a complete entry of the list, not as part
    // of a longer path.
    EXPECT_NE(reason.find(", " + dir.path().string() + ", "), std::string::npos) << reason;
    EXPECT_NE(reason.find("or the folders on PATH"), std::string::npos) << reason;

    place_file(FAKE_LMUSBDLL_PATH, dir.file("lmusbdll.dll"));
    // The directory is still set, so adding the missing file is enough for a retry, and success
    // clears the earlier reason.
    EXPECT_EQ(adapter_bind(PROBE_ADAPTER, table), 1);
    EXPECT_EQ(adapter_load_failure(), nullptr);
    adapter_unbind(table);
}
#endif

TEST_F(AdapterBind, LibraryWithoutAllEightNamesIsRefused) {
    TempDir dir("partial_driver_dir");
    // Stored under the file name the table row leads to, so the file is found and the refusal
    // comes from its missing exports.
    place_file(PARTIAL_ADAPTER_PATH, dir.file(adapter_library_file(*find_adapter(PROBE_ADAPTER))));
    ASSERT_EQ(set_driver_dir(dir.file("probedrv.dll").c_str()), 1);
    adapter_api table{};
    EXPECT_EQ(adapter_bind(PROBE_ADAPTER, table), 0);
    EXPECT_TRUE(all_zero(table));
    ASSERT_NE(adapter_load_failure(), nullptr);
    EXPECT_NE(std::string(adapter_load_failure()).find("is not an adapter library"),
              std::string::npos);
    // Opening the link meets the same refusal, and the shared table it binds must also end up
    // without any half-filled entries.
    EXPECT_EQ(link_open(PROBE_ADAPTER), 0);
    EXPECT_TRUE(all_zero(bound_adapter()));
}

} // namespace
