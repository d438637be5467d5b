// The probe side of the bench: adapter entry points, the command stream and
// its answers, the debug port, the bulk status and the time model.
#include "probe_wire.h"
#include "sim/bench.h"

#include <gtest/gtest.h>

using namespace simtest;

namespace {

constexpr uint8_t NO_POWER = probesim::STATUS_NO_POWER | probesim::STATUS_FAULT;

class Wire : public ::testing::Test {
  protected:
    void SetUp() override {
        fresh_bench();
        ASSERT_TRUE(link.open());
    }
    Link link;
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

} // namespace

TEST(WireEntry, InfoNeedsNoDeviceAndConnectGivesOneHandle) {
    fresh_bench();
    uint32_t cap = 0, second = 0;
    EXPECT_EQ(adapter_getInfo(0, &cap, &second), 1);
    EXPECT_EQ(cap, probesim::PROBE_BUFFER_BYTES);
    EXPECT_EQ(second, probesim::PROBE_BUFFER_BYTES);

    adapter_handle_t h = 0, h2 = 77;
    ASSERT_EQ(adapter_connect(0, &h), 1);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(adapter_connect(0, &h2), 0) << "the probe is already open";
    EXPECT_EQ(h2, 0u);
    uint32_t w0, w1, n;
    uint8_t b[4] = {probesim::OP_DP_READ, 0, 0, 0};
    EXPECT_EQ(adapter_getBulkStatus(h + 1, &w0, &w1), 0) << "wrong handle";
    EXPECT_EQ(adapter_write(h + 1, b, 2, &n), 0);
    EXPECT_EQ(adapter_disconnect(h + 1), 0);
    EXPECT_EQ(adapter_disconnect(h), 1);
    EXPECT_EQ(adapter_disconnect(h), 0) << "already closed";
    EXPECT_EQ(adapter_write(h, b, 2, &n), 0);
}

TEST(WireEntry, IdcodeAndClockAnswerPerBoard) {
    struct Case {
        const char* board;
        uint32_t idcode;
    };
    const Case cases[] = {{"lm3s811", 0x1BA01477},
                          {"lm3s6965", 0x1BA01477},
                          {"tm4c123gh6pm", 0x2BA01477},
                          {"TM4C123GH6PM", 0x2BA01477},
                          {"tm4c1294ncpdt", 0x2BA01477}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        fresh_bench(c.board);
        Link link;
        ASSERT_TRUE(link.open());
        std::vector<uint8_t> a;
        Batch b;
        b.set_clock(500000).read_idcode();
        EXPECT_EQ(b.bytes, (std::vector<uint8_t>{0x43, 0xF4, 0x01, 0x41, 0x01, 0x83, 0x00}));
        ASSERT_TRUE(link.exchange(b, &a));
        ASSERT_EQ(a.size(), 8u);
        EXPECT_EQ(le32(a, 0), 500u) << "the clock in effect, in kHz";
        EXPECT_EQ(le32(a, 4), c.idcode);
    }
    EXPECT_EQ(probesim_configure("lm3s9999"), 0);
    EXPECT_STREQ(probesim_board(), "tm4c1294ncpdt");
}

TEST_F(Wire, ClockIsClampedToTheProbesRange) {
    std::vector<uint8_t> a;
    ASSERT_TRUE(link.exchange(Batch().set_clock(999).set_clock(65535000), &a));
    EXPECT_EQ(le32(a, 0), probesim::SWD_MIN_KHZ);
    EXPECT_EQ(le32(a, 4), probesim::SWD_MAX_KHZ);
}

TEST_F(Wire, MemoryNeedsThePoweredDebugDomain) {
    std::vector<uint8_t> a;
    ASSERT_TRUE(
        link.exchange(Batch().write_u32(SRAM_BASE, 0x11223344, 1).read_u32(SRAM_BASE, 1), &a));
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(a[0], NO_POWER) << "write refused";
    EXPECT_EQ(le32(a, 1), 0u);
    EXPECT_EQ(a[5], NO_POWER);

    ASSERT_TRUE(link.exchange(Batch().dp_write(0x4, POWER_UP).dp_read(0x4), &a));
    EXPECT_EQ(le32(a, 0), 0xF0000000u) << "both power requests acknowledged";
    ASSERT_TRUE(
        link.exchange(Batch().write_u32(SRAM_BASE, 0x11223344, 1).read_u32(SRAM_BASE, 1), &a));
    EXPECT_EQ(a, (std::vector<uint8_t>{0x00, 0x44, 0x33, 0x22, 0x11, 0x00}));
}

TEST_F(Wire, EveryCommandAnswersExactlyItsAnnouncedBytes) {
    link.power_up();
    std::vector<uint8_t> data = pattern(10, 1);
    for (uint32_t status : {0u, 1u, 2u}) {
        SCOPED_TRACE(status);
        Batch b;
        b.set_clock(1000000)
            .read_idcode()
            .dp_write(0x8, 0, status)
            .ap_write(0x04, SRAM_BASE, status)
            .dp_read(0x4, status)
            .ap_read(0x00, status)
            .write_u8(SRAM_BASE + 1, 0xAB, status)
            .write_u16(SRAM_BASE + 2, 0xBEEF, status)
            .write_u32(SRAM_BASE + 4, 0x01020304, status)
            .read_u8(SRAM_BASE + 1, status)
            .read_u16(SRAM_BASE + 2, status)
            .read_u32(SRAM_BASE + 4, status)
            .write_block(SRAM_BASE + 16, data, status, true)
            .read_block(SRAM_BASE + 16, 10, status, true)
            .write_block(SRAM_BASE + 32, data, status)
            .read_block(SRAM_BASE + 32, 10, status)
            .read_block(SRAM_BASE + 32, 0, status);
        std::vector<uint8_t> a;
        ASSERT_TRUE(link.exchange(b, &a));
        EXPECT_EQ(a.size(), b.answer);
        // Nothing more follows: the next read finds no answer bytes.
        uint8_t extra;
        uint32_t got = 0;
        EXPECT_EQ(adapter_read(link.handle(), &extra, 1, &got), 0);
        EXPECT_EQ(got, 0u);
    }
}

TEST_F(Wire, SingleAndBlockAccessesRoundTrip) {
    link.power_up();
    std::vector<uint8_t> a;
    ASSERT_TRUE(link.exchange(Batch()
                                  .write_u32(SRAM_BASE, 0xA1B2C3D4)
                                  .write_u8(SRAM_BASE + 5, 0x5A)
                                  .write_u16(SRAM_BASE + 6, 0x1234)
                                  .write_u32(SRAM_BASE + 9, 0xCAFEF00D) // unaligned
                                  .read_u32(SRAM_BASE)
                                  .read_u8(SRAM_BASE + 5)
                                  .read_u16(SRAM_BASE + 6)
                                  .read_u32(SRAM_BASE + 9)
                                  .read_u16(SRAM_BASE + 1),
                              &a));
    ASSERT_EQ(a.size(), 13u);
    EXPECT_EQ(le32(a, 0), 0xA1B2C3D4u);
    EXPECT_EQ(a[4], 0x5A);
    EXPECT_EQ(a[5] | a[6] << 8, 0x1234);
    EXPECT_EQ(le32(a, 7), 0xCAFEF00Du);
    EXPECT_EQ(a[11] | a[12] << 8, 0xB2C3);

    struct Case {
        uint32_t addr;
        size_t length;
        bool alt;
    };
    const Case cases[] = {{SRAM_BASE + 0x100, 1024, false},
                          {SRAM_BASE + 0x3FE, 1030, false},
                          {SRAM_BASE + 0x801, 7, false},
                          {SRAM_BASE + 0x900, 64, true},
                          {SRAM_BASE + 0xA03, 9, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        std::vector<uint8_t> data = pattern(c.length, static_cast<uint8_t>(c.addr));
        ASSERT_TRUE(link.exchange(Batch().write_block(c.addr, data, 0, c.alt)));
        ASSERT_TRUE(link.exchange(
            Batch().read_block(c.addr, static_cast<uint16_t>(c.length), 0, c.alt), &a));
        EXPECT_EQ(a, data);
        std::vector<uint8_t> direct(c.length);
        ASSERT_EQ(probesim_peek(c.addr, direct.data(), static_cast<uint32_t>(c.length)), 1);
        EXPECT_EQ(direct, data);
    }
}

TEST_F(Wire, CommandsSplitAcrossWritesAreJoined) {
    link.power_up();
    std::vector<uint8_t> data = pattern(100, 9);
    Batch b;
    b.write_block(SRAM_BASE + 0x40, data)
        .read_u32(SRAM_BASE + 0x40)
        .read_block(SRAM_BASE + 0x40, 100);
    // Cut inside the block header, inside its data, inside a read command.
    const size_t cuts[] = {3, 50, 110, b.bytes.size()};
    size_t from = 0;
    for (size_t cut : cuts) {
        ASSERT_TRUE(link.send({b.bytes.begin() + from, b.bytes.begin() + cut}));
        from = cut;
    }
    std::vector<uint8_t> a;
    ASSERT_TRUE(link.receive(b.answer, &a));
    EXPECT_EQ(le32(a, 0), le32(data, 0));
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 4, a.end()), data);
}

