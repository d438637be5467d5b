/*
 * Builds command streams for the probe and runs them through the adapter functions. A Batch
 * appends the bytes of each command and adds up the size of the answers, so that Link::exchange
 * can write everything at once and then read exactly that many bytes. The Link helpers for memory
 * and core registers are short batches that report failures through gtest. A Link has to be opened
 * before any exchange, and the batch's count must match what its commands return, or receive waits
 * for the wrong number of bytes.
 */
#include "probe_wire.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>

namespace simtest {
namespace {

// Appends the low `n` bytes of `v`, lowest first: 0x1234 with n = 2 gives 34 12.
void put(std::vector<uint8_t>& out, uint32_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Only the value 1 asks for a status; any other value leaves the flag out. reg_byte and s test the
// same condition, which keeps the request and the expected answer size in step.
uint8_t status_byte(uint32_t status) {
    return status == 1 ? probesim::STATUS_REQUEST : 0;
}
uint8_t reg_byte(uint8_t reg, uint32_t status) {
    return static_cast<uint8_t>(reg | (status == 1 ? probesim::REG_STATUS_BIT : 0));
}
// The number of status bytes a fixed-size command adds to the answer. Block commands count it
// twice.
uint32_t s(uint32_t status) {
    return status == 1 ? 1 : 0;
}

struct Field {
    uint32_t value;
    unsigned width;
};

// One fixed-size command: opcode, its status or register byte, little-endian
// fields, and the answer size it announces.
Batch& add(Batch& b, uint8_t opcode, uint8_t second, std::initializer_list<Field> fields,
           uint32_t answer_bytes) {
    b.bytes.push_back(opcode);
    b.bytes.push_back(second);
    for (const Field& f : fields)
        put(b.bytes, f.value, f.width);
    b.answer += answer_bytes;
    return b;
}

} // namespace

uint32_t le32(const std::vector<uint8_t>& b, size_t o) {
    // Each byte is widened before the shift, so a high top byte cannot run into a sign bit. at()
    // throws if fewer than four bytes follow `o`.
    return uint32_t{b.at(o)} | uint32_t{b.at(o + 1)} << 8 | uint32_t{b.at(o + 2)} << 16 |
           uint32_t{b.at(o + 3)} << 24;
}

Batch& Batch::set_clock(uint32_t hz) {
    bytes.push_back(probesim::OP_SET_CLOCK);
    // The clock travels in whole kilohertz, rounded down, in two bytes: 500000 Hz becomes 500,
    // sent as F4 01.
    put(bytes, (hz / 1000) & 0xFFFF, 2);
    bytes.push_back(0x41);
    bytes.push_back(0x01);
    answer += 4;
    return *this;
}

Batch& Batch::read_idcode() {
    // Register 0 is read without a status, so the answer is the four bytes of the value alone.
    return dp_read(0x0, 0);
}

Batch& Batch::dp_write(uint8_t reg, uint32_t value, uint32_t status) {
    return add(*this, probesim::OP_DP_WRITE, reg_byte(reg, status), {{value, 4}}, s(status));
}

Batch& Batch::ap_write(uint8_t reg, uint32_t value, uint32_t status) {
    return add(*this, probesim::OP_AP_WRITE, reg_byte(reg, status), {{value, 4}}, s(status));
}

Batch& Batch::dp_read(uint8_t reg, uint32_t status) {
    // The command has no payload; the answer is four bytes of data, or five with a status.
    return add(*this, probesim::OP_DP_READ, reg_byte(reg, status), {}, 4 + s(status));
}

Batch& Batch::ap_read(uint8_t reg, uint32_t status) {
    return add(*this, probesim::OP_AP_READ, reg_byte(reg, status), {}, 4 + s(status));
}

Batch& Batch::write_u8(uint32_t addr, uint8_t value, uint32_t status) {
    return add(*this, probesim::OP_WRITE_U8, status_byte(status), {{addr, 4}, {value, 1}},
               s(status));
}

Batch& Batch::write_u16(uint32_t addr, uint16_t value, uint32_t status) {
    return add(*this, probesim::OP_WRITE_U16, status_byte(status), {{addr, 4}, {value, 2}},
               s(status));
}

Batch& Batch::write_u32(uint32_t addr, uint32_t value, uint32_t status) {
    return add(*this, probesim::OP_WRITE_U32, status_byte(status), {{addr, 4}, {value, 4}},
               s(status));
}

Batch& Batch::read_u8(uint32_t addr, uint32_t status) {
    // The answer grows with the access width, here one byte of data, while the address always
    // takes four bytes in the command.
    return add(*this, probesim::OP_READ_U8, status_byte(status), {{addr, 4}}, 1 + s(status));
}

Batch& Batch::read_u16(uint32_t addr, uint32_t status) {
    return add(*this, probesim::OP_READ_U16, status_byte(status), {{addr, 4}}, 2 + s(status));
}

Batch& Batch::read_u32(uint32_t addr, uint32_t status) {
    return add(*this, probesim::OP_READ_U32, status_byte(status), {{addr, 4}}, 4 + s(status));
}

// The header holds the length and then the address, with the data straight after it. The length
// field has two bytes, so `data` must not exceed 65535 bytes.
Batch& Batch::write_block(uint32_t addr, const std::vector<uint8_t>& data, uint32_t status,
                          bool alt) {
    bytes.push_back(alt ? probesim::OP_WRITE_BLOCK_BYTES : probesim::OP_WRITE_BLOCK);
    bytes.push_back(status_byte(status));
    put(bytes, static_cast<uint32_t>(data.size()), 2);
    put(bytes, addr, 4);
    bytes.insert(bytes.end(), data.begin(), data.end());
    // A block's status takes two bytes, where a single access has one.
    answer += 2 * s(status);
    return *this;
}

Batch& Batch::read_block(uint32_t addr, uint16_t length, uint32_t status, bool alt) {
    bytes.push_back(alt ? probesim::OP_READ_BLOCK_BYTES : probesim::OP_READ_BLOCK);
    bytes.push_back(status_byte(status));
    put(bytes, length, 2);
    put(bytes, addr, 4);
    // Reading 256 bytes with a status therefore announces 258.
    answer += length + 2 * s(status);
    return *this;
}

Batch& Batch::target_reset() {
    bytes.push_back(probesim::OP_TARGET_RESET);
    // This command announces no answer, so a batch holding nothing else is only written.
    return *this;
}

// Appends bytes as given. The caller states the answer size, because nothing here works it out
// from the bytes.
Batch& Batch::raw(std::vector<uint8_t> data, uint32_t answer_bytes) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    answer += answer_bytes;
    return *this;
}

bool Link::open() {
    uint32_t capacity = 0, second = 0;
    if (!adapter_getInfo(0, &capacity, &second)) return false;
    if (!adapter_connect(0, &handle_)) return false;
    // If the flush fails the connection is given up again and the handle set to 0, so a later
    // close() does not disconnect twice.
    if (!adapter_flushBulkBuffer(handle_, 1, 1)) {
        adapter_disconnect(handle_);
        handle_ = 0;
        return false;
    }
    return true;
}

void Link::close() {
    if (handle_) adapter_disconnect(handle_);
    handle_ = 0;
}

bool Link::send(const std::vector<uint8_t>& bytes) {
    uint32_t written = 0;
    // A write that succeeds but takes only part of the bytes counts as a failure.
    return adapter_write(handle_, bytes.data(), static_cast<uint32_t>(bytes.size()), &written) &&
           written == bytes.size();
}

bool Link::receive(uint32_t count, std::vector<uint8_t>* answer) {
    std::vector<uint8_t> buf(count);
    uint32_t got_total = 0;
    // One read may deliver less than was asked for, so reading goes on until the count is reached.
    // On an error the bytes received so far are still handed over, cut to their real length.
    while (got_total < count) {
        uint32_t got = 0;
        if (!adapter_read(handle_, buf.data() + got_total, count - got_total, &got)) {
            buf.resize(got_total);
            if (answer) *answer = buf;
            return false;
        }
        got_total += got;
    }
    if (answer) *answer = buf;
    return true;
}

bool Link::exchange(const Batch& batch, std::vector<uint8_t>* answer) {
    if (!send(batch.bytes)) return false;
    // Without an announced answer no read is made, and an old answer in the caller's vector is
    // cleared.
    if (batch.answer == 0) {
        if (answer) answer->clear();
        return true;
    }
    return receive(batch.answer, answer);
}

uint32_t Link::read32(uint32_t addr) {
    std::vector<uint8_t> a;
    EXPECT_TRUE(exchange(Batch().read_u32(addr), &a));
    // The fixed value only keeps the caller going after a failed exchange, which the expectation
    // above has already reported.
    return a.size() == 4 ? le32(a, 0) : 0xDEADDEAD;
}

void Link::write32(uint32_t addr, uint32_t value) {
    EXPECT_TRUE(exchange(Batch().write_u32(addr, value)));
}

std::vector<uint8_t> Link::read_block(uint32_t addr, uint16_t length) {
    std::vector<uint8_t> a;
    EXPECT_TRUE(exchange(Batch().read_block(addr, length), &a));
    return a;
}

void Link::write_block(uint32_t addr, const std::vector<uint8_t>& data) {
    EXPECT_TRUE(exchange(Batch().write_block(addr, data)));
}

void Link::power_up() {
    EXPECT_TRUE(exchange(Batch().dp_write(0x0, 0x4).dp_write(0x4, POWER_UP)));
}

uint32_t Link::read_reg(uint32_t selector) {
    std::vector<uint8_t> a;
    // Writing the selector to DCRSR starts the transfer from the core register into DCRDR, so the
    // read has to come second.
    EXPECT_TRUE(exchange(Batch().write_u32(DCRSR, selector).read_u32(DCRDR), &a));
    return a.size() == 4 ? le32(a, 0) : 0xDEADDEAD;
}

void Link::write_reg(uint32_t selector, uint32_t value) {
    EXPECT_TRUE(
        exchange(Batch().write_u32(DCRDR, value).write_u32(DCRSR, selector | probesim::REGWNR)));
}

// Limits the wait by the number of polls and not by time; with zero polls it returns false without
// asking.
bool Link::wait_halt(unsigned polls) {
    for (unsigned i = 0; i < polls; ++i) {
        if (halted()) return true;
    }
    return false;
}

// Selects the board and clears faults and the flash file left by an earlier test. The assertions
// leave only this function, so a caller that must stop has to check for a fatal failure itself.
void fresh_bench(const char* board) {
    ASSERT_EQ(probesim_configure(board), 1);
    ASSERT_EQ(probesim_set_faults(""), 1);
    ASSERT_EQ(probesim_set_flash_file(nullptr), 1);
}

bool load_program(const char* bin_path) {
    return probesim_load_binary(bin_path, 0) == 1;
}

probesim_counters counters() {
    probesim_counters c{};
    probesim_get_counters(&c);
    return c;
}

} // namespace simtest
