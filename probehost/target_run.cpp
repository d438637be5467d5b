/*
 * Runs the driver's go call on a worker thread, so that the caller can wait for its end with a
 * timeout or ask it to stop. The mutex guards in_flight_ and result_: start() sets the flag, the
 * worker stores the result, clears the flag and signals ended_, and wait() picks the result up and
 * joins the thread.
 */
#include "probehost/target_run.h"

namespace probehost {

TargetRun::~TargetRun() {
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
    // A finished worker stays joinable until it is joined, and assigning a new std::thread over a
    // joinable one terminates the process.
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

bool TargetRun::wait(std::chrono::milliseconds timeout, uint32_t& result) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Zero means no time limit, not a poll; stop() passes its grace on, so the same holds there.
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
    if (running()) {
        agdi_addr none{};
        session_.api().go_step(AG_GO_STOP, 0, &none);
    }
    return wait(grace, result);
}

void TargetRun::disconnect_running() {
    session_.disconnect();
    uint32_t ignored = 0;
    if (!wait(std::chrono::seconds(5), ignored) && thread_.joinable()) thread_.detach();
}

void TargetRun::join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

} // namespace probehost
