// Fault injection, the fault list syntax, the environment variables, and the
// library loaded under the adapter library's file name.
#include "probe_wire.h"
#include "platform/library.h"
#include "sim/bench.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace simtest;

namespace {

// Gives each test a fresh bench with an open link. The fault list lives in the library and
// outlasts the fixture, so TearDown sets it again. TearDown runs before the link member is
// destroyed, so the closing disconnect comes after that.
class Faults : public ::testing::Test {
  protected:
    void SetUp() override {
        fresh_bench();
        ASSERT_TRUE(link.open());
    }
    void TearDown() override { probesim_set_faults(""); }
    Link link;
};

} // namespace

// Each lambda makes one call to its entry point and returns the result, 1 for success and 0 for
// failure. It also restores whatever the next call needs, so that only the injected fault decides
// the outcome.
TEST_F(Faults, FailTheNthCallOfEachEntryPoint) {
    uint8_t idread[2] = {probesim::OP_DP_READ, 0x00};
    uint32_t n = 0, w0 = 0, w1 = 0;
    uint8_t buf[4];
    struct Case {
        const char* entry;
        std::function<int32_t()> call;
    };
    const Case cases[] = {
        {"getInfo", [&] { return adapter_getInfo(0, &w0, &w1); }},
        {"setTimeouts", [&] { return adapter_setTimeouts(0, 1000, 5000); }},
        {"getBulkStatus", [&] { return adapter_getBulkStatus(link.handle(), &w0, &w1); }},
        {"flushBulkBuffer", [&] { return adapter_flushBulkBuffer(link.handle(), 1, 1); }},
        {"write", [&] { return adapter_write(link.handle(), idread, 2, &n); }},
        {"read",
         [&] {
             // A command is sent first so that there is an answer to read. The flush afterwards
             // discards an answer that a failed read left behind, which would otherwise be
             // delivered to the next call.
             EXPECT_TRUE(link.send({probesim::OP_DP_READ, 0x00}));
             int32_t r = adapter_read(link.handle(), buf, 4, &n);
             adapter_flushBulkBuffer(link.handle(), 1, 1);
             return r;
         }},
        {"adapter_disconnect",
         [&] {
             int32_t r = adapter_disconnect(link.handle());
             // A successful disconnect uses up the handle, so the link is opened again for the
             // next call. After an injected failure the old handle is still in use.
             if (r) {
                 EXPECT_TRUE(link.open());
             }
             return r;
         }},
        {"CONNECT",
         [&] {
             adapter_handle_t h = 0;
             int32_t r = adapter_connect(0, &h);
             if (r) adapter_disconnect(h);
             // A failed connect must leave the handle at zero, so a caller cannot mistake it for
             // an open device.
             EXPECT_TRUE(r || h == 0);
             return r;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // This case makes its own connections, so the fixture's link must not hold the probe. It
        // is opened again at the end of the loop body.
        if (std::string(c.entry) == "CONNECT") link.close();
        // Plain 2 fails just the second call, giving 1, 0, 1; 2+ fails the second and those after
        // it, giving 1, 0, 0. Setting a list starts the count again. The entry names in the table
        // also show that the adapter_ prefix is optional and case is ignored.
        ASSERT_EQ(probesim_set_faults((std::string("fail:") + c.entry + ":2").c_str()), 1);
        EXPECT_EQ(c.call(), 1);
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(c.call(), 1);
        ASSERT_EQ(probesim_set_faults((std::string("fail:") + c.entry + ":2+").c_str()), 1);
        EXPECT_EQ(c.call(), 1);
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(c.call(), 0);
        ASSERT_EQ(probesim_set_faults(""), 1);
        if (link.handle() == 0) {
            ASSERT_TRUE(link.open());
        }
    }
}

TEST_F(Faults, ShortReadsDeliverInPieces) {
    ASSERT_EQ(probesim_set_faults("short_read:3"), 1);
    // Opening the link may already have counted reads, so the counters restart here.
    probesim_reset_counters();
    std::vector<uint8_t> a;
    ASSERT_TRUE(link.exchange(Batch().read_idcode().read_idcode(), &a));
    EXPECT_EQ(le32(a, 4), 0x1BA01477u);
    // Two IDCODE answers make 8 bytes, delivered as 3, 3 and 2. The second answer starts at byte
    // 4, inside the second piece, so reading it correctly shows the pieces were joined in order.
    EXPECT_EQ(counters().bulk_reads, 3u);
}

TEST_F(Faults, AShortAnswerLeavesTheHostWaiting) {
    // The second command with an answer sends 3 of its 4 bytes.
    ASSERT_EQ(probesim_set_faults("short_answer:2:3"), 1);
    std::vector<uint8_t> a;
    // The batch announces 12 bytes. The shortened answer means they never all arrive, so the read
    // times out and the exchange fails.
    EXPECT_FALSE(link.exchange(Batch().read_idcode().read_idcode().read_idcode(), &a));
    EXPECT_EQ(a.size(), 9u);
    EXPECT_EQ(counters().read_timeouts, 1u);
    ASSERT_TRUE(link.exchange(Batch().read_idcode(), &a));
    EXPECT_EQ(le32(a, 0), 0x1BA01477u) << "later answers are whole";
}

TEST_F(Faults, AFullBufferForSomePolls) {
    // Per poll: 1 reports a full buffer, 0 a free one, -1 the call fails.
    const struct {
        // With one number, busy gives how many polls report a full buffer, starting at the first.
        // A second number gives the poll to start from: 2:3 means two polls beginning with the
        // third, hence 0, 0, 1, 1, 0.
        const char* list;
        std::vector<int> polls;
    } cases[] = {
        {"busy:3", {1, 1, 1, 0}},
        {"busy:2:3", {0, 0, 1, 1, 0}},
        {"fail:getBulkStatus:1, busy:1:2", {-1, 1, 0}}, // a failed poll counts too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        ASSERT_EQ(probesim_set_faults(c.list), 1);
        for (size_t i = 0; i < c.polls.size(); ++i) {
            uint32_t w0 = 0, w1 = 0;
            // A failed call is checked by its return value alone; w0 is looked at only when the
            // call succeeded.
            ASSERT_EQ(adapter_getBulkStatus(link.handle(), &w0, &w1), c.polls[i] < 0 ? 0 : 1);
            if (c.polls[i] >= 0) {
                EXPECT_EQ(w0, c.polls[i] ? probesim::PROBE_BUFFER_BYTES : 0u) << "poll " << i + 1;
            }
        }
    }
}

// The call log numbers each call and answer as the fault list counts them,
// with the marks in between.
TEST(CallLog, NumbersCallsAsTheFaultListCountsThem) {
    const TempDir dir("sim_call_log");
    const std::string log = dir.file("calls.txt");
    ASSERT_EQ(setenv("PROBESIM_CALL_LOG", log.c_str(), 1), 0);
    // The variables take effect at probesim_reset(), so they must be set before it.
    ASSERT_EQ(setenv("PROBESIM_FAULTS", "fail:write:2, short_answer:1, busy:1", 1), 0);
    ASSERT_EQ(probesim_reset(), 1);
    {
        // The inner scope destroys the link before the log is read, which produces the final
        // disconnect line.
        Link link;
        ASSERT_TRUE(link.open());
        probesim_mark("step two");
        uint32_t w0 = 0, w1 = 0, n = 0;
        const uint8_t idread[2] = {probesim::OP_DP_READ, 0x00};
        EXPECT_EQ(adapter_write(link.handle(), idread, 2, &n), 1);
        // The fault list fails this second write. It is logged as failed and no answer line
        // follows, since its command is not carried out.
        EXPECT_EQ(adapter_write(link.handle(), idread, 2, &n), 0);
        EXPECT_EQ(adapter_getBulkStatus(link.handle(), &w0, &w1), 1);
    }
    unsetenv("PROBESIM_CALL_LOG");
    unsetenv("PROBESIM_FAULTS");
    // Resetting without the variables keeps later tests from inheriting the log and the faults.
    ASSERT_EQ(probesim_reset(), 1);
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    const std::vector<std::string> expected = {
        "getInfo 1", "connect 1",      "flushBulkBuffer 1", "mark step two", "write 1",
        "answer 1",  "write 2 failed", "getBulkStatus 1",   "disconnect 1"};
    EXPECT_EQ(lines, expected);
}

TEST_F(Faults, AnAbsentProbe) {
    link.close();
    ASSERT_EQ(probesim_set_faults("absent"), 1);
    // Starts out nonzero so that the check below proves the failed connect wrote a zero.
    adapter_handle_t h = 5;
    EXPECT_EQ(adapter_connect(0, &h), 0);
    EXPECT_EQ(h, 0u);
    uint32_t cap = 0, second = 0;
    EXPECT_EQ(adapter_getInfo(0, &cap, &second), 1) << "needs no device";
    EXPECT_EQ(cap, probesim::PROBE_BUFFER_BYTES);
}

TEST_F(Faults, AWrongIdcode) {
    struct Case {
        const char* list;
        uint32_t idcode;
    };
    const Case cases[] = {
        {"idcode", 0x0BB11477}, {"idcode:0x12345678", 0x12345678}, {"", 0x1BA01477}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        // The link stays open through all the cases, so a new list changes the IDCODE without a
        // reconnect.
        ASSERT_EQ(probesim_set_faults(c.list), 1);
        std::vector<uint8_t> a;
        ASSERT_TRUE(link.exchange(Batch().read_idcode(), &a));
        EXPECT_EQ(le32(a, 0), c.idcode);
    }
}

TEST_F(Faults, ACoreThatNeverHaltsAfterReset) {
    ASSERT_EQ(probesim_set_faults("no_halt_after_reset"), 1);
    // The register writes below are memory accesses, which need the debug domain powered; this
    // test does not go through the connect sequence that does so in the core tests.
    link.power_up();
    link.write32(DHCSR, DHCSR_HALT);
    EXPECT_TRUE(link.halted()) << "before the reset it halts";
    ASSERT_TRUE(
        link.exchange(Batch().write_u32(DEMCR, DEMCR_CATCH).write_u32(AIRCR, AIRCR_SYSRESETREQ)));
    EXPECT_FALSE(link.wait_halt(100));
    // A direct halt request is refused as well, so the fault covers more than the missed vector
    // catch.
    link.write32(DHCSR, DHCSR_HALT);
    EXPECT_FALSE(link.halted());
}

TEST(FaultList, SyntaxIsCheckedWhole) {
    fresh_bench();
    // The accepted forms cover spaces around items, comma and semicolon as separators, any letter
    // case, the optional adapter_ prefix and hexadecimal values.
    const char* good[] = {"",
                          "absent",
                          " fail:adapter_read:3 , busy:2 ; short_read:1",
                          "FAIL:GetBulkStatus:1+",
                          "short_answer:4",
                          "short_answer:1:0x10,idcode:0x2BA01477,no_halt_after_reset"};
    // The refused forms cover missing, zero, negative and non-numeric numbers, extra fields and
    // unknown names. Calls and answers are counted from 1, so 0 names none of them. In the last
    // entry a valid item does not save the list from the bad one.
    const char* bad[] = {"fail:read",  "fail:nope:1", "fail:read:0",  "fail:read:x",
                         "busy",       "busy:-1",     "short_read:0", "short_answer:0",
                         "idcode:1:2", "absent:1",    "bogus",        "busy:2,bogus"};
    for (const char* list : good)
        EXPECT_EQ(probesim_set_faults(list), 1) << list;
    // A list with an easily seen effect is made active first. If a refused list had replaced it,
    // even in part, the connect at the end could succeed.
    ASSERT_EQ(probesim_set_faults("absent"), 1);
    for (const char* list : bad)
        EXPECT_EQ(probesim_set_faults(list), 0) << list;
    adapter_handle_t h = 0;
    EXPECT_EQ(adapter_connect(0, &h), 0) << "a refused list leaves the active one";
    probesim_set_faults("");
}

TEST(Environment, BoardAndFaultsComeFromTheEnvironment) {
    ASSERT_EQ(setenv("PROBESIM_BOARD", "tm4c123gh6pm", 1), 0);
    ASSERT_EQ(setenv("PROBESIM_FAULTS", "idcode:0x11", 1), 0);
    EXPECT_EQ(probesim_reset(), 1);
    EXPECT_STREQ(probesim_board(), "tm4c123gh6pm");
    {
        // The scope closes the link before the next probesim_reset().
        Link link;
        ASSERT_TRUE(link.open());
        std::vector<uint8_t> a;
        ASSERT_TRUE(link.exchange(Batch().read_idcode(), &a));
        EXPECT_EQ(le32(a, 0), 0x11u);
    }
    // Bad values leave the probe absent rather than half configured.
    for (const char* board : {"lm3s9999", ""}) {
        ASSERT_EQ(setenv("PROBESIM_BOARD", board, 1), 0);
        ASSERT_EQ(setenv("PROBESIM_FAULTS", "", 1), 0);
        EXPECT_EQ(probesim_reset(), *board ? 0 : 1) << board;
        // After an unknown board name the simulator reports its default board, yet connecting
        // still fails, so the board name alone does not show whether the setup worked.
        EXPECT_STREQ(probesim_board(), "lm3s6965");
        adapter_handle_t h = 0;
        EXPECT_EQ(adapter_connect(0, &h), *board ? 0 : 1) << board;
        if (h) adapter_disconnect(h);
    }
    // Here the board is valid and only the fault list is bad, which shows that either variable can
    // make the reset fail.
    ASSERT_EQ(setenv("PROBESIM_BOARD", "lm3s811", 1), 0);
    ASSERT_EQ(setenv("PROBESIM_FAULTS", "bogus", 1), 0);
    EXPECT_EQ(probesim_reset(), 0);
    adapter_handle_t h = 0;
    EXPECT_EQ(adapter_connect(0, &h), 0);
    unsetenv("PROBESIM_BOARD");
    unsetenv("PROBESIM_FAULTS");
    EXPECT_EQ(probesim_reset(), 1);
}

TEST(Exports, LoadsUnderTheAdapterLibraryName) {
    TempDir dir("probesim_exports");
    // The copy gets the file name the platform uses for a library called usblink, so it is loaded
    // the way the adapter's own library would be.
    const std::string copy = dir.file(plat::shared_library_name("usblink"));
    std::filesystem::copy_file(PROBESIM_PATH, copy);
    {
        // The library is unloaded at the end of this scope, before the temporary directory that
        // holds the file is destroyed.
        plat::Library lib(copy.c_str());
        ASSERT_TRUE(lib) << plat::last_library_error();
        for (const char* name : ADAPTER_ENTRY_NAMES)
            EXPECT_NE(lib.symbol(name), nullptr) << name;
        for (const char* name :
             {"probesim_configure", "probesim_reset", "probesim_set_faults",
              "probesim_get_counters", "probesim_peek", "probesim_poke", "probesim_read_reg",
              "probesim_write_reg", "probesim_get_core_status", "probesim_advance_us"}) {
            EXPECT_NE(lib.symbol(name), nullptr) << name;
        }
        auto info = lib.function<adapter_getInfo_fn>("adapter_getInfo");
        uint32_t cap = 0, second = 0;
        // Must be an ASSERT: the pointer is called on the next line, and a null one would crash
        // the test program. The call itself needs no connected device.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info(0, &cap, &second), 1);
        EXPECT_EQ(cap, probesim::PROBE_BUFFER_BYTES);
    }
}