TEST_F(Wire, TheBusRefusesFlashWritesAndUnmappedAddresses) {
    link.power_up();
    std::vector<uint8_t> word = {1, 2, 3, 4};
    ASSERT_EQ(probesim_poke(0x100, word.data(), 4), 1);
    std::vector<uint8_t> a;
    ASSERT_TRUE(link.exchange(Batch()
                                  .write_u32(0x100, 0, 1)
                                  .write_block(0x200, {0, 0, 0, 0}, 1)
                                  .read_u32(0x30000000, 1)
                                  .read_block(0x1FFFFFFC, 8, 1)
                                  .read_u32(0x100, 1),
                              &a));
    ASSERT_EQ(a.size(), 1u + 2 + 5 + 10 + 5);
    EXPECT_EQ(a[0], probesim::STATUS_FAULT);
    EXPECT_EQ(a[1] | a[2] << 8, probesim::STATUS_FAULT);
    EXPECT_EQ(le32(a, 3), 0u);
    EXPECT_EQ(a[7], probesim::STATUS_FAULT);
    EXPECT_EQ(a[16] | a[17] << 8, probesim::STATUS_FAULT) << "a block reaching unmapped memory";
    EXPECT_EQ(le32(a, 18), 0x04030201u) << "flash unchanged";
    EXPECT_EQ(a[22], 0x00);
    EXPECT_EQ(counters().bus_faults, 4u);
}

