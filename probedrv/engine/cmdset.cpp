// The Stellaris ICDI probe command set: encodings and answer sizes.
#include "probedrv/engine/cmdset.h"

#include <cstring>

#include "probedrv/engine/transport.h"

namespace probedrv {

namespace {

constexpr uint8_t OP_SET_CLOCK = 0x43;
constexpr uint8_t OP_DP_WRITE = 0x84;
constexpr uint8_t OP_AP_WRITE = 0x86;
constexpr uint8_t OP_DP_READ = 0x83;
constexpr uint8_t OP_AP_READ = 0x85;
constexpr uint8_t OP_WRITE_U8 = 0x88;
constexpr uint8_t OP_WRITE_U16 = 0x8A;
constexpr uint8_t OP_WRITE_U32 = 0x8C;
constexpr uint8_t OP_READ_U8 = 0x87;
constexpr uint8_t OP_READ_U16 = 0x89;
constexpr uint8_t OP_READ_U32 = 0x8B;
constexpr uint8_t OP_WRITE_BLOCK_ALT = 0x8E;
constexpr uint8_t OP_READ_BLOCK_ALT = 0x8D;
constexpr uint8_t OP_WRITE_BLOCK = 0x90;
constexpr uint8_t OP_READ_BLOCK = 0x8F;

// Only the value 1 asks for status bytes.
uint32_t status_bytes(uint32_t status) {
    return status == 1 ? 1 : 0;
}

// Bit 7 of the register byte carries the status request, so `reg` has to stay below 0x80 to be
// told apart from it. Register 0x10 goes out as 0x10 with status 0 and as 0x90 with status 1.
uint8_t register_byte(uint32_t reg, uint32_t status) {
    return static_cast<uint8_t>((reg & 0xFF) | (status == 1 ? 0x80 : 0));
}

// Little-endian field writer over a command's local buffer.
class Encoder {
  public:
    // Commands start with their opcode, so the constructor puts it at offset 0 and the chained
    // calls append the fields in wire order.
    explicit Encoder(uint8_t op) { put8(op); }
    Encoder& put8(uint32_t v) {
        buf_[len_++] = static_cast<uint8_t>(v);
        return *this;
    }
    // put8 keeps the low 8 bits, so shifting is enough to split a value: put16(0x1234) appends
    // 0x34, then 0x12.
    Encoder& put16(uint32_t v) { return put8(v).put8(v >> 8); }
    Encoder& put32(uint32_t v) { return put16(v).put16(v >> 16); }
    void queue() const { queue_bytes(buf_, len_); }

