#pragma once
// One emulated probe as it lives across its USB appearances (plugged, pulled,
// plugged back, switched into DFU mode and back): its bench (the probe and
// the target behind it), its own flash with the boot loader's DFU side, and
// the faults its bulk transfers meet.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/usb/bench_ops.h"
#include "sim/usb/probe_dfu.h"

namespace usbemu {

// One bench of the plugin, under the names of its adapter entry points.
class BenchPort {
  public:
    BenchPort(const bench_ops& ops, void* bench) : ops_(ops), bench_(bench) {}
    ~BenchPort() { ops_.destroy(bench_); }
    BenchPort(const BenchPort&) = delete;
    BenchPort& operator=(const BenchPort&) = delete;

    int32_t connect(uint32_t, uint32_t* handle) { return ops_.connect(bench_, handle); }
    int32_t disconnect(uint32_t handle) { return ops_.disconnect(bench_, handle); }
    int32_t read(uint32_t handle, void* buffer, uint32_t count, uint32_t* received) {
        return ops_.read(bench_, handle, buffer, count, received);
    }
    int32_t write(uint32_t handle, const void* buffer, uint32_t count, uint32_t* written) {
        return ops_.write(bench_, handle, buffer, count, written);
    }
    int32_t flush_bulk_buffer(uint32_t handle, uint32_t first, uint32_t second) {
        return ops_.flush_bulk_buffer(bench_, handle, first, second);
    }
    int32_t get_bulk_status(uint32_t handle, uint32_t* word0, uint32_t* word1) {
        return ops_.get_bulk_status(bench_, handle, word0, word1);
    }
    bool answer_waiting(uint32_t handle) { return ops_.answer_waiting(bench_, handle) != 0; }
    void get_counters(probesim_counters* out) { ops_.get_counters(bench_, out); }
    bool save_flash() { return ops_.save_flash(bench_) != 0; }
    const char* board_name() { return ops_.board_name(bench_); }

  private:
    const bench_ops& ops_;
    void* bench_;
};

// A fault of the USB link, struck at the at-th bulk transfer of the probe
// (counted from 1 over both directions and every session).
struct UsbFault {
    enum Kind { unplug, stall, timeout, short_packet } kind;
    uint64_t at;
};

struct EmulatedProbe {
    // `bench` was made by `ops` and is the probe's from now on.
    EmulatedProbe(std::string serial, const bench_ops& ops, void* bench, ProbeDfu dfu)
        : serial(std::move(serial)), bench(ops, bench), dfu(std::move(dfu)) {}

    const std::string serial;
    // Every member below is used under `lock`.
    std::mutex lock;
    BenchPort bench;
    ProbeDfu dfu;
    std::vector<UsbFault> faults;
    uint64_t bulk_transfers = 0;
    // The bulk transfer numbers at which the faults struck, for the report.
    std::vector<uint64_t> struck;
};

} // namespace usbemu