TEST_F(Wire, UnknownOpcodesAreSkippedAndCounted) {
    std::vector<uint8_t> a;
    ASSERT_TRUE(link.exchange(Batch().raw({0x00, 0xFF, 0x42}).read_idcode(), &a));
    EXPECT_EQ(le32(a, 0), 0x1BA01477u);
    EXPECT_EQ(counters().unknown_bytes, 3u);
}

TEST_F(Wire, AccessPortRegistersAutoIncrementAndStickyErrors) {
    link.power_up();
    uint32_t marker = 0x55AA55AA;
    ASSERT_EQ(probesim_poke(SRAM_BASE + 0x18, &marker, 4), 1);
    std::vector<uint8_t> a;
    // CSW 32-bit with single auto-increment, TAR, two DRW writes.
    ASSERT_TRUE(link.exchange(Batch()
                                  .ap_write(0x00, 0x23000012)
                                  .ap_write(0x04, SRAM_BASE + 0x3FC)
                                  .ap_write(0x0C, 0x11111111)
                                  .ap_write(0x0C, 0x22222222)
                                  .ap_read(0x04)
                                  .ap_write(0x04, SRAM_BASE + 0x10)
                                  .ap_read(0x18) // BD2: TAR[31:4] + 8
                                  .dp_read(0xC), // RDBUFF: the last AP read
                              &a));
    EXPECT_EQ(le32(a, 0), SRAM_BASE + 4) << "TAR increments within 1 KB only";
    uint32_t v[2];
    ASSERT_EQ(probesim_peek(SRAM_BASE + 0x3FC, &v[0], 4), 1);
    ASSERT_EQ(probesim_peek(SRAM_BASE, &v[1], 4), 1);
    EXPECT_EQ(v[0], 0x11111111u);
    EXPECT_EQ(v[1], 0x22222222u);
    EXPECT_EQ(le32(a, 4), marker);
    EXPECT_EQ(le32(a, 8), marker);

    // A refused AP access sets STICKYERR; further AP accesses fail until
    // ABORT clears it; the memory commands clear it themselves.
    ASSERT_TRUE(link.exchange(Batch()
                                  .ap_write(0x04, 0x30000000)
                                  .ap_read(0x0C, 1)
                                  .dp_read(0x4)
                                  .ap_read(0x00, 1)
                                  .dp_write(0x0, 0x4)
                                  .ap_read(0x00, 1)
                                  .dp_read(0x4),
                              &a));
    EXPECT_EQ(a[4], probesim::STATUS_FAULT);
    EXPECT_NE(le32(a, 5) & probesim::STICKYERR, 0u);
    EXPECT_EQ(a[13], probesim::STATUS_FAULT) << "still sticky";
    EXPECT_EQ(le32(a, 14) & 0x3F, 0x12u) << "CSW after ABORT";
    EXPECT_EQ(a[18], 0x00);
    EXPECT_EQ(le32(a, 19) & probesim::STICKYERR, 0u);
}

