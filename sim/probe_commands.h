#pragma once
// The probe's command bytes as the firmware takes them: no framing, the
// opcode first, little-endian fields.
#include <cstdint>

namespace probesim {

inline constexpr uint8_t OP_SET_CLOCK = 0x43; // kHz (16 bits), two more bytes; answers the kHz set
inline constexpr uint8_t OP_TARGET_RESET = 0x44;
inline constexpr uint8_t OP_DP_READ = 0x83;
inline constexpr uint8_t OP_DP_WRITE = 0x84;
inline constexpr uint8_t OP_AP_READ = 0x85;
inline constexpr uint8_t OP_AP_WRITE = 0x86;
inline constexpr uint8_t OP_READ_U8 = 0x87;
inline constexpr uint8_t OP_WRITE_U8 = 0x88;
inline constexpr uint8_t OP_READ_U16 = 0x89;
inline constexpr uint8_t OP_WRITE_U16 = 0x8A;
inline constexpr uint8_t OP_READ_U32 = 0x8B;
inline constexpr uint8_t OP_WRITE_U32 = 0x8C;
// Block commands: length (16 bits), address; the alternative ones move one
// byte per transfer.
inline constexpr uint8_t OP_READ_BLOCK_BYTES = 0x8D;
inline constexpr uint8_t OP_WRITE_BLOCK_BYTES = 0x8E;
inline constexpr uint8_t OP_READ_BLOCK = 0x8F;
inline constexpr uint8_t OP_WRITE_BLOCK = 0x90;

// The second byte of a memory command asks for a status answer with this
// value; that of a debug-port or access-port command with this bit beside the
// register number.
inline constexpr uint8_t STATUS_REQUEST = 0x01;
inline constexpr uint8_t REG_STATUS_BIT = 0x80;

// Status byte of a command sent with the status request (block commands send
// it as a 16-bit word): 0 all accesses done, these bits otherwise.
inline constexpr uint8_t STATUS_FAULT = 0x01;    // the bus refused an access
inline constexpr uint8_t STATUS_NO_POWER = 0x02; // debug domain not powered up

} // namespace probesim