  private:
    // The puts do no bounds check. The longest command built here is a 32-bit memory write with 10
    // bytes (opcode, status, address, value); a longer encoding must still fit in 16.
    uint8_t buf_[16] = {};
    uint32_t len_ = 0;
};

uint32_t register_write(uint8_t op, uint32_t reg, uint32_t value, uint32_t status) {
    Encoder(op).put8(register_byte(reg, status)).put32(value).queue();
    return status_bytes(status);
}

// The answer holds the 32-bit register value plus one status byte when asked for, so the caller
// must receive 4 or 5 bytes.
uint32_t register_read(uint8_t op, uint32_t reg, uint32_t status) {
    Encoder(op).put8(register_byte(reg, status)).queue();
    return 4 + status_bytes(status);
}

uint32_t block_write(uint8_t op, uint32_t addr, const void* data, uint32_t length,
                     uint32_t status) {
    // An empty block may come with a null pointer; its header is still queued. For a rejected
    // block the returned count has no effect in core_exchange, because the flush fails before
    // anything is received.
    if (length > CMD_BLOCK_MAX || (length && !data)) {
        mark_link_broken();
        return 2 * status_bytes(status);
    }
    // The length check above has to come first: put16 would cut 0x10000 down to 0, and the header
    // would no longer match the data behind it.
    Encoder(op).put8(status_bytes(status)).put16(length).put32(addr).queue();
    // Appended separately: the caller queues a block write's two parts back
    // to back from one thread.
    if (length) queue_bytes(data, length);
    // Block commands answer with two status bytes where the single-value ones answer with one.
    return 2 * status_bytes(status);
}

uint32_t block_read(uint8_t op, uint32_t addr, uint32_t length, uint32_t status) {
    if (length > CMD_BLOCK_MAX) {
        mark_link_broken();
        return length + 2 * status_bytes(status);
    }
    Encoder(op).put8(status_bytes(status)).put16(length).put32(addr).queue();
    return length + 2 * status_bytes(status);
}


// Declared early because cmd_read_idcode calls it ahead of its definition.
uint32_t cmd_dp_read(uint32_t reg, uint32_t status);

int32_t cmd_prepare(const debug_desc*) {
    return 1;
}

uint32_t cmd_set_clock(uint32_t clock_hz) {
    // The clock travels as whole kHz in 16 bits, rounded down: 16000000 Hz becomes 16000 (0x3E80),
    // sent as 0x80, 0x3E. Values from 65536000 Hz up do not fit the field.
    Encoder(OP_SET_CLOCK).put16(clock_hz / 1000).put8(0x41).put8(0x01).queue();
    return 4;
}

// Queues nothing and so expects no answer; it fills the slot so that the table holds no null
// pointer.
uint32_t cmd_release() {
    return 0;
}

// The ID code is debug port register 0, read without status, which makes the answer exactly 4
// bytes.
uint32_t cmd_read_idcode() {
    return cmd_dp_read(0x0, 0);
}

uint32_t cmd_dp_write(uint32_t reg, uint32_t value, uint32_t status) {
    return register_write(OP_DP_WRITE, reg, value, status);
}

uint32_t cmd_ap_write(uint32_t reg, uint32_t value, uint32_t status) {
    return register_write(OP_AP_WRITE, reg, value, status);
}

uint32_t cmd_dp_read(uint32_t reg, uint32_t status) {
    return register_read(OP_DP_READ, reg, status);
}

uint32_t cmd_ap_read(uint32_t reg, uint32_t status) {
    return register_read(OP_AP_READ, reg, status);
}

uint32_t cmd_write_u8(uint32_t addr, uint8_t value, uint32_t status) {
    Encoder(OP_WRITE_U8).put8(status_bytes(status)).put32(addr).put8(value).queue();
    return status_bytes(status);
}

uint32_t cmd_write_u16(uint32_t addr, uint16_t value, uint32_t status) {
    Encoder(OP_WRITE_U16).put8(status_bytes(status)).put32(addr).put16(value).queue();
    return status_bytes(status);
}

// queue_register_write in core_link.cpp reserves room for two of these at 10 bytes each
// (REGISTER_WRITE_BYTES), so a change of this encoding has to be matched there.
uint32_t cmd_write_u32(uint32_t addr, uint32_t value, uint32_t status) {
    Encoder(OP_WRITE_U32).put8(status_bytes(status)).put32(addr).put32(value).queue();
    return status_bytes(status);
}

uint32_t cmd_read_u8(uint32_t addr, uint32_t status) {
    Encoder(OP_READ_U8).put8(status_bytes(status)).put32(addr).queue();
    return 1 + status_bytes(status);
}

uint32_t cmd_read_u16(uint32_t addr, uint32_t status) {
    Encoder(OP_READ_U16).put8(status_bytes(status)).put32(addr).queue();
    return 2 + status_bytes(status);
}

uint32_t cmd_read_u32(uint32_t addr, uint32_t status) {
    Encoder(OP_READ_U32).put8(status_bytes(status)).put32(addr).queue();
    return 4 + status_bytes(status);
}

// The alt block commands share layout and answer size with the plain ones; only the opcode
// differs.
uint32_t cmd_write_block_alt(uint32_t addr, const void* data, uint32_t length, uint32_t status) {
    return block_write(OP_WRITE_BLOCK_ALT, addr, data, length, status);
}

uint32_t cmd_read_block_alt(uint32_t addr, uint32_t length, uint32_t status) {
    return block_read(OP_READ_BLOCK_ALT, addr, length, status);
}

uint32_t cmd_write_block(uint32_t addr, const void* data, uint32_t length, uint32_t status) {
    return block_write(OP_WRITE_BLOCK, addr, data, length, status);
}

uint32_t cmd_read_block(uint32_t addr, uint32_t length, uint32_t status) {
    return block_read(OP_READ_BLOCK, addr, length, status);
}

} // namespace

// The entries are matched to the slots of cmdset_desc by position alone. Several neighbours have
// the same signature, such as dp_write and ap_write, so a swapped pair would compile and send the
// wrong opcode.
const cmdset_desc STELLARIS_CMDSET = {
    "stellaris cortex m cmd",
    cmd_prepare,
    cmd_set_clock,
    cmd_release,
    cmd_read_idcode,
    cmd_dp_write,
    cmd_ap_write,
    cmd_dp_read,
    cmd_ap_read,
    cmd_write_u8,
    cmd_write_u16,
    cmd_write_u32,
    cmd_read_u8,
    cmd_read_u16,
    cmd_read_u32,
    cmd_write_block_alt,
    cmd_read_block_alt,
    cmd_write_block,
    cmd_read_block,
};

namespace {

// The search stops at the null name, so new bindings go above the last row.
constexpr cmdset_binding CMDSET_TABLE[] = {
    {"Stellaris-ICDI-QX", 0, &STELLARIS_CMDSET},
    {nullptr, 0, nullptr},
};

} // namespace

// Name and port must both match: "Stellaris-ICDI-QX" on port 0 (PORT_SWD) finds the table, on port
// 1 (PORT_JTAG) it gives null.
const cmdset_desc* find_cmdset(const char* adapter_name, uint32_t port) {
    if (!adapter_name) return nullptr;
    for (const cmdset_binding* b = CMDSET_TABLE; b->adapter_name; ++b) {
        if (b->port == port && std::strcmp(b->adapter_name, adapter_name) == 0) return b->cmdset;
    }
    return nullptr;
}

} // namespace probedrv
