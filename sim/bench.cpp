// Configuration of the bench (environment, boards, flash file) and the
// test-control functions.
#include "sim/bench.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace probesim {
namespace {

// A variable set to an empty string counts as unset, so callers need to test for null only.
const char* env(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

void warn(const std::string& text) {
    std::fprintf(stderr, "probesim: %s\n", text.c_str());
}

} // namespace

Bench::Bench() : board_(&default_board()) {
    reset_from_environment();
}

Bench::Bench(const Board& board, const std::string& flash_file) : board_(&board) {
    flash_file_ = flash_file;
    build(board, load_flash(board));
}

Bench::~Bench() {
    save_flash();
}

// The old chip's flash is saved first, while flash_file_ still names the file it belongs to.
// Configuration errors do not stop the build: an unknown board falls back to the default one, a
// bad fault list to no faults, and the first error found is kept in config_error_ and makes the
// result false.
bool Bench::reset_from_environment() {
    save_changed_flash();
    config_error_.clear();
    const Board* board = &default_board();
    if (const char* name = env("PROBESIM_BOARD")) {
        board = find_board(name);
        if (!board) {
            config_error_ = std::string("unknown board '") + name + "' in PROBESIM_BOARD";
            board = &default_board();
        }
    }
    std::string error;
    if (!faults_.set(env("PROBESIM_FAULTS") ? env("PROBESIM_FAULTS") : "", &error)) {
        if (config_error_.empty()) config_error_ = "bad item '" + error + "' in PROBESIM_FAULTS";
        faults_.clear();
    }
    flash_file_ = env("PROBESIM_FLASH_FILE") ? env("PROBESIM_FLASH_FILE") : "";
    open_call_log();
    if (!config_error_.empty()) warn(config_error_ + "; the probe stays absent");
    board_ = board;
    build(*board, load_flash(*board, env("PROBESIM_BOARD") == nullptr));
    return config_error_.empty();
}

std::vector<uint8_t> Bench::load_flash(const Board& board, bool quiet) {
    // Stays false on each path that must not write the file later, since save_flash() checks it. A
    // file of the wrong size is therefore never overwritten, and the chip starts with every byte
    // 0xFF instead.
    flash_file_usable_ = false;
    std::vector<uint8_t> data(board.flash_size, 0xFF);
    if (flash_file_.empty()) return data;
    std::ifstream f(flash_file_, std::ios::binary);
    if (!f) {
        flash_file_usable_ = true; // created at the first save
        return data;
    }
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
    if (file.size() != board.flash_size) {
        // Not this chip's flash: leave the file alone.
        if (!quiet) {
            warn("flash file " + flash_file_ + " holds " + std::to_string(file.size()) +
                 " bytes, not the " + std::to_string(board.flash_size) + " of " + board.name +
                 "; it is not used");
        }
        return data;
    }
    flash_file_usable_ = true;
    return file;
}

// Writes the whole image whether or not it changed; save_changed_flash() is the variant that looks
// first. False also means that there was no file to write to.
bool Bench::save_flash() {
    if (!chip_ || flash_file_.empty() || !flash_file_usable_) return false;
    chip_->take_flash_dirty();
    std::ofstream f(flash_file_, std::ios::binary | std::ios::trunc);
    const std::vector<uint8_t>& data = chip_->flash();
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

void Bench::save_changed_flash() {
    // An unchanged chip is what the file already holds; writing it anyway
    // would give the file this board's size just before another board
    // takes it over.
    if (chip_ && chip_->take_flash_dirty()) save_flash();
}

void Bench::build(const Board& board, std::vector<uint8_t> flash) {
    // Taken down in the reverse order of construction: the wire is built on the DAP and the chip,
    // and the DAP on the chip, so neither may outlast the chip replaced below.
    wire_.reset();
    dap_.reset();
    chip_ = std::make_unique<Chip>(board, std::move(flash));
    if (!chip_->ok() && config_error_.empty()) config_error_ = "the emulated core did not start";
    dap_ = std::make_unique<Dap>(*chip_, board.idcode);
    wire_ = std::make_unique<Wire>(*dap_, *chip_, counters_);
    in_.clear();
    answers_.clear();
    host_ns_ = probe_ns_ = 0;
    // A rebuild closes the connection: is_open() refuses the earlier handle until the host
    // connects again.
    open_ = false;
    handle_ = 0;
    write_timeout_ms_ = DEFAULT_WRITE_TIMEOUT_MS;
    read_timeout_ms_ = DEFAULT_READ_TIMEOUT_MS;
    counters_ = probesim_counters{};
    counters_base_ns_ = 0;
    // Comes last because it writes to the new DAP and chip, which start without the faults in
    // force.
    apply_faults();
}

void Bench::open_call_log() {
    const char* path = env("PROBESIM_CALL_LOG");
    if (!call_log_.open(path ? path : "")) warn(std::string("cannot open the call log ") + path);
}

void Bench::apply_faults() {
    // Starts from the board's own value each time, so dropping the fault brings the true ID code
    // back.
    uint32_t idcode = board_->idcode;
    faults_.wrong_idcode(&idcode);
    dap_->set_idcode(idcode);
    chip_->set_no_halt_after_reset(faults_.no_halt_after_reset());
}

bool Bench::configure(const char* name) {
    const Board* board = name ? find_board(name) : nullptr;
    // Null means the board from the environment, or the default board when none is named there. An
    // unknown name returns before anything is saved or changed.
    if (!name) {
        const char* from_env = env("PROBESIM_BOARD");
        board = from_env ? find_board(from_env) : &default_board();
    }
    if (!board) return false;
    save_changed_flash();
    std::string error;
    if (!faults_.set(env("PROBESIM_FAULTS") ? env("PROBESIM_FAULTS") : "", &error)) faults_.clear();
    flash_file_ = env("PROBESIM_FLASH_FILE") ? env("PROBESIM_FLASH_FILE") : "";
    open_call_log();
    std::vector<uint8_t> flash = load_flash(*board);
    // Must be cleared before build(), which may record an error of its own here.
    config_error_.clear();
    board_ = board;
    build(*board, std::move(flash));
    return true;
}

bool Bench::set_faults(const char* list) {
    std::string error;
    if (!faults_.set(list ? list : "", &error)) return false;
    apply_faults();
    return true;
}

// Changes to the present chip go to the old file before the path changes. With no new path the
// chip's contents carry over into the rebuilt bench; otherwise they come from the new file. A file
// that does not exist yet counts as success, one of the wrong size does not.
bool Bench::set_flash_file(const char* path) {
    save_changed_flash();
    flash_file_ = path ? path : "";
    std::vector<uint8_t> flash = load_flash(*board_);
    if (flash_file_.empty()) flash = chip_->flash();
    build(*board_, std::move(flash));
    return flash_file_.empty() || flash_file_usable_;
}

void Bench::get_counters(probesim_counters* out) const {
    *out = counters_;
    out->instructions = chip_->instructions();
    // Time since the last reset_counters(), as the clock itself is never turned back there: with a
    // base of 5,000,000 ns and the clock at 12,500,000 ns this gives 7,500.
    out->modelled_us = (host_ns_ - counters_base_ns_) / NS_PER_US;
}

void Bench::reset_counters() {
    counters_ = probesim_counters{};
    counters_base_ns_ = host_ns_;
    chip_->reset_instructions();
    chip_->reset_flash_erases();
}

uint32_t Bench::flash_erases(uint32_t address) const {
    return chip_->flash_erases(address);
}

void Bench::finish_commands() {
    // The two maximum values lift both limits of process(), time and waiting answers, so every
    // complete command runs. The host clock then moves up to the probe's if that is ahead, and
    // never back.
    process(UINT64_MAX, SIZE_MAX);
    if (probe_ns_ > host_ns_) host_ns_ = probe_ns_;
    catch_up();
}

void Bench::advance_us(uint64_t us) {
    // Pending work is finished first, so the time is added after it: with the host at 100 us and
    // the probe busy until 130 us, advancing by 50 ends at 180 us.
    finish_commands();
    host_ns_ += us * NS_PER_US;
    process(host_ns_, SIZE_MAX);
    catch_up();
}

bool Bench::peek(uint32_t address, void* buffer, uint32_t length) {
    // Commands the host has already sent take effect before the look at memory, so their writes
    // are seen. The other test controls below keep the same order.
    finish_commands();
    return chip_->peek(address, static_cast<uint8_t*>(buffer), length);
}

bool Bench::poke(uint32_t address, const void* buffer, uint32_t length) {
    finish_commands();
    return chip_->poke(address, static_cast<const uint8_t*>(buffer), length);
}

bool Bench::load_binary(const char* path, uint32_t address) {
    if (!path) return false;
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
    return poke(address, data.data(), static_cast<uint32_t>(data.size()));
}

bool Bench::read_reg(uint32_t selector, uint32_t* value) {
    finish_commands();
    return chip_->read_reg(selector, value);
}

bool Bench::write_reg(uint32_t selector, uint32_t value) {
    finish_commands();
    return chip_->write_reg(selector, value);
}

void Bench::core_status(probesim_core_status* out) {
    finish_commands();
    out->halted = chip_->halted() ? 1 : 0;
    out->lockup = chip_->lockup() ? 1 : 0;
    out->pc = chip_->pc();
    out->dfsr = chip_->dfsr();
    out->dhcsr = chip_->dhcsr_view();
}

void Bench::halt() {
    finish_commands();
    // host_ns_ is read after finish_commands(), which may have moved it, so the halt is stamped
    // with the time the pending commands ended.
    chip_->debug_halt(host_ns_);
}

void Bench::resume() {
    finish_commands();
    chip_->debug_resume(host_ns_);
}

void Bench::target_reset(bool system) {
    finish_commands();
    chip_->reset(system, host_ns_);
}

} // namespace probesim
