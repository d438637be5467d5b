#pragma once
// The bench's modelled clock: what each USB transfer, SWD transfer, core
// instruction and flash operation costs. Sources of the constants are in
// sim/README.md. All times are nanoseconds of modelled time.
#include <cstdint>

namespace probesim {

using ns_t = uint64_t;

inline constexpr ns_t NS_PER_US = 1000;
inline constexpr ns_t NS_PER_MS = 1000000;

// USB full speed: 1 ms frames; bulk data in 64-byte packets, at most 19 bulk
// packets per frame. A bulk OUT transfer starts at a frame boundary and
// occupies whole frames; its packets reach the probe one packet time apart
// from the frame's start, and the probe works on each as it arrives. A
// control transfer (status or flush request) takes one frame. A bulk IN transfer stays queued at the host controller, which
// retries a NAKed IN token within the frame: each packet goes one packet time
// after the previous one, and not before its bytes exist.
inline constexpr ns_t USB_FRAME_NS = NS_PER_MS;
inline constexpr uint32_t USB_PACKET_BYTES = 64;
inline constexpr uint32_t USB_BULK_PACKETS_PER_FRAME = 19;
// A frame's share per bulk packet, rounded up.
inline constexpr ns_t USB_BULK_PACKET_NS =
    (USB_FRAME_NS + USB_BULK_PACKETS_PER_FRAME - 1) / USB_BULK_PACKETS_PER_FRAME;

// SWD: 8-bit request, turnaround, 3-bit ACK, turnaround, 32 data bits and
// parity, plus idle: about 46 clocks per transfer.
inline constexpr uint32_t SWD_CLOCKS_PER_TRANSFER = 46;
inline constexpr uint32_t SWD_DEFAULT_KHZ = 1000;
inline constexpr uint32_t SWD_MIN_KHZ = 10;
inline constexpr uint32_t SWD_MAX_KHZ = 10000;
// Length of the reset pulse the probe drives on nRST.
inline constexpr ns_t NRST_PULSE_NS = NS_PER_MS;

// Flash controller operations; each board takes its figures from these
// (sim/board.cpp), and sim/README.md says which datasheet figure each stands
// for. One program time: a word on the LM3S parts, a double word on the Tiva
// parts.
inline constexpr ns_t FLASH_WORD_PROGRAM_NS = 50 * NS_PER_US;
inline constexpr ns_t FLASH_PAGE_ERASE_NS = 25 * NS_PER_MS;    // 1 KB page
inline constexpr ns_t FLASH_SECTOR_ERASE_NS = 30 * NS_PER_MS;  // 16 KB sector (TM4C129)
inline constexpr ns_t FLASH_MASS_ERASE_NS = 250 * NS_PER_MS;
inline constexpr ns_t FLASH_COMMIT_NS = 50 * NS_PER_US;

// A running core executes one instruction per core clock. The core runs at
// most this many instructions per catch-up, so no host call waits long for a
// core that runs while modelled time jumps (a read time-out, a long advance).
inline constexpr uint64_t MAX_INSTRUCTIONS_PER_CATCHUP = 4000000;

// End of a bulk OUT transfer of `bytes` that may start at `ready`.
ns_t bulk_out_end(ns_t ready, uint32_t bytes);
// When packet `index` (from 0) of a bulk OUT transfer that may start at
// `ready` has reached the probe.
ns_t bulk_out_packet_end(ns_t ready, uint64_t index);
// End of one packet of a bulk IN transfer: `previous` is the end of the
// packet before it (for the first, when the transfer was queued), `ready`
// when its last byte exists.
ns_t bulk_in_packet_end(ns_t previous, ns_t ready);
// End of a control transfer that may start at `ready`.
ns_t control_transfer_end(ns_t ready);
// Duration of `transfers` SWD transfers at `khz`.
ns_t swd_duration(uint64_t transfers, uint32_t khz);
// Clamps a requested SWD clock to what the probe supports.
uint32_t clamp_swd_khz(uint32_t khz);

// Instructions a core at `hz` executes in `ns`, and the time `count`
// instructions take.
uint64_t instructions_in(ns_t ns, uint32_t hz);
ns_t instruction_time(uint64_t count, uint32_t hz);

} // namespace probesim
