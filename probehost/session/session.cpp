/*
 * Loads the debug probe driver library, resolves its exports and runs one debug session against
 * it. Control goes both ways: the host calls through the api_ table, and the driver calls back
 * into the static callback and status functions, which reach the session through g_active. Callers
 * load first, then connect, which hands over the callback before initialising. The driver reads
 * the image chain and the breakpoint list in place, so both are kept in memory that the session
 * owns. The status lock covers only the collected texts and the last error.
 */
#include "probehost/session/session.h"

#include "probehost/base/output.h"

#include <cstdio>
#include <cstring>

#include "platform/fs.h"
#include "probedrv/base/fixed_text.h"

using namespace probedrv;

namespace probehost {

namespace {

// The callback and the status function carry no context: one session is
// active at a time.
HostSession* g_active = nullptr;

constexpr uint32_t CONNECT_CODE = 2;
// The driver copies the option string into 1024 bytes.
constexpr size_t OPTION_TEXT_MAX = 1023;

// Appends a name that was not found to the comma-separated list instead of stopping, so one load
// attempt can report all the absent exports, as in "AG_Init, AG_BpInfo".
template <typename Fn>
bool resolve(const plat::Library& lib, const char* name, Fn& fn, std::string& missing) {
    fn = lib.function<Fn>(name);
    if (!fn) missing += std::string(missing.empty() ? "" : ", ") + name;
    return fn != nullptr;
}

} // namespace

// Setting a null image leaves the chain with just its end entry, so a block request made before an
// image is set still finds a front element.
HostSession::HostSession(Progress& progress) : progress_(progress) {
    info_.status_text = &HostSession::status_text;
    set_image(nullptr);
    g_active = this;
}

HostSession::~HostSession() {
    disconnect();
    // A session constructed or connected later may have taken over g_active, and its pointer must
    // survive this destructor.
    if (g_active == this) g_active = nullptr;
}

bool HostSession::load(const std::string& driver_dir, std::string& error) {
    driver_dir_ = driver_dir;
    const std::string path = plat::join_path(driver_dir, plat::shared_library_name("probedrv"));
    if (!plat::file_exists(path.c_str())) {
        error = "no driver library at " + path;
        return false;
    }
    library_ = plat::Library(path.c_str());
    if (!library_) {
        error = "cannot load " + path + ": " + plat::last_library_error();
        return false;
    }
    std::string missing;
    resolve(library_, "AG_Init", api_.init, missing);
    resolve(library_, "AG_GoStep", api_.go_step, missing);
    resolve(library_, "AG_MemAcc", api_.mem_acc, missing);
    resolve(library_, "AG_RegAcc", api_.reg_acc, missing);
    resolve(library_, "AG_AllReg", api_.all_reg, missing);
    resolve(library_, "AG_MemAtt", api_.mem_att, missing);
    resolve(library_, "AG_BpInfo", api_.bp_info, missing);
    resolve(library_, "AG_BreakFunc", api_.break_func, missing);
    resolve(library_, "EnumUvARM7", api_.connect, missing);
    if (!missing.empty()) {
        error = path + " lacks the exports " + missing;
        library_.reset();
        return false;
    }
    // The real entry point is kept apart from the table so that a watch can be put in or taken out
    // later without resolving the export again.
    driver_init_ = api_.init;
    if (init_watch_) api_.init = &HostSession::watched_init;
    return true;
}

void HostSession::watch_init_calls(std::function<void(uint32_t code, bool done)> watch) {
    init_watch_ = std::move(watch);
    // Before a load there is no driver function to wrap, so the watch is only stored and load puts
    // the wrapper in.
    if (driver_init_) api_.init = init_watch_ ? &HostSession::watched_init : driver_init_;
}

uint32_t HostSession::watched_init(uint32_t code, void* arg) {
    // Only the active session hands out this function.
    HostSession* s = g_active;
    if (s->init_watch_) s->init_watch_(code, false);
    const uint32_t result = s->driver_init_(code, arg);
    if (s->init_watch_) s->init_watch_(code, true);
    return result;
}

std::string HostSession::driver_path() const {
    return plat::join_path(driver_dir_, plat::shared_library_name("probedrv"));
}

bool HostSession::connect(const std::string& device, const std::string& options,
                          std::string& error) {
    if (!library_) {
        error = "no driver loaded";
        return false;
    }
    // The record is a member, so it stays allocated after this call returns; the next connect
    // replaces it.
    connect_rec_ = std::make_unique<agdi_connect_rec>();
    std::memset(connect_rec_.get(), 0, sizeof(agdi_connect_rec));
    agdi_connect_rec& rec = *connect_rec_;
    const std::string driver_path = this->driver_path();
    if (!copy_text(rec.driver_path, driver_path.c_str())) {
        error = "driver path too long (at most " + std::to_string(sizeof rec.driver_path - 1) +
                " characters): " + driver_path;
        return false;
    }
    // The limit leaves one byte for the terminator: 1023 characters pass this first test, 1024 are
    // refused.
    if (options.size() > OPTION_TEXT_MAX || !copy_text(rec.options, options.c_str())) {
        error = "option string too long: " + std::to_string(options.size()) +
                " characters, the driver takes at most " + std::to_string(OPTION_TEXT_MAX);
        return false;
    }
    if (!copy_text(rec.device_name, device.c_str())) {
        error = "device name too long (at most " + std::to_string(sizeof rec.device_name - 1) +
                " characters)";
        return false;
    }

    g_active = this;
    exit_requested_ = false;
    // Set before the first driver call, so that disconnect still sends the end-of-debug code when
    // initialisation fails below.
    enumerated_ = true;
    api_.connect(&rec, CONNECT_CODE);
    api_.init(AG_INIT_ACCEPTED, nullptr);
    api_.init(AG_INIT_SET_PC_VARIABLE, &pc_);
    // The callback has to be registered before the initialise call, during which the driver may
    // already ask for session data.
    api_.init(AG_INIT_SET_CALLBACK, reinterpret_cast<void*>(&HostSession::callback));
    if (api_.init(AG_INIT_INITIALISE, nullptr) != 0) {
        error = "the driver could not connect to " + device;
        return false;
    }
    connected_ = true;
    return true;
}

// Repeated calls are harmless: the first clears enumerated_, so a later one, such as the
// destructor's, returns at once.
void HostSession::disconnect() {
    if (!enumerated_ || !library_) return;
    api_.init(AG_INIT_END_DEBUG, nullptr);
    enumerated_ = false;
    connected_ = false;
}

// The entries point into the image's own bytes, so the image must outlive its use here and stay
// unmodified. An all-zero entry ends the chain: two blocks give three entries. Rebuilding
// invalidates block pointers handed out earlier.
void HostSession::set_image(const Image* image) {
    chain_.clear();
    if (image)
        for (const ImageBlock& b : image->blocks)
            chain_.push_back({b.start, static_cast<uint32_t>(b.bytes.size()), b.bytes.data()});
    chain_.push_back({0, 0, nullptr});
}

// Rebuilds the links from list order after each change, along with the head and tail that the
// driver sees through info_.
void HostSession::relink() {
    agdi_bp* prev = nullptr;
    for (agdi_bp& bp : breakpoints_) {
        bp.prev = prev;
        bp.next = nullptr;
        if (prev) prev->next = &bp;
        prev = &bp;
    }
    info_.bp_head = breakpoints_.empty() ? nullptr : &breakpoints_.front();
    info_.bp_tail = prev;
}

// The returned pointer stays valid while other breakpoints come and go, because list nodes do not
// move. It dies when its own entry is removed or the list is cleared.
agdi_bp* HostSession::add_breakpoint(uint32_t kind_flags, uint32_t address) {
    // The driver empties the list by clearing its head.
    if (!info_.bp_head) breakpoints_.clear();
    agdi_bp bp{};
    bp.kind_flags = kind_flags;
    bp.address = address;
    breakpoints_.push_back(bp);
    relink();
    return &breakpoints_.back();
}

// Matches by node address, not by contents, so a second breakpoint with the same flags and address
// stays. A pointer that is not in the list removes nothing.
void HostSession::remove_breakpoint(agdi_bp* bp) {
    breakpoints_.remove_if([bp](const agdi_bp& b) { return &b == bp; });
    relink();
}

uintptr_t HostSession::callback(uint32_t code, void* arg) {
    return g_active ? g_active->answer(code, arg) : 0;
}

// Returns a copy made under the lock, so the caller can walk it while new texts arrive.
std::vector<std::string> HostSession::status_texts() const {
    std::lock_guard<std::mutex> lock(status_lock_);
    return status_texts_;
}

std::string HostSession::error_text() const {
    std::lock_guard<std::mutex> lock(status_lock_);
    return error_text_;
}

void HostSession::clear_error_text() {
    std::lock_guard<std::mutex> lock(status_lock_);
    error_text_.clear();
}

// Runs with the status lock held to the end, so nothing called from here may use the accessors
// that take the same lock.
void HostSession::status_text(const char* text) {
    if (!g_active || !text) return;
    std::lock_guard<std::mutex> lock(g_active->status_lock_);
    g_active->status_texts_.emplace_back(text);
    // A failure's message goes into the command's own error line.
    static constexpr char ERROR_PREFIX[] = "Error: ";
    // The array size counts the terminator, so 7 characters are compared and skipped: "Error: no
    // target" is stored as "no target". A later error overwrites it.
    if (std::strncmp(text, ERROR_PREFIX, sizeof ERROR_PREFIX - 1) == 0) {
        g_active->error_text_ = text + sizeof ERROR_PREFIX - 1;
        return;
    }
    if (g_active->progress_.take_done_line()) return;
    out::info("%s", text);
}

uintptr_t HostSession::answer(uint32_t code, void* arg) {
    switch (code) {
    case HOST_CB_TARGET_INFO:
        return reinterpret_cast<uintptr_t>(&info_);
    case HOST_CB_REGVIEW:
        // Only the pointer is kept, so the descriptor remains the driver's memory.
        regview_ = static_cast<const agdi_regview_desc*>(arg);
        return 0;
    case HOST_CB_COMMAND:
        if (arg && std::strcmp(static_cast<const char*>(arg), "EXIT") == 0) exit_requested_ = true;
        return 0;
    case HOST_CB_REFRESH:
        return 0;
    case HOST_CB_NEXT_BLOCK: {
        const auto* prev = static_cast<const flash_block*>(arg);
        if (!prev) return reinterpret_cast<uintptr_t>(&chain_.front());
        // Finds the previous block by address and returns its successor. With blocks A and B, null
        // gives A, A gives B and B gives the end entry. The loop stops before the end entry, so i
        // + 1 stays in range; the end entry itself or an unknown pointer yields the end entry
        // again.
        for (size_t i = 0; i + 1 < chain_.size(); ++i)
            if (&chain_[i] == prev) return reinterpret_cast<uintptr_t>(&chain_[i + 1]);
        return reinterpret_cast<uintptr_t>(&chain_.back());
    }
    case HOST_CB_PROGRESS: {
        const auto* p = static_cast<const agdi_progress*>(arg);
        if (!p) return 0;
        if (p->job == PROGRESS_START) progress_.start(p->label, p->low, p->high);
        if (p->job == PROGRESS_STEP) progress_.step(p->position);
        if (p->job == PROGRESS_END) progress_.end();
        return 0;
    }
    default:
        return 0;
    }
}

} // namespace probehost
