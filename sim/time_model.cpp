#include "sim/time_model.h"

#include <algorithm>

namespace probesim {
namespace {

ns_t next_frame(ns_t t) {
    return (t + USB_FRAME_NS - 1) / USB_FRAME_NS * USB_FRAME_NS;
}

} // namespace

ns_t bulk_out_end(ns_t ready, uint32_t bytes) {
    // An empty transfer still costs one packet; 1300 bytes make 21 packets, hence two frames after
    // the starting boundary.
    uint64_t packets = bytes == 0 ? 1 : (bytes + USB_PACKET_BYTES - 1) / USB_PACKET_BYTES;
    uint64_t frames = (packets + USB_BULK_PACKETS_PER_FRAME - 1) / USB_BULK_PACKETS_PER_FRAME;
    return next_frame(ready) + frames * USB_FRAME_NS;
}

ns_t bulk_out_packet_end(ns_t ready, uint64_t index) {
    return next_frame(ready) + index / USB_BULK_PACKETS_PER_FRAME * USB_FRAME_NS +
           (index % USB_BULK_PACKETS_PER_FRAME + 1) * USB_BULK_PACKET_NS;
}

ns_t bulk_in_packet_end(ns_t previous, ns_t ready) {
    return std::max(previous, ready) + USB_BULK_PACKET_NS;
}

ns_t control_transfer_end(ns_t ready) {
    return next_frame(ready) + USB_FRAME_NS;
}

ns_t swd_duration(uint64_t transfers, uint32_t khz) {
    // clocks / (khz * 1000) seconds = clocks * 1e6 / khz nanoseconds
    return transfers * SWD_CLOCKS_PER_TRANSFER * 1000000ull / clamp_swd_khz(khz);
}

uint32_t clamp_swd_khz(uint32_t khz) {
    if (khz < SWD_MIN_KHZ) return SWD_MIN_KHZ;
    if (khz > SWD_MAX_KHZ) return SWD_MAX_KHZ;
    return khz;
}

uint64_t instructions_in(ns_t ns, uint32_t hz) {
    // The 128-bit product keeps long spans from overflowing; the division drops a partial
    // instruction.
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * hz / 1000000000u);
}

ns_t instruction_time(uint64_t count, uint32_t hz) {
    return static_cast<ns_t>(static_cast<unsigned __int128>(count) * 1000000000u / hz);
}

} // namespace probesim
