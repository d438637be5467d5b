/*
 * Turns a stream of command bytes into debug port and memory accesses and the answer bytes they
 * call for. The caller asks needed() first and calls step() once it returns nonzero; step() then
 * takes one command off the front, finds its row in the table, runs it and records its cost in a
 * WireStep. A block write outlives its step: its progress stays in the block_ fields, and until
 * block_left_ reaches zero, incoming bytes are data, not opcodes. A failed read still appends its
 * full answer length, so the host can keep counting bytes.
 */
#include "sim/wire.h"

namespace probesim {
namespace {

enum class Op {
    Clock,
    TargetReset,
    DpRead,
    DpWrite,
    ApRead,
    ApWrite,
    Read,
    Write,
    ReadBlock,
    WriteBlock
};

struct OpRow {
    uint8_t opcode;
    uint8_t length; // command bytes, without a block write's data
    Op op;
    uint8_t size;  // access width of the single memory commands
    bool bytewise; // the alternative block commands move one byte per transfer
};

// Single memory commands hold the opcode, a status byte and 4 address bytes, then any write data:
// 6 for a read, 6 + 2 = 8 for OP_WRITE_U16. Block commands hold the opcode, a status byte, 2
// length bytes and 4 address bytes. The longest row is 10, the size of the buffer in step(), so a
// longer command needs both changed.
constexpr OpRow OPS[] = {
    {OP_SET_CLOCK, 5, Op::Clock, 0, false},
    {OP_TARGET_RESET, 1, Op::TargetReset, 0, false},
    {OP_DP_READ, 2, Op::DpRead, 0, false},
    {OP_DP_WRITE, 6, Op::DpWrite, 0, false},
    {OP_AP_READ, 2, Op::ApRead, 0, false},
    {OP_AP_WRITE, 6, Op::ApWrite, 0, false},
    {OP_READ_U8, 6, Op::Read, 1, false},
    {OP_WRITE_U8, 7, Op::Write, 1, false},
    {OP_READ_U16, 6, Op::Read, 2, false},
    {OP_WRITE_U16, 8, Op::Write, 2, false},
    {OP_READ_U32, 6, Op::Read, 4, false},
    {OP_WRITE_U32, 10, Op::Write, 4, false},
    {OP_READ_BLOCK_BYTES, 8, Op::ReadBlock, 0, true},
    {OP_WRITE_BLOCK_BYTES, 8, Op::WriteBlock, 0, true},
    {OP_READ_BLOCK, 8, Op::ReadBlock, 0, false},
    {OP_WRITE_BLOCK, 8, Op::WriteBlock, 0, false},
};
// The AHB-AP increments TAR within 1 KB only; the firmware rewrites TAR at
// each 1 KB boundary of a block.
constexpr uint32_t TAR_WRAP = 0x400;

const OpRow* find_op(uint8_t opcode) {
    for (const OpRow& r : OPS) {
        if (r.opcode == opcode) return &r;
    }
    return nullptr;
}

uint32_t le(const uint8_t* p, unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v |= uint32_t{p[i]} << (8 * i);
    return v;
}

void put_le(std::vector<uint8_t>& out, uint32_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

} // namespace

void Wire::reset() {
    // Zeroing the count is enough to end a block; the next block write sets the other block_
    // fields afresh.
    block_left_ = 0;
    clock_khz_ = SWD_DEFAULT_KHZ;
}

size_t Wire::needed(const TimedBytes& in) const {
    if (in.empty()) return 0;
    if (block_left_ != 0) {
        // Must pick the same unit as block_data(). With 6 bytes left at 0x20000002 that is two
        // single bytes up to the word boundary, then a word that waits for all 4 of its bytes.
        bool word = !block_bytewise_ && (block_address_ & 3u) == 0 && block_left_ >= 4;
        size_t n = word ? 4 : 1;
        return in.size() >= n ? n : 0;
    }
    const OpRow* row = find_op(in.at(0));
    // An unknown opcode asks for one byte so that step() gets to drop it; a 0 here would hold up
    // the stream for good.
    if (!row) return 1;
    return in.size() >= row->length ? row->length : 0;
}

uint8_t Wire::status_flags(bool failed) const {
    // Without power both flags are set whatever the access returned, so callers that pass false
    // can still report a fault.
    if (!dap_.powered()) return STATUS_NO_POWER | STATUS_FAULT;
    return failed ? STATUS_FAULT : 0;
}

// A single access: CSW when the width changes, TAR, DRW and, for a read, the
// RDBUFF read that fetches the posted result. Unaligned accesses go byte by
// byte.
bool Wire::mem_read(uint32_t address, unsigned size, uint32_t* value, ns_t now, WireStep* info) {
    if ((address & (size - 1)) != 0) {
        uint32_t v = 0;
        bool ok = true;
        for (unsigned i = 0; i < size; ++i) {
            uint32_t b = 0;
            // The call stands left of && so the remaining bytes are still read after one fails.
            // Each failing byte counts as a bus fault of its own.
            ok = mem_read(address + i, 1, &b, now, info) && ok;
            v |= b << (8 * i);
        }
        *value = v;
        return ok;
    }
    info->transfers += 3 + (dap_.csw_change(size) ? 1 : 0);
    bool ok = dap_.mem_read(address, size, value, now);
    if (!ok) ++counters_.bus_faults;
    return ok;
}

bool Wire::mem_write(uint32_t address, unsigned size, uint32_t value, ns_t now, WireStep* info) {
    if ((address & (size - 1)) != 0) {
        bool ok = true;
        for (unsigned i = 0; i < size; ++i) {
            // The low byte goes to the lowest address: 0xAABB at 0x20000001 puts 0xBB there and
            // 0xAA at 0x20000002.
            ok = mem_write(address + i, 1, (value >> (8 * i)) & 0xFFu, now, info) && ok;
        }
        return ok;
    }
    info->transfers += 2 + (dap_.csw_change(size) ? 1 : 0);
    bool ok = dap_.mem_write(address, size, value, now);
    if (!ok) ++counters_.bus_faults;
    return ok;
}

void Wire::read_block(uint32_t address, uint32_t length, bool bytewise, ns_t now,
                      std::vector<uint8_t>& answer, WireStep* info, bool* failed) {
    uint32_t end = address + length;
    uint32_t a = address;
    // Compares for equality because end may wrap past the top of the address space. A word is
    // taken only with 4 or more bytes left, so a cannot step over end.
    while (a != end) {
        unsigned size = (!bytewise && (a & 3u) == 0 && end - a >= 4) ? 4 : 1;
        // Seven bytes from 0x1FFE go as bytes at 0x1FFE and 0x1FFF, a word at 0x2000 and a byte at
        // 0x2004. That costs TAR twice (the start and the 1 KB boundary), DRW four times and
        // RDBUFF once: 7 transfers, plus the CSW changes.
        if (a == address || (a % TAR_WRAP) == 0) ++info->transfers; // TAR
        if (dap_.csw_change(size)) ++info->transfers;
        ++info->transfers; // DRW
        uint32_t v = 0;
        if (!dap_.mem_read(a, size, &v, now)) {
            *failed = true;
            ++counters_.bus_faults;
        }
        put_le(answer, v, size);
        a += size;
    }
    if (length != 0) ++info->transfers; // RDBUFF
}

void Wire::block_data(TimedBytes& in, ns_t now, std::vector<uint8_t>& answer, WireStep* info) {
    while (block_left_ != 0) {
        unsigned size =
            (!block_bytewise_ && (block_address_ & 3u) == 0 && block_left_ >= 4) ? 4 : 1;
        // A partly arrived word stays in the queue, and the block_ fields let a later step carry
        // on from here.
        if (in.size() < size) break;
        uint8_t bytes[4];
        in.pop(size, bytes);
        if (block_address_ == block_start_ || (block_address_ % TAR_WRAP) == 0) {
            ++info->transfers; // TAR
        }
        if (dap_.csw_change(size)) ++info->transfers;
        ++info->transfers; // DRW
        if (!dap_.mem_write(block_address_, size, le(bytes, size), now)) {
            block_failed_ = true;
            ++counters_.bus_faults;
        }
        block_address_ += size;
        block_left_ -= size;
    }
    // The status covers the whole block, so it goes out only after the last data byte;
    // block_failed_ keeps a fault from earlier steps until then.
    if (block_left_ == 0 && block_status_) {
        put_le(answer, status_flags(block_failed_), 2);
        info->announced = true;
    }
}

void Wire::step(TimedBytes& in, ns_t now, std::vector<uint8_t>& answer, WireStep* info) {
    *info = WireStep();
    if (block_left_ != 0) {
        block_data(in, now, answer, info);
        return;
    }
    const OpRow* row = find_op(in.at(0));
    if (!row) {
        // Dropping a single byte lets the interpreter pick up again at the next known opcode.
        in.pop(1);
        ++counters_.unknown_bytes;
        return;
    }
    uint8_t h[10];
    in.pop(row->length, h);
    ++counters_.commands;
    bool status = h[1] == STATUS_REQUEST;      // memory commands: a byte of its own
    // A register byte of 0x84 asks for status on register 0x04.
    bool reg_status = (h[1] & REG_STATUS_BIT); // register commands: bit 7
    uint32_t reg = h[1] & 0x7Fu;
    uint32_t value = 0;
    bool ok = true;
    switch (row->op) {
    case Op::Clock:
        clock_khz_ = clamp_swd_khz(le(h + 1, 2));
        put_le(answer, clock_khz_, 4);
        info->announced = true;
        return;
    case Op::TargetReset:
        // nRST resets the system; the debug port and debug registers stay.
        chip_.advance_to(now);
        chip_.reset(true, now + NRST_PULSE_NS);
        info->extra_ns = NRST_PULSE_NS;
        return;
    case Op::DpRead:
        info->transfers = 1;
        ok = dap_.dp_read(reg, &value);
        put_le(answer, value, 4);
        if (reg_status) answer.push_back(status_flags(!ok));
        info->announced = true;
        return;
    case Op::DpWrite:
        info->transfers = 1;
        // The status is taken after the write, so it reflects the power state the write leaves
        // behind.
        dap_.dp_write(reg, le(h + 2, 4));
        if (reg_status) answer.push_back(status_flags(false));
        info->announced = reg_status;
        return;
    case Op::ApRead:
        info->transfers = 2; // the posted read and RDBUFF
        ok = dap_.ap_read(reg, &value, now);
        put_le(answer, value, 4);
        if (reg_status) answer.push_back(status_flags(!ok));
        info->announced = true;
        return;
    case Op::ApWrite:
        info->transfers = 1;
        ok = dap_.ap_write(reg, le(h + 2, 4), now);
        if (reg_status) answer.push_back(status_flags(!ok));
        info->announced = reg_status;
        return;
    case Op::Read:
        ok = mem_read(le(h + 2, 4), row->size, &value, now, info);
        put_le(answer, value, row->size);
        if (status) answer.push_back(status_flags(!ok));
        info->announced = true;
        return;
    case Op::Write:
        ok = mem_write(le(h + 2, 4), row->size, le(h + 6, row->size), now, info);
        if (status) answer.push_back(status_flags(!ok));
        info->announced = status;
        return;
    case Op::ReadBlock: {
        bool failed = false;
        uint32_t length = le(h + 2, 2);
        read_block(le(h + 4, 4), length, row->bytewise, now, answer, info, &failed);
        // Block commands send the status as two bytes, the flags and then a zero, where single
        // accesses send one.
        if (status) put_le(answer, status_flags(failed), 2);
        info->announced = length != 0 || status;
        return;
    }
    case Op::WriteBlock:
        block_left_ = le(h + 2, 2);
        block_address_ = block_start_ = le(h + 4, 4);
        block_bytewise_ = row->bytewise;
        block_status_ = status;
        block_failed_ = false;
        if (block_left_ == 0) {
            if (status) put_le(answer, status_flags(false), 2);
            info->announced = status;
            return;
        }
        // Data that came along with the command is written in this same step; the rest is left to
        // later ones.
        block_data(in, now, answer, info);
        return;
    }
}

} // namespace probesim
