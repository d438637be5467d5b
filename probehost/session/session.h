#pragma once
// The host's side of a debug run: loads probedrv from a driver directory,
// owns the structures the driver reads and writes (target information,
// program-counter variable, breakpoint list, image block chain), answers the
// general callback and calls the exports in the host's order.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/library.h"
#include "probedrv/host/agdi_exports.h"
#include "probedrv/host/agdi_types.h"
#include "probehost/image/image.h"
#include "probehost/base/progress.h"

namespace probehost {

struct DriverApi {
    decltype(&AG_Init) init = nullptr;
    decltype(&AG_GoStep) go_step = nullptr;
    decltype(&AG_MemAcc) mem_acc = nullptr;
    decltype(&AG_RegAcc) reg_acc = nullptr;
    decltype(&AG_AllReg) all_reg = nullptr;
    decltype(&AG_MemAtt) mem_att = nullptr;
    decltype(&AG_BpInfo) bp_info = nullptr;
    decltype(&AG_BreakFunc) break_func = nullptr;
    decltype(&EnumUvARM7) connect = nullptr;
};

class HostSession {
  public:
    explicit HostSession(Progress& progress);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Loads the driver library from `driver_dir` and resolves its exports.
    bool load(const std::string& driver_dir, std::string& error);
    // EnumUvARM7, the host's pointers and callback, then initialisation.
    // False when the driver could not initialise (its message says why).
    bool connect(const std::string& device, const std::string& options, std::string& error);
    // End of debugging; the driver disconnects and unloads the device.
    void disconnect();

    bool connected() const { return connected_; }

    const DriverApi& api() const { return api_; }
    // The progress display the driver's callback drives; commands of the host
    // use it for their own long work.
    Progress& progress() { return progress_; }
    const std::string& driver_dir() const { return driver_dir_; }
    // The driver library's path, as the host hands it to the connect.
    std::string driver_path() const;
    uint32_t pc() const { return pc_; }
    const agdi_regview_desc* regview() const { return regview_; }
    agdi_target_info& target_info() { return info_; }
    // The driver asked for "EXIT": a recorded error ends the session.
    bool exit_requested() const { return exit_requested_; }
    // The status texts come from any thread the driver runs in (a run waits
    // in one while another stops it): these hand out copies under their lock.
    std::vector<std::string> status_texts() const;
    // The driver's message of its last failure ("Error: ..." on the status
    // line), without the prefix; empty when none came since the last clear.
    std::string error_text() const;
    void clear_error_text();

    // The program image handed out through callback 15; null for none.
    void set_image(const Image* image);

    // From now on every AG_Init call through api() calls `watch(code, false)`
    // before and `watch(code, true)` after it; an empty function stops that.
    void watch_init_calls(std::function<void(uint32_t code, bool done)> watch);

    // Host breakpoint list: records are appended and stay where they are.
    agdi_bp* add_breakpoint(uint32_t kind_flags, uint32_t address);
    void remove_breakpoint(agdi_bp* bp);

  private:
    static uintptr_t callback(uint32_t code, void* arg);
    static void status_text(const char* text);
    static uint32_t watched_init(uint32_t code, void* arg);
    uintptr_t answer(uint32_t code, void* arg);
    void relink();

    Progress& progress_;
    plat::Library library_;
    DriverApi api_;
    decltype(&AG_Init) driver_init_ = nullptr;
    std::function<void(uint32_t, bool)> init_watch_;
    std::string driver_dir_;
    agdi_target_info info_{};
    uint32_t pc_ = 0;
    const agdi_regview_desc* regview_ = nullptr;
    std::unique_ptr<agdi_connect_rec> connect_rec_;
    std::list<agdi_bp> breakpoints_;
    std::vector<flash_block> chain_;
    mutable std::mutex status_lock_;
    std::vector<std::string> status_texts_;
    std::string error_text_;
    std::atomic<bool> exit_requested_{false};
    bool enumerated_ = false;
    bool connected_ = false;
};

} // namespace probehost
