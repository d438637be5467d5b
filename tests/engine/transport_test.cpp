// Opening and closing the link, the flush with its flow control and the
// receive, against the scripted adapter.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "platform/clock.h"
#include "platform/clock_testing.h"
#include "probedrv/engine/transport_testing.h"
#include "tests/engine/link_fixture.h"

namespace {

// Each byte follows from its position, so lost, repeated or swapped stretches show up in a
// comparison: pattern(4, 50) is 50, 51, 52, 53. The values wrap after 255, so a shift by exactly
// 256 bytes would go unnoticed.
std::vector<uint8_t> pattern(uint32_t count, uint8_t start = 1) {
    std::vector<uint8_t> v(count);
    std::iota(v.begin(), v.end(), start);
    return v;
}

// This only fills the command ring; nothing reaches the probe before link_flush. A failed ASSERT
// leaves this helper but not the test that called it.
void queue(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(queue_bytes(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
}

// The 0xEE filler tells bytes that take_answer never wrote from the zeros it supplies when fewer
// than `count` are held.
std::vector<uint8_t> take(uint32_t count) {
    std::vector<uint8_t> out(count, 0xEE);
    EXPECT_EQ(take_answer(count, out.data()), count);
    return out;
}

// Lists the sizes the driver asked for, not what the probe delivered, so a short read shows as a
// following smaller request.
std::vector<uint32_t> read_sizes(const ScriptedAdapter& probe) {
    std::vector<uint32_t> sizes;
    for (const scripted_call& c : probe.calls_of(SC_READ))
        sizes.push_back(c.a);
    return sizes;
}

// A clock that runs a second per look, so time limits pass at once.
uint32_t g_fast_ticks = 0;
uint32_t fast_clock() {
    return g_fast_ticks += 1000;
}

// ---- opening and closing -------------------------------------------------

TEST_F(LinkTest, OpenAsksInfoConnectsAndFlushesBothBuffers) {
    probe.set_info(4096, 99);
    probe.set_handle(0xCAFE);
    ASSERT_EQ(link_open(PROBE_ADAPTER), 1);
    auto calls = probe.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, SC_INFO);
    EXPECT_EQ(calls[1].kind, SC_CONNECT);
    EXPECT_EQ(calls[1].a, 0u);
    EXPECT_EQ(calls[2].kind, SC_FLUSH);
    EXPECT_EQ(calls[2].handle, 0xCAFEu);
    EXPECT_EQ(calls[2].a, 1u);
    EXPECT_EQ(calls[2].b, 1u);
    EXPECT_EQ(link_handle(), 0xCAFEu);
    EXPECT_EQ(probe_capacity(), 4096u);
    EXPECT_NE(bound_adapter().module, nullptr);

    // Forgets the calls made by the open, so the list below holds the close alone.
    probe.reset();
    EXPECT_EQ(link_close(), 1);
    auto closing = probe.calls();
    ASSERT_EQ(closing.size(), 1u);
    EXPECT_EQ(closing[0].kind, SC_DISCONNECT);
    EXPECT_EQ(closing[0].handle, 0xCAFEu);
    EXPECT_EQ(link_handle(), 0u);
    EXPECT_EQ(bound_adapter().module, nullptr);
    // The capacity learned at open outlives the link; the handle and the bound module do not.
    EXPECT_EQ(probe_capacity(), 4096u);
}

struct OpenFailure {
    const char* name;
    uint32_t kind;
    // True only for a step after the connect: by then a handle exists, and a failed open has to
    // give it back.
    bool disconnects;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OpenFailure; otherwise failures print the raw bytes of the struct.
void PrintTo(const OpenFailure& f, std::ostream* os) {
    *os << f.name;
}

class LinkOpenFailure : public LinkTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(LinkOpenFailure, LeavesNothingBound) {
    // The arguments are the kind of call, which one of that kind fails counting from 1, and how
    // many bytes still get through on it.
    probe.fail(GetParam().kind, 1, 0);
    EXPECT_EQ(link_open(PROBE_ADAPTER), 0);
    EXPECT_EQ(bound_adapter().module, nullptr);
    EXPECT_EQ(link_handle(), 0u);
    EXPECT_EQ(probe.calls_of(SC_DISCONNECT).size(), GetParam().disconnects ? 1u : 0u);
    // A failed open is told by its return value alone; no error is recorded.
    EXPECT_EQ(last_error(), ERR_OK);
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Steps, LinkOpenFailure,
                         ::testing::Values(OpenFailure{"info", SC_INFO, false},
                                           OpenFailure{"connect", SC_CONNECT, false},
                                           OpenFailure{"flush", SC_FLUSH, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The info call itself succeeds here; the capacity of 0 is what makes the open fail, and the
// adapter must be unbound again.
TEST_F(LinkTest, OpenRefusesAProbeWithoutBuffer) {
    probe.set_info(0, 0);
    EXPECT_EQ(link_open(PROBE_ADAPTER), 0);
    EXPECT_EQ(bound_adapter().module, nullptr);
}

TEST_F(LinkTest, OpenWithUnknownAdapterFails) {
    EXPECT_EQ(link_open("no such adapter"), 0);
    EXPECT_EQ(probe.call_count(), 0u);
}

TEST_F(LinkTest, CloseWithoutOpenLinkCallsNothing) {
    EXPECT_EQ(link_close(), 1);
    EXPECT_EQ(probe.call_count(), 0u);
}

// Both rings hold something at the close: 10 command bytes never flushed, and 5 answer bytes
// received but never taken.
TEST_F(LinkTest, OpenStartsWithEmptyRings) {
    open_link();
    queue(pattern(10));
    probe.answer(pattern(8));
    ASSERT_EQ(link_receive(5, nullptr), 1);
    link_close();
    ASSERT_EQ(link_open(PROBE_ADAPTER), 1);
    EXPECT_EQ(command_bytes_held(), 0u);
    EXPECT_EQ(answer_bytes_held(), 0u);
    EXPECT_EQ(link_in_flight(), 0u);
}

// ---- flush ----------------------------------------------------------------

TEST_F(LinkTest, EmptyFlushCallsNothing) {
    open_link();
    // Starting at 99 shows that the flush writes both results even when it has nothing to do.
    uint32_t pending = 99, sent = 99;
    EXPECT_EQ(link_flush(&pending, &sent), 1);
    EXPECT_EQ(pending, 0u);
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(probe.call_count(), 0u);
}

TEST_F(LinkTest, FlushSendsTheQueueInOneWrite) {
    open_link();
    queue(pattern(6));
    queue(pattern(4, 50));
    // One byte of the ring always stays unused, hence the 1 taken off besides the 10 queued bytes.
    EXPECT_EQ(command_queue_free(), COMMAND_RING_SIZE - 1 - 10);
    uint32_t pending = 0, sent = 0;
    ASSERT_EQ(link_flush(&pending, &sent), 1);
    EXPECT_EQ(pending, 10u);
    EXPECT_EQ(sent, 10u);
    std::vector<uint8_t> expected = pattern(6);
    auto tail = pattern(4, 50);
    expected.insert(expected.end(), tail.begin(), tail.end());
    ASSERT_EQ(probe.writes().size(), 1u);
    EXPECT_EQ(probe.writes()[0], expected);
    EXPECT_TRUE(probe.calls_of(SC_STATUS).empty());
    EXPECT_EQ(link_in_flight(), 10u);
    EXPECT_EQ(command_bytes_held(), 0u);
}

TEST_F(LinkTest, QueueAcrossTheEndGoesOutInTwoWrites) {
    open_link();
    // Ten bytes are left before the end of the ring. A write takes one contiguous stretch, so the
    // 30 bytes go out as 10 and then 20 from the start.
    set_command_ring_position(COMMAND_RING_SIZE - 10);
    auto bytes = pattern(30);
    queue(bytes);
    uint32_t sent = 0;
    ASSERT_EQ(link_flush(nullptr, &sent), 1);
    EXPECT_EQ(sent, 30u);
    auto writes = probe.writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10));
    EXPECT_EQ(writes[1], std::vector<uint8_t>(bytes.begin() + 10, bytes.end()));
}

// Pieces are as large as the probe's buffer. The first 100 go out unpolled. The second piece needs
// two polls, as 40 + 100 exceeds 100 while 0 + 100 fits. The last 50 need a third poll, because
// the estimate is back at 100; that poll finds no scripted status left and reports 0, so 50 are in
// flight at the end.
TEST_F(LinkTest, QueueLargerThanTheProbeBufferGoesOutInPieces) {
    probe.set_info(100, 100);
    open_link();
    queue(pattern(250));
    probe.add_status(40, 0); // room for 60 only: asked again
    probe.add_status(0, 0);
    uint32_t sent = 0;
    ASSERT_EQ(link_flush(nullptr, &sent), 1);
    EXPECT_EQ(sent, 250u);
    auto writes = probe.writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].size(), 100u);
    EXPECT_EQ(writes[1].size(), 100u);
    EXPECT_EQ(writes[2].size(), 50u);
    EXPECT_EQ(probe.calls_of(SC_STATUS).size(), 3u);
    EXPECT_EQ(link_in_flight(), 50u);
}

// With 12288 bytes of capacity, 12000 + 500 does not fit, and neither does 11900 + 500; 11700 +
// 500 = 12200 does, so the write follows the third poll.
TEST_F(LinkTest, FlowControlPollsUntilTheProbeHasRoom) {
    open_link();
    set_link_in_flight(12000);
    probe.add_status(12000, 0);
    probe.add_status(11900, 7);
    probe.add_status(11700, 0);
    queue(pattern(500));
    ASSERT_EQ(link_flush(nullptr, nullptr), 1);
    auto calls = probe.calls();
    ASSERT_EQ(calls.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(calls[i].kind, SC_STATUS);
    EXPECT_EQ(calls[3].kind, SC_WRITE);
    // The estimate restarts from what the last poll reported, not from the 12000 held before.
    EXPECT_EQ(link_in_flight(), 11700u + 500u);
}

// The boundary case: 11788 + 500 is exactly 12288, and a buffer filled to the last byte still
// counts as room.
TEST_F(LinkTest, NoPollWhileTheEstimateLeavesRoom) {
    open_link();
    set_link_in_flight(12288 - 500);
    queue(pattern(500));
    ASSERT_EQ(link_flush(nullptr, nullptr), 1);
    EXPECT_TRUE(probe.calls_of(SC_STATUS).empty());
    EXPECT_EQ(link_in_flight(), 12288u);
}

// An answered exchange that ended with the command that answered leaves the
// probe empty: the next flush needs no poll. Commands still queued keep the
// estimate as it is.
TEST_F(LinkTest, AProbeDrainedByAnAnswerNeedsNoPoll) {
    open_link();
    set_link_in_flight(12288);
    link_probe_drained();
    EXPECT_EQ(link_in_flight(), 0u);
    queue(pattern(500));
    ASSERT_EQ(link_flush(nullptr, nullptr), 1);
    EXPECT_TRUE(probe.calls_of(SC_STATUS).empty());
    set_link_in_flight(12288);
    queue(pattern(4));
    link_probe_drained();
    EXPECT_EQ(link_in_flight(), 12288u);
}

TEST_F(LinkTest, FailedStatusPollFailsTheFlush) {
    open_link();
    set_link_in_flight(12288);
    queue(pattern(5));
    probe.fail(SC_STATUS, 1, 0);
    uint32_t sent = 99;
    EXPECT_EQ(link_flush(nullptr, &sent), 0);
    EXPECT_EQ(sent, 0u);
    EXPECT_TRUE(probe.writes().empty());
    // A failed poll brings no news of the probe, so the estimate stays as it was.
    EXPECT_EQ(link_in_flight(), 12288u);
}

TEST_F(LinkTest, ProbeThatNeverHasRoomEndsTheFlush) {
    open_link();
    set_link_in_flight(12288);
    // Enough full answers to outlast the time limit. If the script ran dry first, a poll would
    // report an empty probe and the write would go out.
    for (int i = 0; i < 100; ++i)
        probe.add_status(12288, 0);
    queue(pattern(5));
    plat::set_tick_source(fast_clock);
    EXPECT_EQ(link_flush(nullptr, nullptr), 0);
    EXPECT_TRUE(probe.writes().empty());
    EXPECT_TRUE(link_broken());
}

TEST_F(LinkTest, FailedSecondWriteReportsTheFirst) {
    open_link();
    set_command_ring_position(COMMAND_RING_SIZE - 10);
    queue(pattern(30));
    // The second write is the part after the wrap, so the 10 bytes before the end of the ring have
    // already gone out.
    probe.fail(SC_WRITE, 2, 0);
    uint32_t pending = 0, sent = 0;
    EXPECT_EQ(link_flush(&pending, &sent), 0);
    EXPECT_EQ(pending, 30u);
    EXPECT_EQ(sent, 10u);
    // Unlike a failed poll, a failed write clears the estimate, even though 10 bytes were written.
    EXPECT_EQ(link_in_flight(), 0u);
}

TEST_F(LinkTest, OverfullQueueIsNeverSent) {
    open_link();
    auto bytes = pattern(COMMAND_RING_SIZE - 1);
    queue(bytes);
    EXPECT_EQ(command_queue_free(), 0u);
    queue(pattern(1)); // would overwrite the oldest command
    // Queueing the extra byte still reports success; the overflow comes to light only here, and
    // then nothing of the queue is sent.
    EXPECT_EQ(link_flush(nullptr, nullptr), 0);
    EXPECT_TRUE(probe.writes().empty());
}

// ---- receive --------------------------------------------------------------

TEST_F(LinkTest, ReceiveReadsStraightIntoTheRing) {
    open_link();
    auto bytes = pattern(100);
    probe.answer(bytes);
    uint32_t received = 0;
    ASSERT_EQ(link_receive(100, &received), 1);
    EXPECT_EQ(received, 100u);
    EXPECT_EQ(read_sizes(probe), std::vector<uint32_t>{100});
    EXPECT_EQ(take(100), bytes);
    EXPECT_EQ(answer_bytes_held(), 0u);
}

// The ring ends at 10240, so only 40 bytes fit before the wrap. Two reads would do, but a gap this
// small is bridged with a single read of all 100 that is then spread over both ends.
TEST_F(LinkTest, SmallGapAtTheEndReadsThroughOneBuffer) {
    open_link();
    set_answer_ring_position(10200);
    auto bytes = pattern(100);
    probe.answer(bytes);
    ASSERT_EQ(link_receive(100, nullptr), 1);
    EXPECT_EQ(read_sizes(probe), std::vector<uint32_t>{100});
    EXPECT_EQ(take(100), bytes);
}

// From 10100 there are 140 bytes up to the end, enough to be worth a read of their own; the other
// 60 go to the start. Together with the test above this shows 40 counting as small and 140 as
// large, not where the limit lies.
TEST_F(LinkTest, LargeGapAtTheEndSplitsTheRead) {
    open_link();
    set_answer_ring_position(10100);
    auto bytes = pattern(200);
    probe.answer(bytes);
    ASSERT_EQ(link_receive(200, nullptr), 1);
    EXPECT_EQ(read_sizes(probe), (std::vector<uint32_t>{140, 60}));
    EXPECT_EQ(take(200), bytes);
}

TEST_F(LinkTest, ShortReadsAskAgainForTheRest) {
    open_link();
    auto bytes = pattern(20);
    probe.answer(bytes);
    // Each request is for all that is still owed: 20, then 20 - 7 = 13, then 13 - 7 = 6.
    probe.set_read_limit(7);
    uint32_t received = 0;
    ASSERT_EQ(link_receive(20, &received), 1);
    EXPECT_EQ(received, 20u);
    EXPECT_EQ(read_sizes(probe), (std::vector<uint32_t>{20, 13, 6}));
    EXPECT_EQ(take(20), bytes);
}

TEST_F(LinkTest, FailedReadTellsHowManyArrived) {
    open_link();
    probe.answer(pattern(50));
    probe.set_read_limit(20);
    // The third read fails but still delivers 5 bytes, and these count too: 20 + 20 + 5 = 45.
    probe.fail(SC_READ, 3, 5);
    uint32_t received = 0;
    EXPECT_EQ(link_receive(50, &received), 0);
    EXPECT_EQ(received, 45u);
}

TEST_F(LinkTest, FailedReadAfterACompletedPassCountsBoth) {
    open_link();
    set_answer_ring_position(10100);
    probe.answer(pattern(200));
    // The first pass of 140 up to the ring's end is complete; the second fails with nothing, so
    // 140 is the total.
    probe.fail(SC_READ, 2, 0);
    uint32_t received = 0;
    EXPECT_EQ(link_receive(200, &received), 0);
    EXPECT_EQ(received, 140u);
}

TEST_F(LinkTest, ProbeThatSendsNothingEndsTheReceive) {
    open_link();
    uint32_t received = 99;
    EXPECT_EQ(link_receive(4, &received), 0);
    EXPECT_EQ(received, 0u);
}

// A request for the full ring size is already too much, and it is refused before any read.
TEST_F(LinkTest, AnswersThatCannotFitAreRefused) {
    open_link();
    probe.answer(pattern(200));
    EXPECT_EQ(link_receive(ANSWER_RING_SIZE, nullptr), 0);
    EXPECT_TRUE(probe.calls_of(SC_READ).empty());
}

// Of the bytes 1 to 6, two are skipped and two taken. Taking 4 more finds only 5 and 6 and fills
// up with zeros, and skipping 10 with nothing held leaves the count at 0 instead of wrapping below
// it.
TEST_F(LinkTest, TakeAndSkipStayWithinWhatIsHeld) {
    open_link();
    probe.answer(pattern(6));
    ASSERT_EQ(link_receive(6, nullptr), 1);
    skip_answer(2);
    EXPECT_EQ(take(2), (std::vector<uint8_t>{3, 4}));
    EXPECT_EQ(take(4), (std::vector<uint8_t>{5, 6, 0, 0}));
    skip_answer(10);
    EXPECT_EQ(answer_bytes_held(), 0u);
}

// ---- no stale answers after a failure -------------------------------------

class StaleAnswer : public LinkTest {
  protected:
    // An exchange of 8 command bytes and `answer` answer bytes.
    int exchange(uint32_t answer) {
        queue(pattern(8));
        if (!link_flush(nullptr, nullptr)) return 0;
        return link_receive(answer, nullptr);
    }
};

TEST_F(StaleAnswer, FailedReceiveFailsLaterExchangesUntilReopened) {
    open_link();
    probe.answer(pattern(3, 0xA0)); // one byte short of the answer
    EXPECT_EQ(exchange(4), 0);
    EXPECT_TRUE(link_broken());
    // If the link were still usable, the next exchange would take these leftovers for its own
    // answer. It must fail without a single call, leaving all 5 bytes in the probe.
    probe.answer(pattern(5, 0xB0)); // the rest arrives late
    uint32_t calls = probe.call_count();
    EXPECT_EQ(exchange(4), 0);
    EXPECT_EQ(probe.call_count(), calls);
    EXPECT_EQ(probe.answer_left(), 5u);
    EXPECT_EQ(answer_bytes_held(), 0u);
    // The refused exchange does not leave its 8 command bytes queued either.
    EXPECT_EQ(command_bytes_held(), 0u);

    link_close();
    probe.reset(); // the probe drops its buffers when the link opens
    ASSERT_EQ(link_open(PROBE_ADAPTER), 1);
    EXPECT_FALSE(link_broken());
    probe.answer(pattern(4, 0xC0));
    ASSERT_EQ(exchange(4), 1);
    EXPECT_EQ(take(4), pattern(4, 0xC0));
}

// The first pass takes 140 of the 150 bytes up to the ring's end, and the second runs short. The
// receive fails as a whole, so the 140 bytes already in the ring are not kept for a later take.
TEST_F(StaleAnswer, BytesOfCompletedPassesAreDropped) {
    open_link();
    set_answer_ring_position(10100);
    probe.answer(pattern(150));
    EXPECT_EQ(link_receive(200, nullptr), 0);
    EXPECT_EQ(answer_bytes_held(), 0u);
}

TEST_F(StaleAnswer, FailedFlushFailsLaterExchangesUntilReopened) {
    open_link();
    probe.fail(SC_WRITE, 1, 0);
    EXPECT_EQ(exchange(4), 0);
    // Nothing is scripted to fail any more, so the next exchange fails only because the link
    // remembers the earlier failure.
    probe.reset();
    EXPECT_EQ(exchange(4), 0);
    EXPECT_EQ(probe.call_count(), 0u);
    link_close();
    ASSERT_EQ(link_open(PROBE_ADAPTER), 1);
    probe.reset();
    probe.answer(pattern(4, 0x70));
    ASSERT_EQ(exchange(4), 1);
    ASSERT_EQ(probe.writes().size(), 1u);
    // Just the 8 bytes of this exchange go out; the commands of the two failed ones are gone.
    EXPECT_EQ(probe.writes()[0], pattern(8));
    EXPECT_EQ(take(4), pattern(4, 0x70));
}

TEST_F(StaleAnswer, ReadsThatNeverDeliverEnd) {
    open_link();
    // The adapter reports no failure here, so the time limit has to end the loop, and this clock
    // reaches it without waiting.
    plat::set_tick_source(fast_clock);
    // A read that succeeds with nothing would otherwise be asked again forever.
    probe.set_empty_reads_succeed(1);
    EXPECT_EQ(link_receive(4, nullptr), 0);
}

} // namespace
