#pragma once
// The probe firmware's command interpreter: takes the probe command byte
// stream (no framing, little-endian fields), carries each command out on the
// debug port and produces exactly the answer bytes the command announces.
#include "sim/chip.h"
#include "sim/dap.h"
#include "sim/probe_commands.h"
#include "sim/probesim_api.h"
#include "sim/timed_bytes.h"

#include <cstdint>
#include <vector>

namespace probesim {

struct WireStep {
    uint64_t transfers = 0; // SWD transfers this step cost
    ns_t extra_ns = 0;      // other time (the reset pulse)
    bool announced = false; // the command announces answer bytes
};

class Wire {
  public:
    Wire(Dap& dap, Chip& chip, probesim_counters& counters)
        : dap_(dap), chip_(chip), counters_(counters) {}

    // Drops a block write in progress and returns to the default clock.
    void reset();
    // Drops a block write in progress (its data is never coming).
    void abort_block() { block_left_ = 0; }
    // Number of bytes at the front of `in` that the next step needs at the
    // least; 0 when they have not all arrived.
    size_t needed(const TimedBytes& in) const;
    // Carries out the next command (or what has arrived of a block write's
    // data) at modelled time `now`, consuming its bytes and appending its
    // answer.
    void step(TimedBytes& in, ns_t now, std::vector<uint8_t>& answer, WireStep* info);
    uint32_t clock_khz() const { return clock_khz_; }

  private:
    uint8_t status_flags(bool failed) const;
    bool mem_read(uint32_t address, unsigned size, uint32_t* value, ns_t now, WireStep* info);
    bool mem_write(uint32_t address, unsigned size, uint32_t value, ns_t now, WireStep* info);
    void read_block(uint32_t address, uint32_t length, bool bytewise, ns_t now,
                    std::vector<uint8_t>& answer, WireStep* info, bool* failed);
    void block_data(TimedBytes& in, ns_t now, std::vector<uint8_t>& answer, WireStep* info);

    Dap& dap_;
    Chip& chip_;
    probesim_counters& counters_;
    uint32_t clock_khz_ = SWD_DEFAULT_KHZ;
    // Block write in progress.
    uint32_t block_left_ = 0, block_address_ = 0, block_start_ = 0;
    bool block_bytewise_ = false, block_status_ = false, block_failed_ = false;
};

} // namespace probesim
