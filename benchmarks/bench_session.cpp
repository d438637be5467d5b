/*
 * Runs the linked-in driver against the simulated bench. The constructor builds the driver folder
 * and loads the bench from it; connect then resets the driver, points it at that folder and
 * registers the host callback. The driver calls back through a plain static function, which finds
 * its session through g_session, so one session at a time serves images and records progress.
 * Check error() before using a session.
 */
#include "benchmarks/bench_session.h"

#include "platform/fs.h"
#include "probedrv/config/device_desc.h"
#include "probedrv/engine/adapter.h"
#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"
#include "probedrv/engine/core_link.h"
#include "probedrv/engine/cortex_m.h"
#include "probedrv/engine/run_control.h"
#include "probedrv/base/errors.h"
#include "probedrv/engine/transport.h"
#include "probedrv/flash/flash_loader.h"
#include "probedrv/host/host_services.h"
#include "tests/common/driver_state.h"

using namespace probedrv;

namespace bench {

namespace {

Session* g_session = nullptr;

} // namespace

// dir_ is declared before bench_, so the folder exists when its adapter path is loaded, and it is
// removed from use after bench_ on destruction.
Session::Session(const std::string& name, const probesim::BenchFolderFiles& files)
    : dir_(name, files), bench_(dir_.adapter_path()) {
    error_ = dir_.error();
    if (error_.empty() && !bench_) error_ = "cannot load the bench: " + plat::last_library_error();
    g_session = this;
}

// Disconnects first, while the driver still has its current core; the reset comes last. g_session
// is cleared just when it still points here, as a later session may have taken it over.
Session::~Session() {
    disconnect();
    if (g_session == this) g_session = nullptr;
    reset_driver_state();
}

bool Session::configure(const char* board) {
    return bench_.configure(board) == 1;
}

bool Session::set_faults(const char* list) {
    return bench_.set_faults(list) == 1;
}

probesim_counters Session::counters() const {
    return bench_.counters();
}

void Session::reset_counters() {
    bench_.reset_counters();
}

uint32_t Session::flash_erases(uint32_t address) const {
    return bench_.flash_erases(address);
}

bool Session::peek(uint32_t address, void* buffer, uint32_t length) const {
    return bench_.peek(address, buffer, length) == 1;
}

std::vector<uint8_t> Session::peek(uint32_t address, uint32_t length) const {
    std::vector<uint8_t> out(length);
    // An empty result marks a failed read.
    if (!peek(address, out.data(), length)) out.clear();
    return out;
}

bool Session::poke(uint32_t address, const void* buffer, uint32_t length) {
    return bench_.poke(address, buffer, length) == 1;
}

void Session::target_reset() {
    bench_.target_reset(1);
}

probesim_core_status Session::core_status() const {
    return bench_.status();
}

uint32_t Session::read_reg(uint32_t selector) const {
    return bench_.reg(selector);
}

bool Session::connect(const char* device) {
    // Each connect starts the driver afresh, which is why the wanted clock is kept in clock_hz_
    // and applied again below.
    reset_driver_state();
    set_driver_dir(dir_.driver_path().c_str());
    init_settings();
    set_host_callback(&Session::callback);
    if (!select_device(device)) return false;
    if (clock_hz_) current_settings().clock_hz = clock_hz_;
    const core_ops* core = current_core();
    return core && core->core_init(current_device(), &current_settings()) && core->core_connect() &&
           core->core_poll() == CORE_HALTED;
}

void Session::disconnect() {
    const core_ops* core = current_core();
    if (!core) return;
    const uint32_t state = core->core_poll();
    // An idle core or a state of 0 needs no disconnect.
    if (state != CORE_IDLE && state != 0) core->core_disconnect(0);
}

// chain_ points into the bytes image_ owns, so both are replaced together; records handed out
// earlier are invalid after this call.
void Session::set_image(std::vector<ImageBlock> blocks) {
    image_ = std::move(blocks);
    no_record_ = false;
    chain_.clear();
    for (const ImageBlock& b : image_)
        chain_.push_back({b.start, static_cast<uint32_t>(b.bytes.size()), b.bytes.data()});
    chain_.push_back({0, 0, nullptr});
}

uintptr_t Session::callback(uint32_t code, void* arg) {
    Session* s = g_session;
    if (!s) return 0;
    switch (code) {
    case HOST_CB_NEXT_BLOCK: {
        if (s->no_record_) return 0;
        // No image was set yet: build the lone end record, so front() below has something to
        // return.
        if (s->chain_.empty()) s->set_image({});
        // Records are matched by address. With blocks A and B, null gives A, A gives B, B gives
        // the end record, and the end record or an unknown pointer gives the end record again.
        const auto* prev = static_cast<const flash_block*>(arg);
        if (!prev) return reinterpret_cast<uintptr_t>(&s->chain_.front());
        for (size_t i = 0; i + 1 < s->chain_.size(); ++i)
            if (&s->chain_[i] == prev) return reinterpret_cast<uintptr_t>(&s->chain_[i + 1]);
        return reinterpret_cast<uintptr_t>(&s->chain_.back());
    }
    case HOST_CB_PROGRESS: {
        const auto* p = static_cast<const agdi_progress*>(arg);
        if (!p) return 0;
        if (p->job == PROGRESS_START)
            s->progress.push_back("start " + std::to_string(p->high) + " " +
                                  (p->label ? p->label : ""));
        else if (p->job == PROGRESS_STEP)
            s->progress.push_back("step " + std::to_string(p->position));
        else if (p->job == PROGRESS_END)
            s->progress.push_back("end");
        return 0;
    }
    default:
        return 0;
    }
}

} // namespace bench