TEST_F(Wire, FlushRequestDropsPendingCommandsOrAnswers) {
    link.power_up();
    // An unfinished command, then a flush of the receive buffer: the next
    // command is read from a clean start.
    ASSERT_TRUE(link.send({probesim::OP_READ_U32, 0x00, 0x00}));
    ASSERT_EQ(adapter_flushBulkBuffer(link.handle(), 1, 0), 1);
    std::vector<uint8_t> a;
    ASSERT_TRUE(link.exchange(Batch().read_idcode(), &a));
    EXPECT_EQ(le32(a, 0), 0x1BA01477u);
    // Unread answers dropped by the second flag.
    ASSERT_TRUE(link.send(Batch().read_idcode().bytes));
    ASSERT_EQ(adapter_flushBulkBuffer(link.handle(), 0, 1), 1);
    uint8_t b[4];
    uint32_t got = 0;
    EXPECT_EQ(adapter_read(link.handle(), b, 4, &got), 0);
}

TEST_F(Wire, BulkStatusShowsTheProbeWorkingThroughItsBuffer) {
    link.power_up();
    // 20 block writes of 512 bytes: 128 words each at 1 MHz SWD take
    // (2 + 128) * 46 us = about 6 ms per block, 120 ms in all.
    Batch b;
    for (int i = 0; i < 20; ++i)
        b.write_block(SRAM_BASE + 0x1000, pattern(512, 3));
    ASSERT_LE(b.bytes.size(), probesim::PROBE_BUFFER_BYTES);
    ASSERT_TRUE(link.send(b.bytes));
    uint32_t w0 = 0, w1 = 0, polls = 0, first = 0;
    do {
        ASSERT_EQ(adapter_getBulkStatus(link.handle(), &w0, &w1), 1);
        if (polls == 0) first = w0;
        ++polls;
    } while (w0 != 0 && polls < 1000);
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, b.bytes.size());
    EXPECT_EQ(w1, 0u);
    // The probe starts on the first block as its packets arrive; the write
    // ends after 9 frames, then one poll per 1 ms frame until the last block
    // has left the buffer, 19 blocks (about 114 ms) of SWD work in.
    EXPECT_GE(polls, 95u);
    EXPECT_LE(polls, 115u);
    EXPECT_EQ(counters().status_polls, polls);
}

TEST_F(Wire, CountersOfAKnownExchange) {
    probesim_reset_counters();
    std::vector<uint8_t> a;
    ASSERT_TRUE(link.exchange(Batch().read_idcode(), &a));
    probesim_counters c = counters();
    EXPECT_EQ(c.bulk_writes, 1u);
    EXPECT_EQ(c.bytes_out, 2u);
    EXPECT_EQ(c.bulk_reads, 1u);
    EXPECT_EQ(c.bytes_in, 4u);
    EXPECT_EQ(c.commands, 1u);
    EXPECT_EQ(c.swd_transfers, 1u);
    EXPECT_EQ(c.status_polls, 0u);
    // The open ended on a frame boundary (its flush request took one
    // frame); the write takes the next frame, its one packet reaching the
    // probe 52.632 us into it; the answer is ready 46 us later (one transfer
    // at 1 MHz); the read starts as the write's frame ends, and its one
    // packet goes 52.632 us into the next frame.
    EXPECT_EQ(c.modelled_us, 1052u);

    // Twenty register reads: 20 writes (2 transfers) and 20 reads (3).
    probesim_reset_counters();
    link.power_up();
    Batch b;
    for (uint32_t s = 0; s < 20; ++s)
        b.write_u32(DCRSR, s).read_u32(DCRDR);
    ASSERT_TRUE(link.exchange(b, &a));
    c = counters();
    EXPECT_EQ(c.bytes_out, 12u + 320u);
    EXPECT_EQ(c.bytes_in, 80u);
    EXPECT_EQ(c.swd_transfers, 2u + 20 * 5 + 1) << "with one CSW write";
}

