#pragma once
// The driver, linked in, against the bench: a driver folder with the bench
// as the adapter library (tests/common/bench_driver_dir.h), the bench's
// test-control functions, and a host callback that hands out an image and
// records the progress display.
#include <cstdint>
#include <string>
#include <vector>

#include "probedrv/host/agdi_types.h"
#include "sim/probesim_api.h"
#include "tests/common/bench_control.h"
#include "tests/common/bench_driver_dir.h"

namespace bench {

struct ImageBlock {
    uint32_t start;
    std::vector<uint8_t> bytes;
};

class Session {
  public:
    explicit Session(const std::string& name,
                     const probesim::BenchFolderFiles& files = build_bench_files());
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Empty when the directory and the bench's functions are in place.
    const std::string& error() const { return error_; }

    // Bench control.
    bool configure(const char* board);
    bool set_faults(const char* list);
    probesim_counters counters() const;
    void reset_counters();
    // Erases of the erase sector holding `address` since the counters' reset.
    uint32_t flash_erases(uint32_t address) const;
    bool peek(uint32_t address, void* buffer, uint32_t length) const;
    std::vector<uint8_t> peek(uint32_t address, uint32_t length) const;
    bool poke(uint32_t address, const void* buffer, uint32_t length);
    probesim_core_status core_status() const;
    // A system reset of the target, as nRST gives it.
    void target_reset();
    // A core register by its DCRSR selector, as the bench holds it.
    uint32_t read_reg(uint32_t selector) const;

    // Driver: the connect steps of the host's connect entry (global
    // configuration, device, core bound and connected, halted).
    bool connect(const char* device);
    // The probe clock of the next connects (0: the adapter's default).
    void set_clock(uint32_t hz) { clock_hz_ = hz; }
    void disconnect();

    // The image handed out through the host callback; no blocks: the host has
    // no image (a block of size 0 comes first).
    void set_image(std::vector<ImageBlock> blocks);
    // The host hands out no block record at all.
    void set_no_image_record() { no_record_ = true; }
    // Progress display as the host saw it: "start <total> <label>",
    // "step <position>", "end".
    std::vector<std::string> progress;

  private:
    static uintptr_t callback(uint32_t code, void* arg);

    BenchDriverDir dir_;
    BenchControl bench_;
    std::string error_;
    std::vector<ImageBlock> image_;
    std::vector<flash_block> chain_; // ends with a block of size 0
    bool no_record_ = false;
    uint32_t clock_hz_ = 0;
};

} // namespace bench
