// Encodings and answer sizes of the probe commands, as they reach the wire.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "probedrv/engine/cmdset.h"
#include "probedrv/engine/transport_testing.h"
#include "tests/engine/link_fixture.h"

using namespace probedrv;

namespace {

// The reference lets the captureless lambdas below reach the command set.
const cmdset_desc& C = STELLARIS_CMDSET;
// Three different bytes make a wrong order or a wrong count visible in the block commands.
const uint8_t DATA3[] = {0xAA, 0xBB, 0xCC};

// One row of the table: a call into the command set, the bytes it must put on the wire and the
// answer size it must return.
struct Encoding {
    // It becomes part of the test's name, so it has to be unique and may hold only letters, digits
    // and underscores.
    const char* name;
    // The call is stored, not its result: it queues bytes, so it may run only inside a test, once
    // the link is open.
    std::function<uint32_t()> build;
    std::vector<uint8_t> bytes;
    // A status adds one byte to single transfers and two to blocks: a 4-byte read becomes 5, a
    // 512-byte block 514. A plain write expects 0 bytes, and a write with status just the status.
    uint32_t answer;
};

// GoogleTest finds this through the namespace of Encoding and prints the name in place of a raw
// dump of the struct.
void PrintTo(const Encoding& e, std::ostream* os) {
    *os << e.name;
}

// Every slot is called through the command set, so the table also checks the
// slot order.
const std::vector<Encoding>& encodings() {
    // The clock goes out in whole kHz, low byte first and cut to 16 bits: 70000000 Hz is 70000
    // kHz, or 0x11170, sent as 0x70 0x11, and 999 Hz rounds down to 0. DP and AP commands ask for
    // a status through bit 7 of the register byte, so 0x08 becomes 0x88, while memory commands use
    // their second byte. Only the value 1 asks; the rows with 2 expect the plain form. Block
    // lengths take two bytes, low byte first, ahead of the address.
    static const std::vector<Encoding> table = {
        {"clock_500k", [] { return C.set_clock(500000); }, {0x43, 0xF4, 0x01, 0x41, 0x01}, 4},
        {"clock_2M", [] { return C.set_clock(2000000); }, {0x43, 0xD0, 0x07, 0x41, 0x01}, 4},
        {"clock_999_is_0kHz", [] { return C.set_clock(999); }, {0x43, 0x00, 0x00, 0x41, 0x01}, 4},
        {"clock_low_16_bits",
         [] { return C.set_clock(70000000); },
         {0x43, 0x70, 0x11, 0x41, 0x01},
         4},
        {"idcode", [] { return C.read_idcode(); }, {0x83, 0x00}, 4},
        {"dp_write",
         [] { return C.dp_write(0x4, 0x50000000, 0); },
         {0x84, 0x04, 0x00, 0x00, 0x00, 0x50},
         0},
        {"dp_write_status",
         [] { return C.dp_write(0x8, 0x12345678, 1); },
         {0x84, 0x88, 0x78, 0x56, 0x34, 0x12},
         1},
        {"ap_write",
         [] { return C.ap_write(0x0, 0x23000052, 0); },
         {0x86, 0x00, 0x52, 0x00, 0x00, 0x23},
         0},
        {"ap_write_status",
         [] { return C.ap_write(0x4, 1, 1); },
         {0x86, 0x84, 0x01, 0x00, 0x00, 0x00},
         1},
        {"dp_read", [] { return C.dp_read(0x4, 0); }, {0x83, 0x04}, 4},
        {"dp_read_status", [] { return C.dp_read(0x8, 1); }, {0x83, 0x88}, 5},
        {"dp_read_status_2_does_not_ask", [] { return C.dp_read(0x8, 2); }, {0x83, 0x08}, 4},
        {"ap_read", [] { return C.ap_read(0xC, 0); }, {0x85, 0x0C}, 4},
        {"ap_read_idr", [] { return C.ap_read(0xFC, 0); }, {0x85, 0xFC}, 4},
        {"ap_read_status", [] { return C.ap_read(0xC, 1); }, {0x85, 0x8C}, 5},
        {"write_u8",
         [] { return C.write_u8(0x20000001, 0x5A, 0); },
         {0x88, 0x00, 0x01, 0x00, 0x00, 0x20, 0x5A},
         0},
        {"write_u8_status",
         [] { return C.write_u8(0x20000001, 0x5A, 1); },
         {0x88, 0x01, 0x01, 0x00, 0x00, 0x20, 0x5A},
         1},
        {"write_u16",
         [] { return C.write_u16(0x20000100, 0xBE00, 0); },
         {0x8A, 0x00, 0x00, 0x01, 0x00, 0x20, 0x00, 0xBE},
         0},
        {"write_u32",
         [] { return C.write_u32(0xE000EDF0, 0xA05F0003, 0); },
         {0x8C, 0x00, 0xF0, 0xED, 0x00, 0xE0, 0x03, 0x00, 0x5F, 0xA0},
         0},
        {"write_u32_status",
         [] { return C.write_u32(0xE000EDF0, 0xA05F0003, 1); },
         {0x8C, 0x01, 0xF0, 0xED, 0x00, 0xE0, 0x03, 0x00, 0x5F, 0xA0},
         1},
        {"read_u8",
         [] { return C.read_u8(0x08000003, 0); },
         {0x87, 0x00, 0x03, 0x00, 0x00, 0x08},
         1},
        {"read_u8_status",
         [] { return C.read_u8(0x08000003, 1); },
         {0x87, 0x01, 0x03, 0x00, 0x00, 0x08},
         2},
        {"read_u16",
         [] { return C.read_u16(0x20000002, 0); },
         {0x89, 0x00, 0x02, 0x00, 0x00, 0x20},
         2},
        {"read_u16_status",
         [] { return C.read_u16(0x20000002, 1); },
         {0x89, 0x01, 0x02, 0x00, 0x00, 0x20},
         3},
        {"read_u32",
         [] { return C.read_u32(0xE000EDF0, 0); },
         {0x8B, 0x00, 0xF0, 0xED, 0x00, 0xE0},
         4},
        {"read_u32_status",
         [] { return C.read_u32(0xE000EDF0, 1); },
         {0x8B, 0x01, 0xF0, 0xED, 0x00, 0xE0},
         5},
        {"read_u32_status_2",
         [] { return C.read_u32(0xE000EDF0, 2); },
         {0x8B, 0x00, 0xF0, 0xED, 0x00, 0xE0},
         4},
        {"write_block_alt",
         [] { return C.write_block_alt(0x20000000, DATA3, 3, 0); },
         {0x8E, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x20, 0xAA, 0xBB, 0xCC},
         0},
        {"write_block_alt_status",
         [] { return C.write_block_alt(0x20000000, DATA3, 3, 1); },
         {0x8E, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x20, 0xAA, 0xBB, 0xCC},
         2},
        {"read_block_alt",
         [] { return C.read_block_alt(0x00000200, 512, 0); },
         {0x8D, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00},
         512},
        {"read_block_alt_status",
         [] { return C.read_block_alt(0x00000200, 512, 1); },
         {0x8D, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00},
         514},
        {"write_block",
         [] { return C.write_block(0x20000000, DATA3, 3, 0); },
         {0x90, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x20, 0xAA, 0xBB, 0xCC},
         0},
        {"write_block_status",
         [] { return C.write_block(0x20000000, DATA3, 3, 1); },
         {0x90, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x20, 0xAA, 0xBB, 0xCC},
         2},
        {"write_block_empty",
         [] { return C.write_block(0x20000000, nullptr, 0, 0); },
         {0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20},
         0},
        {"read_block",
         [] { return C.read_block(0x00000200, 512, 0); },
         {0x8F, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00},
         512},
        {"read_block_status",
         [] { return C.read_block(0x00000200, 512, 1); },
         {0x8F, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00},
         514},
        {"read_block_max",
         [] { return C.read_block(0x20000000, 0xFFFF, 0); },
         {0x8F, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x20},
         0xFFFF},
        {"target_reset",
         [] {
             // The reset is a bare command byte queued directly, not through a slot; it has no
             // answer, so the row supplies the 0 itself.
             queue_bytes(&CMD_TARGET_RESET, 1);
             return 0u;
         },
         {0x44},
         0},
    };
    return table;
}

// The parameter interface is added to LinkTest so that parameterized and plain tests can share one
// fixture.
class CommandEncoding : public LinkTest, public ::testing::WithParamInterface<Encoding> {};

TEST_P(CommandEncoding, QueuesExactBytesAndAnnouncesTheAnswer) {
    // The link has to be open before the row's call queues anything.
    open_link();
    EXPECT_EQ(GetParam().build(), GetParam().answer);
    // Queued commands reach the probe only with the flush, so the writes are examined after it.
    ASSERT_EQ(link_flush(nullptr, nullptr), 1);
    auto writes = probe.writes();
    // A single write with exactly these bytes also shows that opening the link left nothing else
    // in the queue.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], GetParam().bytes);
}

// The table is a static inside a function, so it is built when first asked for and does not depend
// on the initialization order of globals.
INSTANTIATE_TEST_SUITE_P(All, CommandEncoding, ::testing::ValuesIn(encodings()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, CommandSetNameAndSilentSlots) {
    EXPECT_STREQ(C.name, "stellaris cortex m cmd");
    open_link();
    // Both slots succeed without queuing anything: prepare reports 1, release announces no answer
    // bytes, and the count held stays 0.
    EXPECT_EQ(C.prepare(nullptr), 1);
    EXPECT_EQ(C.release(), 0u);
    EXPECT_EQ(command_bytes_held(), 0u);
}

TEST_F(LinkTest, CommandsQueueBackToBackAndAnswersComeInOrder) {
    open_link();
    uint32_t sum = C.set_clock(500000) + C.read_idcode() + C.read_u16(0x20000000, 0);
    // The answers add up as 4 for the clock, 4 for the ID code and 2 for the halfword.
    ASSERT_EQ(sum, 10u);
    // The bytes form one stream without separators, so only the announced sizes tell where each
    // answer ends.
    probe.answer({1, 2, 3, 4, 0x77, 0x04, 0xBA, 0x2B, 0x34, 0x12});
    ASSERT_EQ(link_flush(nullptr, nullptr), 1);
    ASSERT_EQ(link_receive(sum, nullptr), 1);
    ASSERT_EQ(probe.writes().size(), 1u);
    // The three commands share one write of 5 + 2 + 6 = 13 bytes.
    EXPECT_EQ(probe.writes()[0].size(), 5u + 2u + 6u);
    lock_answers();
    // The clock's answer has to be dropped first; otherwise the next four bytes taken would be 1,
    // 2, 3, 4 instead of the ID code.
    skip_answer(4);
    unlock_answers();
    uint8_t id[4], half[2];
    take_answer(4, id);
    take_answer(2, half);
    // The top byte is widened to unsigned before the shift, since a byte of 0x80 or more would not
    // fit a signed int there.
    EXPECT_EQ(id[0] | id[1] << 8 | id[2] << 16 | uint32_t(id[3]) << 24, 0x2BBA0477u);
    EXPECT_EQ(half[0] | half[1] << 8, 0x1234);
}

TEST_F(LinkTest, BlockTooLongForItsLengthFieldFailsTheExchange) {
    open_link();
    // One byte more than the limit is the smallest length that must be refused.
    std::vector<uint8_t> data(CMD_BLOCK_MAX + 1, 0x11);
    // The refused write queues nothing and returns 0, just as a good write without status does;
    // the failure shows up only at the flush, which then sends nothing.
    EXPECT_EQ(C.write_block(0x20000000, data.data(), CMD_BLOCK_MAX + 1, 0), 0u);
    EXPECT_EQ(command_bytes_held(), 0u);
    EXPECT_EQ(link_flush(nullptr, nullptr), 0);
    EXPECT_TRUE(probe.writes().empty());

    // Reopening gives the read case a fresh link, so its failure cannot be left over from the
    // write.
    link_close();
    ASSERT_EQ(link_open(PROBE_ADAPTER), 1);
    // This valid command shows that one bad block spoils the whole exchange, including what was
    // queued before it.
    C.read_u32(0, 0);
    // The read still returns the full length, so the return value is no sign of success; callers
    // have to check the flush.
    EXPECT_EQ(C.read_block(0x20000000, CMD_BLOCK_MAX + 1, 0), CMD_BLOCK_MAX + 1);
    EXPECT_EQ(link_flush(nullptr, nullptr), 0);
}

} // namespace
