// The adapter library's entry points over a fake USB backend.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/library.h"
#include "usblink/usb_backend_testing.h"
#include "usblink/usblink.h"
#include "usblink/usblink_testing.h"

namespace {

// Records the last call of each operation and answers as scripted.
struct FakeUsb {
    usb_handle_t open_result = 0x42;
    uint16_t vid = 0, pid = 0;
    usb_guid guid{};
    // Starts at a value no test passes, as open_data does with -1, so the check for index 0 proves
    // that the call really delivered it.
    uint32_t index = 99;
    int32_t open_data = -1;
    bool installed_was_zeroed = false;

    usb_handle_t handle = 0;
    int32_t close_result = 1;
    int32_t write_result = 1;
    uint32_t written = 0;
    // The read operation reports 0 for success, while the other operations report nonzero, so the
    // default of 0 here means a read that works.
    uint32_t read_status = 0;
    uint32_t read_got = 0;
    uint32_t read_timeout = 0;
    std::vector<uint8_t> written_bytes;

    int32_t control_result = 1;
    uint8_t request_type = 0, request = 0;
    // All three start at 0xFFFF because several tests expect 0; a field the control call never set
    // would then fail the comparison instead of passing by luck.
    uint16_t value = 0xFFFF, windex = 0xFFFF, length = 0xFFFF;
    bool buffer_null = false;
    uint8_t status_record[8] = {};
    // Counts calls over all five operations, which lets a test prove that an entry point never
    // reached the backend.
    int calls = 0;
};

// The backend is a table of plain function pointers with no context argument, so the fakes share
// their script and record through this global.
FakeUsb g_fake;

// Notes whether the caller cleared the installed flag before overwriting it with 1; the order
// matters, since afterwards the incoming value is gone.
usb_handle_t fake_open(uint16_t vid, uint16_t pid, const usb_guid* guid, uint32_t index,
                       int32_t open_data, int32_t* installed) {
    ++g_fake.calls;
    g_fake.vid = vid;
    g_fake.pid = pid;
    g_fake.guid = *guid;
    g_fake.index = index;
    g_fake.open_data = open_data;
    g_fake.installed_was_zeroed = installed && *installed == 0;
    if (installed) *installed = 1;
    return g_fake.open_result;
}

int32_t fake_close(usb_handle_t handle) {
    ++g_fake.calls;
    g_fake.handle = handle;
    return g_fake.close_result;
}

// Copies the bytes during the call, so the record stays valid after the caller's buffer is gone.
// The reported count comes from the script and not from count, so a test can set the two apart.
int32_t fake_write(usb_handle_t handle, const uint8_t* buffer, uint32_t count, uint32_t* written) {
    ++g_fake.calls;
    g_fake.handle = handle;
    g_fake.written_bytes.assign(buffer, buffer + count);
    *written = g_fake.written;
    return g_fake.write_result;
}

// Fills the whole buffer with 0x5A however few bytes read_got claims, so the caller must provide
// room for count bytes even when a short read is scripted.
uint32_t fake_read(usb_handle_t handle, uint8_t* buffer, uint32_t count, uint32_t* received,
                   uint32_t timeout_ms) {
    ++g_fake.calls;
    g_fake.handle = handle;
    g_fake.read_timeout = timeout_ms;
    std::memset(buffer, 0x5A, count);
    *received = g_fake.read_got;
    return g_fake.read_status;
}

int32_t fake_control(usb_handle_t handle, uint8_t request_type, uint8_t request, uint16_t value,
                     uint16_t index, uint16_t length, uint8_t* buffer, uint32_t* transferred) {
    ++g_fake.calls;
    g_fake.handle = handle;
    g_fake.request_type = request_type;
    g_fake.request = request;
    g_fake.value = value;
    g_fake.windex = index;
    g_fake.length = length;
    g_fake.buffer_null = buffer == nullptr;
    // A flush passes no buffer, so the copy is conditional; it is also capped at the 8 bytes that
    // status_record holds.
    if (buffer) {
        // Garbage on failure must not reach the caller.
        std::memcpy(buffer, g_fake.status_record, length < 8 ? length : 8);
    }
    *transferred = length;
    return g_fake.control_result;
}

// The initialisers are positional and must keep the order of the members of usb_backend: open,
// close, write, read, control.
constexpr usb_backend fake_backend = {fake_open, fake_close, fake_write, fake_read, fake_control};

class Usblink : public ::testing::Test {
  protected:
    // Clears the record and the library's state before each test, because both outlive a test;
    // time-outs set by one would otherwise show up in the next one's defaults.
    void SetUp() override {
        g_fake = FakeUsb{};
        reset_usblink();
        set_usb_backend_hook(&fake_backend);
    }
    // Takes the fake out again, so no later test outside this fixture reaches it.
    void TearDown() override {
        set_usb_backend_hook(nullptr);
        reset_usblink();
    }
};

TEST_F(Usblink, ConnectOpensTheFirstProbeWithItsDataEndpoints) {
    adapter_handle_t handle = 0;
    EXPECT_EQ(adapter_connect(0, &handle), 1);
    EXPECT_EQ(handle, 0x42u);
    EXPECT_EQ(g_fake.vid, 0x05AC);
    EXPECT_EQ(g_fake.pid, 0x2360);
    EXPECT_EQ(g_fake.index, 0u);
    EXPECT_EQ(g_fake.open_data, 1);
    EXPECT_TRUE(g_fake.installed_was_zeroed);
    // The first three GUID fields are stored little-endian and the last eight bytes in order: 6A
    // 73 45 6E is the 32-bit field 0x6E45736A, and 1B 2B the 16-bit field 0x2B1B. Comparing memory
    // therefore checks field values and layout together.
    const uint8_t guid_bytes[16] = {0x6A, 0x73, 0x45, 0x6E, 0x1B, 0x2B, 0x78, 0x40,
                                    0xB7, 0x72, 0xB3, 0xAF, 0x2B, 0x6F, 0xDE, 0x1C};
    // The GUID as Windows lays it out in memory.
    uint8_t laid_out[16];
    static_assert(sizeof(usb_guid) == 16);
    std::memcpy(laid_out, &g_fake.guid, 16);
    EXPECT_EQ(std::memcmp(laid_out, guid_bytes, 16), 0);
}

TEST_F(Usblink, FailedConnectStoresHandleZero) {
    g_fake.open_result = 0;
    // Starts nonzero, so the final 0 must have been stored by the failing call.
    adapter_handle_t handle = 0x1234;
    EXPECT_EQ(adapter_connect(0, &handle), 0);
    EXPECT_EQ(handle, 0u);
}

TEST_F(Usblink, DisconnectAndWritePassTheLibraryResults) {
    // Results of 7 here and 5 below, instead of 1, show that the value is handed on unchanged and
    // not reduced to a true or false.
    g_fake.close_result = 7;
    EXPECT_EQ(adapter_disconnect(0x99), 7);
    EXPECT_EQ(g_fake.handle, 0x99u);

    const uint8_t bytes[] = {1, 2, 3};
    g_fake.write_result = 5;
    g_fake.written = 3;
    uint32_t written = 0;
    EXPECT_EQ(adapter_write(0x77, bytes, 3, &written), 5);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(g_fake.written_bytes, std::vector<uint8_t>({1, 2, 3}));
    g_fake.write_result = 0;
    EXPECT_EQ(adapter_write(0x77, bytes, 3, &written), 0);
}

struct ReadCase {
    uint32_t library_status;
    int32_t result;
};

class ReadStatus : public Usblink, public ::testing::WithParamInterface<ReadCase> {};

// The library's 0 becomes 1 and any other status tried, such as 0x79, becomes 0. The received
// count is passed on in both cases, so callers see it even when the read failed.
TEST_P(ReadStatus, IsInverted) {
    g_fake.read_status = GetParam().library_status;
    g_fake.read_got = 3;
    uint8_t buffer[8];
    uint32_t received = 0;
    EXPECT_EQ(adapter_read(0x42, buffer, 8, &received), GetParam().result);
    EXPECT_EQ(received, 3u);
    EXPECT_EQ(g_fake.handle, 0x42u);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ReadStatus,
                         ::testing::Values(ReadCase{0, 1}, ReadCase{1, 0}, ReadCase{0x79, 0},
                                           ReadCase{0xFFFFFFFF, 0}));

TEST_F(Usblink, TimeoutsAreStoredAndTheReadOneUsed) {
    uint8_t buffer[4];
    uint32_t received;
    // Read before any time-out is set, to pin the defaults: 5000 for reads and 1000 for writes.
    adapter_read(1, buffer, 4, &received);
    EXPECT_EQ(g_fake.read_timeout, 5000u);
    EXPECT_EQ(usblink_write_timeout(), 1000u);

    // The second argument is the write time-out and the third the read one; the distinct values
    // 200 and 300 would expose a swap.
    EXPECT_EQ(adapter_setTimeouts(0x1234, 200, 300), 1);
    EXPECT_EQ(g_fake.calls, 1) << "setting time-outs touches no device";
    adapter_read(2, buffer, 4, &received);
    EXPECT_EQ(g_fake.read_timeout, 300u);
    EXPECT_EQ(usblink_write_timeout(), 200u);
    EXPECT_EQ(usblink_read_timeout(), 300u);
}

struct FlushCase {
    uint32_t first, second;
    uint16_t value;
};

class FlushRequest : public Usblink, public ::testing::WithParamInterface<FlushCase> {};

// A nonzero first flag gives bit 0 and a nonzero second flag bit 1, so (1, 1) gives 3. The flags
// count as true or false and not as bits: 7 still gives 1, and 0x80000000 gives 2, which would be
// lost if the flag were cut to 16 bits first.
TEST_P(FlushRequest, FlagsBecomeTheRequestValue) {
    EXPECT_EQ(adapter_flushBulkBuffer(0x42, GetParam().first, GetParam().second), 1);
    EXPECT_EQ(g_fake.handle, 0x42u);
    EXPECT_EQ(g_fake.request_type, 0xA1);
    EXPECT_EQ(g_fake.request, 0xD0);
    EXPECT_EQ(g_fake.value, GetParam().value);
    EXPECT_EQ(g_fake.windex, 0);
    EXPECT_EQ(g_fake.length, 0);
    EXPECT_TRUE(g_fake.buffer_null);
}

INSTANTIATE_TEST_SUITE_P(Flags, FlushRequest,
                         ::testing::Values(FlushCase{0, 0, 0}, FlushCase{1, 0, 1},
                                           FlushCase{0, 1, 2}, FlushCase{1, 1, 3},
                                           FlushCase{7, 0, 1}, FlushCase{0, 0x80000000, 2},
                                           FlushCase{0xFFFFFFFF, 2, 3}));

TEST_F(Usblink, FlushPassesTheTransferResult) {
    g_fake.control_result = 0;
    EXPECT_EQ(adapter_flushBulkBuffer(0x42, 1, 1), 0);
}

// Bytes 00 2F 00 00 read as 0x2F00 and 78 56 34 12 as 0x12345678. The request is the same as for a
// flush with both flags clear; only the length of 8 and the buffer tell them apart.
TEST_F(Usblink, BulkStatusReadsTwoLittleEndianWords) {
    const uint8_t record[8] = {0x00, 0x2F, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12};
    std::memcpy(g_fake.status_record, record, 8);
    uint32_t w0 = 0, w1 = 0;
    EXPECT_EQ(adapter_getBulkStatus(0x42, &w0, &w1), 1);
    EXPECT_EQ(w0, 0x2F00u);
    EXPECT_EQ(w1, 0x12345678u);
    EXPECT_EQ(g_fake.request_type, 0xA1);
    EXPECT_EQ(g_fake.request, 0xD0);
    EXPECT_EQ(g_fake.value, 0);
    EXPECT_EQ(g_fake.windex, 0);
    EXPECT_EQ(g_fake.length, 8);
    EXPECT_FALSE(g_fake.buffer_null);
}

// The fake fills the buffer with 0x11 even though the transfer fails, so the words keep their
// values only if the result is checked before they are stored.
TEST_F(Usblink, FailedBulkStatusLeavesTheWordsAlone) {
    std::memset(g_fake.status_record, 0x11, 8);
    g_fake.control_result = 0;
    uint32_t w0 = 0xDEAD, w1 = 0xBEEF;
    EXPECT_EQ(adapter_getBulkStatus(0x42, &w0, &w1), 0);
    EXPECT_EQ(w0, 0xDEADu);
    EXPECT_EQ(w1, 0xBEEFu);
}

TEST_F(Usblink, InfoIsConstantWhateverTheHandle) {
    for (adapter_handle_t handle : {0u, 1u, 0x42u, 0xFFFFFFFFu}) {
        uint32_t capacity = 0, second = 0;
        EXPECT_EQ(adapter_getInfo(handle, &capacity, &second), 1);
        EXPECT_EQ(capacity, 0x3000u);
        EXPECT_EQ(second, 0x3000u);
    }
    // Shows that the answer comes without any USB traffic, which is why even handle 0 succeeds.
    EXPECT_EQ(g_fake.calls, 0);
}

#if defined(USBLINK_PATH)
// Loads the built library itself and uses no fixture, so no fake backend is set up here. It
// expects a machine with no matching probe attached: with one, the connect could succeed and the
// test would fail.
TEST(UsblinkLibrary, ExportsTheEightNamesAndFindsNoProbeHere) {
    plat::Library lib(USBLINK_PATH);
    ASSERT_TRUE(lib) << plat::last_library_error();
    for (const char* name : ADAPTER_ENTRY_NAMES)
        EXPECT_NE(lib.symbol(name), nullptr) << name;
    auto connect = lib.function<adapter_connect_fn>("adapter_connect");
    adapter_handle_t handle = 0x77;
    EXPECT_EQ(connect(0, &handle), 0);
    EXPECT_EQ(handle, 0u);
    auto status = lib.function<adapter_getBulkStatus_fn>("adapter_getBulkStatus");
    uint32_t w0 = 5, w1 = 6;
    // The handle 0x101 was never returned by a connect; the call must fail and leave the caller's
    // word at 5.
    EXPECT_EQ(status(0x101, &w0, &w1), 0);
    EXPECT_EQ(w0, 5u);
    auto read = lib.function<adapter_read_fn>("adapter_read");
    uint8_t buffer[4];
    uint32_t got = 9;
    EXPECT_EQ(read(0x101, buffer, 4, &got), 0);
}
#endif

} // namespace
