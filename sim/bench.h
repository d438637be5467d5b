#pragma once
// The whole bench: the probe's USB side (the eight adapter entry points, its
// receive and answer buffers, the modelled clock), the command interpreter,
// and the emulated chip behind it. One instance serves the process; the
// exported functions reach it under one lock.
#include "sim/board.h"
#include "sim/call_log.h"
#include "sim/chip.h"
#include "sim/dap.h"
#include "sim/faults.h"
#include "sim/probesim_api.h"
#include "sim/timed_bytes.h"
#include "sim/wire.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace probesim {

// Size of the probe's receive buffer, as the adapter library reports it.
inline constexpr uint32_t PROBE_BUFFER_BYTES = 0x3000;
inline constexpr uint32_t DEFAULT_WRITE_TIMEOUT_MS = 1000;
inline constexpr uint32_t DEFAULT_READ_TIMEOUT_MS = 5000;

class Bench {
  public:
    // Configured from PROBESIM_BOARD, PROBESIM_FLASH_FILE, PROBESIM_FAULTS,
    // PROBESIM_CALL_LOG.
    Bench();
    // One of several benches in a process (the emulated USB probes): the
    // board and flash file are the caller's, the environment is not read; no
    // faults, no call log. An empty `flash_file` keeps none.
    Bench(const Board& board, const std::string& flash_file);
    ~Bench();
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // The adapter entry points.
    int32_t connect(uint32_t reserved, uint32_t* handle);
    int32_t disconnect(uint32_t handle);
    int32_t read(uint32_t handle, void* buffer, uint32_t count, uint32_t* received);
    int32_t write(uint32_t handle, const void* buffer, uint32_t count, uint32_t* written);
    int32_t set_timeouts(uint32_t handle, uint32_t write_ms, uint32_t read_ms);
    int32_t flush_bulk_buffer(uint32_t handle, uint32_t first, uint32_t second);
    int32_t get_bulk_status(uint32_t handle, uint32_t* word0, uint32_t* word1);
    int32_t get_info(uint32_t handle, uint32_t* capacity, uint32_t* second);
    // True when a read on the open `handle` would find answer bytes: the probe
    // first carries out what it holds. A USB IN transfer stays pending while
    // this is false, where the adapter entry point's read would time out.
    bool answer_waiting(uint32_t handle);

    // Test control (probesim_api.h).
    bool configure(const char* board);
    bool reset_from_environment();
    bool set_faults(const char* list);
    bool set_flash_file(const char* path);
    bool save_flash();
    const char* board_name() const { return board_->name; }
    void get_counters(probesim_counters* out) const;
    void reset_counters();
    uint32_t flash_erases(uint32_t address) const;
    void advance_us(uint64_t us);
    bool peek(uint32_t address, void* buffer, uint32_t length);
    bool poke(uint32_t address, const void* buffer, uint32_t length);
    bool load_binary(const char* path, uint32_t address);
    bool read_reg(uint32_t selector, uint32_t* value);
    bool write_reg(uint32_t selector, uint32_t value);
    void core_status(probesim_core_status* out);
    void halt();
    void resume();
    void target_reset(bool system);
    void mark(const char* text) { call_log_.mark(text); }

  private:
    void build(const Board& board, std::vector<uint8_t> flash);
    void apply_faults();
    // Counts and logs a call of the entry point; true when it must fail.
    bool fail_call(Entry entry);
    void open_call_log();
    // `quiet`: a file of another size is not worth a warning (the board was
    // not named: a host may configure the file's board next).
    std::vector<uint8_t> load_flash(const Board& board, bool quiet = false);
    // Saves the flash when it changed since it was loaded or last saved.
    void save_changed_flash();
    // Runs the commands that can start by `until` (in order, each when the
    // probe is free and its bytes have arrived), stopping early once
    // `answers_wanted` answer bytes wait.
    void process(ns_t until, size_t answers_wanted);
    // Lets the probe finish every complete command it holds.
    void finish_commands();
    bool is_open(uint32_t handle) const { return open_ && handle == handle_; }
    void catch_up();

    const Board* board_;
    std::string flash_file_;
    bool flash_file_usable_ = false;
    std::string config_error_;
    Faults faults_;
    CallLog call_log_;
    probesim_counters counters_{};
    ns_t counters_base_ns_ = 0;
    std::unique_ptr<Chip> chip_;
    std::unique_ptr<Dap> dap_;
    std::unique_ptr<Wire> wire_;
    TimedBytes in_, answers_;
    ns_t host_ns_ = 0, probe_ns_ = 0;
    bool open_ = false;
    uint32_t handle_ = 0, next_handle_ = 0x51D00001;
    uint32_t write_timeout_ms_ = DEFAULT_WRITE_TIMEOUT_MS;
    uint32_t read_timeout_ms_ = DEFAULT_READ_TIMEOUT_MS;
};

} // namespace probesim
