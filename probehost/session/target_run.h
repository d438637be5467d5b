#pragma once
// A run of the target that the host does not wait for: the driver's run call
// blocks until the core halts, so it goes on a thread of its own while the
// session carries on ("go", then "wait" or "halt"; a GDB client's continue).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "probehost/session/session.h"

namespace probehost {

class TargetRun {
  public:
    explicit TargetRun(HostSession& session) : session_(session) {}
    ~TargetRun();
    TargetRun(const TargetRun&) = delete;
    TargetRun& operator=(const TargetRun&) = delete;

    // Starts the core through the driver's run (AG_GO_RUN) or run-to
    // (AG_GO_RUN_TO, `address`) and returns at once. False when a run is in
    // flight already.
    bool start(uint32_t code, uint32_t address = 0);
    // True while the driver's run call has not returned.
    bool running();
    // Waits for the run to end, at most `timeout` (zero: without limit).
    // True when it ended; the driver's result is then in `result`.
    bool wait(std::chrono::milliseconds timeout, uint32_t& result);
    // Asks the driver to halt the core (AG_GO_STOP) and waits for the run
    // call to return, at most `grace`. False when it did not: the driver is
    // stuck and the run thread cannot be joined.
    bool stop(std::chrono::milliseconds grace, uint32_t& result);
    // Ends the session with the core left running: the driver's disconnect
    // releases a running core, and its run call returns once the link is
    // gone. Without a run in flight, a plain disconnect.
    void disconnect_running();

  private:
    void join();

    HostSession& session_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::thread thread_;
    bool in_flight_ = false;
    uint32_t result_ = 0;
};

} // namespace probehost