// A read is an IN transfer the host controller keeps queued: each 64-byte
// packet goes one packet time (1 ms / 19) after the one before it, but not
// before its bytes exist, so the answer of a command comes back in the frame
// it is ready in, and a long answer streams while later commands still run.
TEST_F(Wire, AnInTransferTakesItsPacketsAsTheirBytesExist) {
    struct Row {
        const char* what;
        uint32_t blocks;
        uint16_t block_bytes;
        uint64_t wait_us; // modelled time let pass after the probe is done
        uint64_t end_us;
    } rows[] = {
        // the commands reach the probe one packet time (52.632 us) into the
        // write's frame; then the answer's packets, as many again; 18
        // transfers of 46 us end before the write does, at 1000; one packet
        {"one packet", 1, 64, 0, 1000 + 52},
        // 323 transfers (a second TAR at the 1 KB boundary); 20 packets are
        // more than a frame holds
        {"twenty packets", 1, 1280, 0, 14858 + (1 + 20) * 52632 / 1000},
        // 3 x 130 transfers; the first two answers went while the third ran
        {"three answers, the last one's packets after it", 3, 512, 0, 17940 + (1 + 8) * 52632 / 1000},
        // the answer exists at 6032, 10 ms pass after it; the read queued
        // then starts at once
        {"answer waiting when the read is queued", 1, 512, 10000,
         5980 + 10000 + (1 + 8) * 52632 / 1000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fresh_bench();
        ASSERT_TRUE(link.open());
        link.power_up();
        link.read32(SRAM_BASE); // the AP is at word width from here on
        uint32_t w0 = 0, w1 = 0;
        ASSERT_EQ(adapter_getBulkStatus(link.handle(), &w0, &w1), 1); // ends on a frame boundary
        probesim_reset_counters();
        Batch b;
        for (uint32_t i = 0; i < row.blocks; ++i)
            b.read_block(SRAM_BASE, row.block_bytes);
        ASSERT_TRUE(link.send(b.bytes));
        if (row.wait_us) probesim_advance_us(row.wait_us);
        std::vector<uint8_t> a(b.answer);
        uint32_t got = 0;
        ASSERT_EQ(adapter_read(link.handle(), a.data(), b.answer, &got), 1);
        EXPECT_EQ(got, b.answer);
        const probesim_counters c = counters();
        EXPECT_EQ(c.swd_transfers, row.blocks * (row.block_bytes / 4 + 2u) +
                                       (row.block_bytes > 1024 ? 1u : 0u));
        EXPECT_EQ(c.modelled_us, row.end_us);
    }
}

TEST_F(Wire, AReadWithNothingToSendTimesOutInModelledTime) {
    probesim_reset_counters();
    uint8_t b[4];
    uint32_t got = 9;
    EXPECT_EQ(adapter_read(link.handle(), b, 4, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(counters().read_timeouts, 1u);
    EXPECT_EQ(counters().modelled_us, 5000000u);
    EXPECT_EQ(adapter_setTimeouts(0, 200, 300), 1);
    EXPECT_EQ(adapter_read(link.handle(), b, 4, &got), 0);
    EXPECT_EQ(counters().modelled_us, 5300000u);
}

TEST_F(Wire, AnswersArriveAsTheHostAsksForThem) {
    link.power_up();
    ASSERT_TRUE(link.send(Batch().read_idcode().read_idcode().bytes));
    uint8_t b[8];
    uint32_t got = 0;
    ASSERT_EQ(adapter_read(link.handle(), b, 3, &got), 1);
    EXPECT_EQ(got, 3u);
    ASSERT_EQ(adapter_read(link.handle(), b + 3, 8, &got), 1);
    EXPECT_EQ(got, 5u) << "a short packet with what is left";
}
