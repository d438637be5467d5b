/*
 * Runs the driver's blocking run call on a thread and lets other threads wait for it or halt it.
 * The mutex guards in_flight_ and result_, which the run thread updates together before it signals
 * ended_. A successful wait() also joins the thread; stop() is built on wait().
 */
#include "probehost/session/target_run.h"

#include <algorithm>

namespace probehost {

TargetRun::~TargetRun() {
    // Destroying a joinable std::thread terminates the program, so a run that will not stop within
    // 5 seconds is detached.
    if (!thread_.joinable()) return;
    uint32_t result = 0;
    if (running() && !stop(std::chrono::seconds(5), result)) {
        thread_.detach();
        return;
    }
    join();
}

bool TargetRun::start(uint32_t code, uint32_t address) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (in_flight_) return false;
    lock.unlock();
    // A run that ended without a wait() still has a joinable thread, and assigning over that would
    // terminate the program.
    join();
    lock.lock();
    in_flight_ = true;
    result_ = 0;
    const DriverApi api = session_.api();
    thread_ = std::thread([this, api, code, address] {
        agdi_addr target{address, 0};
        const uint32_t r = api.go_step(code, 0, &target);
        std::lock_guard<std::mutex> done(mutex_);
        result_ = r;
        in_flight_ = false;
        ended_.notify_all();
    });
    return true;
}

bool TargetRun::running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_flight_;
}

// Without a run in flight this returns true at once with the last stored result, 0 before the
// first run.
bool TargetRun::wait(std::chrono::milliseconds timeout, uint32_t& result) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeout.count() == 0)
        ended_.wait(lock, [this] { return !in_flight_; });
    else if (!ended_.wait_for(lock, timeout, [this] { return !in_flight_; }))
        return false;
    result = result_;
    lock.unlock();
    join();
    return true;
}

bool TargetRun::stop(std::chrono::milliseconds grace, uint32_t& result) {
    // A halt request that comes before the run thread has started the core
    // finds it halted and is lost: ask again until the run call returns.
    constexpr std::chrono::milliseconds ASK_EVERY(100);
    const auto give_up = std::chrono::steady_clock::now() + grace;
    for (;;) {
        if (running()) {
            agdi_addr none{};
            session_.api().go_step(AG_GO_STOP, 0, &none);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            give_up - std::chrono::steady_clock::now());
        // One millisecond, because zero would make wait() unlimited. With a grace of 250 ms the
        // halt is requested at about 0, 100, 200 and 250 ms before giving up.
        if (left.count() <= 0) return wait(std::chrono::milliseconds(1), result);
        if (wait(std::min(left, ASK_EVERY), result)) return true;
    }
}

void TargetRun::disconnect_running() {
    // The disconnect comes first, as it is what makes the run call return.
    session_.disconnect();
    uint32_t ignored = 0;
    if (!wait(std::chrono::seconds(5), ignored) && thread_.joinable()) thread_.detach();
}

void TargetRun::join() {
    // A thread that joined itself would never finish waiting.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

} // namespace probehost
