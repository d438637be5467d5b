#pragma once
// SEGGER's Real-Time Transfer as a debugger reads it: a control block in the
// target's RAM ("SEGGER RTT" in its first 16 bytes, the counts of up and
// down buffers, then their descriptors) and ring buffers the program writes
// (up: target to host) or reads (down: host to target). The host reads and
// writes them through the driver's memory access while the core runs; the
// core never stops for it.
#include <cstdint>
#include <optional>
#include <string>

#include "probehost/target/target.h"

namespace probehost {

class Rtt {
  public:
    explicit Rtt(Target& target) : target_(target) {}

    // Finds the control block at `address`, or searches the RAM regions for
    // its identifier. False with a message in `error` when it is not there
    // (yet: the program may not have set it up) or the driver failed.
    bool find(std::optional<uint32_t> address, std::string& error);
    bool found() const { return address_ != 0; }
    uint32_t address() const { return address_; }
    uint32_t up_count() const { return up_count_; }
    uint32_t down_count() const { return down_count_; }

    // What up buffer `channel` holds, taken out (its read offset moves on).
    // False with a message for a channel the block lacks, a descriptor that
    // makes no sense or a driver failure.
    bool read_up(uint32_t channel, std::string& out, std::string& error);
    // As much of `data` as down buffer `channel` has room for; `taken` bytes
    // went in.
    bool write_down(uint32_t channel, const std::string& data, size_t& taken, std::string& error);
    // Forgets the block (a reset or a new program may move it).
    void forget() { address_ = 0; }

  private:
    struct Buffer {
        uint32_t descriptor = 0; // its address in the control block
        uint32_t data = 0, size = 0, write_offset = 0, read_offset = 0;
    };
    bool buffer(bool up, uint32_t channel, Buffer& b, std::string& error);
    bool read_words(uint32_t address, uint32_t* words, uint32_t count);

    Target& target_;
    uint32_t address_ = 0;
    uint32_t up_count_ = 0, down_count_ = 0;
};

} // namespace probehost
