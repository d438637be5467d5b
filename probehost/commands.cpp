#include "probehost/commands.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/console.h"

namespace probehost {

namespace {

constexpr uint32_t WRITE_CHUNK = 0x400;
constexpr uint32_t READ_LIMIT = 0x01000000; // 16 MB per read command
constexpr uint32_t MEM_WRITE = 2;
constexpr uint32_t MEM_READ = 4;
constexpr uint32_t BP_SET_CODE = 8;
constexpr uint32_t BP_SET_DONE = 0x200;
constexpr uint32_t WP_SET_CODE = 7;
constexpr uint32_t REG_READ = 1;
constexpr uint32_t PC_ID = 0x000F;
constexpr uint32_t CPUID_ADDRESS = 0xE000ED00;
constexpr unsigned STOP_GRACE_S = 5;

} // namespace

struct CommandRow {
    const char* name;
    size_t min_args;
    size_t max_args;
    const char* usage;
    int (Commands::*run)(const std::vector<std::string>&);
    // Set for a command that needs no target: it runs before any connect.
    int (*run_alone)(const std::vector<std::string>&) = nullptr;
};

bool split_words(const std::string& text, std::vector<std::string>& words) {
    words.clear();
    std::string word;
    bool in_word = false, quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quoted) return false;
    if (in_word) words.push_back(word);
    return true;
}

bool parse_number(const std::string& text, uint32_t& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

void Symbols::add(const std::map<std::string, uint32_t>& symbols) {
    for (const auto& [name, address] : symbols) {
        by_name_[name] = address;
        by_address_.emplace(address, name);
    }
}

bool Symbols::resolve(const std::string& text, uint32_t& address, std::string& error) const {
    if (parse_number(text, address)) return true;
    std::string name = text;
    uint32_t offset = 0;
    const size_t plus = text.find('+');
    if (plus != std::string::npos) {
        name = text.substr(0, plus);
        if (!parse_number(text.substr(plus + 1), offset)) {
            error = "bad offset in \"" + text + "\"";
            return false;
        }
    }
    auto it = by_name_.find(name);
    if (it == by_name_.end()) {
        error = by_name_.empty()
                    ? "\"" + text + "\" is not a number (no symbols loaded: use --symbols ELF)"
                    : "unknown symbol \"" + name + "\"";
        return false;
    }
    address = it->second + offset;
    return true;
}

std::string Symbols::describe(uint32_t address) const {
    std::string text = plat::format_text("0x%08X", address);
    auto it = by_address_.upper_bound(address);
    if (it == by_address_.begin()) return text;
    --it;
    const uint32_t offset = address - it->first;
    if (offset > 0x1000) return text;
    return offset ? text + plat::format_text(" (%s+0x%X)", it->second.c_str(), offset)
                  : text + " (" + it->second + ")";
}

const CommandRow* Commands::find_row(const std::string& name) {
    static constexpr CommandRow rows[] = {
        {"flash", 1, 4, "flash IMAGE [BASE] [--no-verify] [--read-back]", &Commands::flash},
        {"verify", 1, 3, "verify IMAGE [BASE] [--read-back]", &Commands::verify},
        {"erase", 0, 0, "erase", &Commands::erase},
        {"read", 2, 4, "read ADDR LEN [-o FILE]", &Commands::read},
        {"write", 2, 2, "write ADDR FILE", &Commands::write},
        {"regs", 0, 0, "regs", &Commands::regs},
        {"reset", 0, 0, "reset", &Commands::reset},
        {"step", 0, 1, "step [N]", &Commands::step},
        {"break", 1, 1, "break ADDR", &Commands::set_break},
        {"watch", 3, 3, "watch ADDR LEN r|w|rw", &Commands::watch},
        {"run", 0, 4, "run [--until ADDR] [--timeout SECONDS]", &Commands::go},
        {"halt", 0, 0, "halt", &Commands::halt},
        {"info", 0, 0, "info", &Commands::info},
        {"algo", 1, 1, "algo FILE", nullptr, &describe_algorithm},
    };
    for (const CommandRow& row : rows)
        if (name == row.name) return &row;
    return nullptr;
}

bool check_command(const std::vector<std::string>& words, std::string& error) {
    if (words.empty()) {
        error = "empty command";
        return false;
    }
    const CommandRow* row = Commands::find_row(words[0]);
    if (!row) {
        error = "unknown command \"" + words[0] + "\"";
        return false;
    }
    const size_t n = words.size() - 1;
    if (n < row->min_args || n > row->max_args) {
        error = std::string("usage: ") + row->usage;
        return false;
    }
    return true;
}

bool commands_need_no_target(const std::vector<std::vector<std::string>>& commands) {
    for (const auto& words : commands) {
        const CommandRow* row = words.empty() ? nullptr : Commands::find_row(words[0]);
        if (!row || !row->run_alone) return false;
    }
    return !commands.empty();
}

int run_without_target(const std::vector<std::string>& words) {
    std::string error;
    if (!check_command(words, error)) {
        std::fprintf(stderr, "probehost: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    const CommandRow* row = Commands::find_row(words[0]);
    if (!row->run_alone) {
        std::fprintf(stderr, "probehost: %s needs a target\n", words[0].c_str());
        return EXIT_USAGE;
    }
    return row->run_alone(std::vector<std::string>(words.begin() + 1, words.end()));
}

int Commands::run(const std::vector<std::string>& words) {
    std::string error;
    if (!check_command(words, error)) {
        std::fprintf(stderr, "probehost: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    const CommandRow* row = Commands::find_row(words[0]);
    if (row->run_alone) return run_without_target(words);
    session_.clear_error_text();
    return (this->*(row->run))(std::vector<std::string>(words.begin() + 1, words.end()));
}

int Commands::fail(const std::string& message) {
    std::fprintf(stderr, "probehost: %s\n", message.c_str());
    return EXIT_COMMAND_FAILED;
}

int Commands::driver_failed(const std::string& what) {
    if (!session_.error_text().empty()) return fail(what + " failed: " + session_.error_text());
    if (session_.exit_requested())
        return fail(what + " failed: the driver recorded an error and ends the session");
    return fail(what + " failed");
}

bool Commands::read_memory(uint32_t address, uint8_t* buffer, uint32_t length) {
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(READ_CHUNK, length - done);
        agdi_addr a{address + done, 0};
        if (session_.api().mem_acc(MEM_READ, buffer + done, &a, n) != 0) return false;
        done += n;
    }
    return true;
}

bool Commands::write_memory(uint32_t address, const uint8_t* buffer, uint32_t length) {
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(WRITE_CHUNK, length - done);
        agdi_addr a{address + done, 0};
        if (session_.api().mem_acc(MEM_WRITE, const_cast<uint8_t*>(buffer + done), &a, n) != 0)
            return false;
        done += n;
    }
    return true;
}

uint32_t Commands::read_pc() {
    uint32_t pc = 0;
    session_.api().reg_acc(REG_READ, PC_ID, &pc);
    return pc;
}

bool Commands::check_readable(const char* what, uint32_t address, uint32_t length) {
    Range refused;
    if (!map_.first_refused({address, uint64_t{address} + length},
                            [](const MemoryRegion& m) { return m.readable; }, refused))
        return true;
    fail(plat::format_text("%s: %s is not readable memory of %s", what,
                           range_text(refused).c_str(), map_.device.c_str()));
    return false;
}

bool Commands::check_writable(const char* what, uint32_t address, uint32_t length) {
    Range refused;
    if (!map_.first_refused(
            {address, uint64_t{address} + length},
            [](const MemoryRegion& m) { return m.writable && m.kind != MemoryRegion::Kind::flash; },
            refused))
        return true;
    const MemoryRegion* region = map_.region_at(static_cast<uint32_t>(refused.start));
    if (region && region->kind == MemoryRegion::Kind::flash)
        fail(plat::format_text("%s: %s is flash; program it with \"flash\"", what,
                               range_text(refused).c_str()));
    else
        fail(plat::format_text("%s: %s is not writable memory of %s", what,
                               range_text(refused).c_str(), map_.device.c_str()));
    return false;
}

bool Commands::load(const std::vector<std::string>& args, Image& image) {
    std::optional<uint32_t> base;
    if (args.size() > 1) {
        uint32_t b;
        if (!parse_number(args[1], b)) {
            fail("bad base address \"" + args[1] + "\"");
            return false;
        }
        base = b;
    }
    std::string error;
    if (!load_image(args[0], base, image, error)) {
        fail(error);
        return false;
    }
    symbols_.add(image.symbols);
    return true;
}

int Commands::read(const std::vector<std::string>& args) {
    uint32_t address, length;
    std::string error, out_file;
    if (!symbols_.resolve(args[0], address, error)) return fail(error);
    if (!parse_number(args[1], length) || length == 0)
        return fail("bad length \"" + args[1] + "\"");
    if (length > READ_LIMIT) return fail("read: at most 16 MB at a time");
    if (uint64_t{address} + length > 0x100000000ull)
        return fail("read: range passes the end of the address space");
    if (args.size() == 3 || (args.size() == 4 && args[2] != "-o"))
        return fail("usage: read ADDR LEN [-o FILE]");
    if (args.size() == 4) out_file = args[3];

    if (!check_readable("read", address, length)) return EXIT_COMMAND_FAILED;
    std::vector<uint8_t> data(length);
    if (!read_memory(address, data.data(), length)) return driver_failed("read");
    if (!out_file.empty()) {
        if (!write_file(out_file, data.data(), data.size(), error)) return fail(error);
        std::printf("read: %u bytes from 0x%08X to %s\n", length, address, out_file.c_str());
        return EXIT_OK;
    }
    for (uint32_t line = 0; line < length; line += 16) {
        std::string hex, text;
        for (uint32_t i = line; i < line + 16; ++i) {
            if (i < length) {
                hex += plat::format_text("%02X ", data[i]);
                text += (data[i] >= 0x20 && data[i] < 0x7F) ? static_cast<char>(data[i]) : '.';
            } else {
                hex += "   ";
            }
        }
        std::printf("%08X: %s |%s|\n", address + line, hex.c_str(), text.c_str());
    }
    return EXIT_OK;
}

int Commands::write(const std::vector<std::string>& args) {
    uint32_t address;
    std::string error;
    if (!symbols_.resolve(args[0], address, error)) return fail(error);
    std::vector<uint8_t> data;
    if (!read_file(args[1], data, error)) return fail(error);
    if (data.empty()) return fail(args[1] + " is empty");
    if (uint64_t{address} + data.size() > 0x100000000ull)
        return fail("write: range passes the end of the address space");
    if (!check_writable("write", address, static_cast<uint32_t>(data.size())))
        return EXIT_COMMAND_FAILED;
    if (!write_memory(address, data.data(), static_cast<uint32_t>(data.size())))
        return driver_failed("write");
    std::printf("write: %zu bytes to 0x%08X\n", data.size(), address);
    return EXIT_OK;
}

int Commands::regs(const std::vector<std::string>&) {
    const agdi_regview_desc* view = session_.regview();
    if (!view || !view->items || !view->groups || !view->refresh)
        return fail("regs: the driver handed over no register view");
    for (uint32_t g = 0; g < view->group_count; ++g) {
        std::printf("%s:\n", view->groups[g].name ? view->groups[g].name : "?");
        for (uint32_t i = 0; i < view->item_count; ++i) {
            agdi_reg_item& item = view->items[i];
            if (item.group != g || item.name[0] == '\0') continue;
            view->refresh(&item);
            char name[sizeof item.name + 1] = {};
            std::memcpy(name, item.name, sizeof item.name);
            char text[sizeof item.text + 1] = {};
            std::memcpy(text, item.text, sizeof item.text);
            std::printf("  %-10s %s\n", name, text);
        }
    }
    return session_.exit_requested() ? driver_failed("regs") : EXIT_OK;
}

int Commands::reset(const std::vector<std::string>&) {
    return reset_target("reset");
}

int Commands::reset_target(const std::string& what) {
    if (session_.api().init(AG_INIT_RESET, nullptr) != 0 || session_.exit_requested())
        return driver_failed(what);
    std::printf("reset: pc %s\n", symbols_.describe(session_.pc()).c_str());
    return EXIT_OK;
}

int Commands::step(const std::vector<std::string>& args) {
    uint32_t count = 1;
    if (!args.empty() && (!parse_number(args[0], count) || count == 0))
        return fail("bad step count \"" + args[0] + "\"");
    agdi_addr a{};
    if (session_.api().go_step(AG_GO_STEP, count, &a) != 0) return driver_failed("step");
    std::printf("step: pc %s\n", symbols_.describe(session_.pc()).c_str());
    return EXIT_OK;
}

int Commands::set_break(const std::vector<std::string>& args) {
    uint32_t address;
    std::string error;
    if (!symbols_.resolve(args[0], address, error)) return fail(error);
    agdi_bp* bp = session_.add_breakpoint(BP_KIND_EXEC | BP_ENABLED, address);
    uint32_t a = address;
    if (session_.api().bp_info(BP_SET_CODE, &a) != BP_SET_DONE) {
        session_.remove_breakpoint(bp);
        return fail(plat::format_text("break: no breakpoint at 0x%08X (all comparators in use, or "
                                      "the address cannot take one)",
                                      address));
    }
    std::printf("break: %s\n", symbols_.describe(address).c_str());
    return EXIT_OK;
}

int Commands::watch(const std::vector<std::string>& args) {
    uint32_t address, length;
    std::string error;
    if (!symbols_.resolve(args[0], address, error)) return fail(error);
    if (!parse_number(args[1], length) || length == 0)
        return fail("bad length \"" + args[1] + "\"");
    uint16_t access;
    if (args[2] == "r")
        access = BP_ACCESS_READ;
    else if (args[2] == "w")
        access = BP_ACCESS_WRITE;
    else if (args[2] == "rw")
        access = BP_ACCESS_READ_WRITE;
    else
        return fail("watch: access must be r, w or rw");
    agdi_bp* bp = session_.add_breakpoint(BP_KIND_ACCESS | BP_ENABLED, address);
    bp->count = length;
    bp->unit = 1;
    bp->access = access;
    if (session_.api().break_func(WP_SET_CODE, 0, 0, bp) != reinterpret_cast<uintptr_t>(bp)) {
        session_.remove_breakpoint(bp);
        return fail(plat::format_text(
            "watch: no watchpoint at 0x%08X (at most 4, of at most 32768 bytes each)", address));
    }
    std::printf("watch: %s, %u byte(s), %s\n", symbols_.describe(address).c_str(), length,
                args[2].c_str());
    return EXIT_OK;
}

int Commands::go(const std::vector<std::string>& args) {
    bool until = false;
    uint32_t target = 0, timeout_s = run_timeout_s_;
    std::string error;
    for (size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return fail("usage: run [--until ADDR] [--timeout SECONDS]");
        if (args[i] == "--until") {
            if (!symbols_.resolve(args[i + 1], target, error)) return fail(error);
            until = true;
        } else if (args[i] == "--timeout") {
            if (!parse_number(args[i + 1], timeout_s))
                return fail("bad time-out \"" + args[i + 1] + "\"");
        } else {
            return fail("usage: run [--until ADDR] [--timeout SECONDS]");
        }
    }
    session_.target_info().run_flags &= ~TI_RUN_TO_FAILED;
    if (timeout_s)
        std::printf("run: running (stopped after %u s without a halt)\n", timeout_s);
    else
        std::printf("run: running until the target halts\n");
    std::fflush(stdout);

    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    uint32_t result = 0;
    agdi_addr address{target, 0};
    const DriverApi api = session_.api();
    std::thread worker([&] {
        uint32_t r = api.go_step(until ? AG_GO_RUN_TO : AG_GO_RUN, 0, &address);
        std::lock_guard<std::mutex> lock(m);
        result = r;
        done = true;
        cv.notify_all();
    });
    bool stopped = false;
    {
        std::unique_lock<std::mutex> lock(m);
        if (timeout_s == 0)
            cv.wait(lock, [&] { return done; });
        else if (!cv.wait_for(lock, std::chrono::seconds(timeout_s), [&] { return done; })) {
            lock.unlock();
            stopped = true;
            agdi_addr none{};
            api.go_step(AG_GO_STOP, 0, &none);
            lock.lock();
            if (!cv.wait_for(lock, std::chrono::seconds(STOP_GRACE_S), [&] { return done; })) {
                std::fprintf(stderr, "probehost: run: the target does not stop; giving up\n");
                std::fflush(stderr);
                std::_Exit(EXIT_COMMAND_FAILED);
            }
        }
    }
    worker.join();
    if (result != 0) return driver_failed("run");
    if (until && (session_.target_info().run_flags & TI_RUN_TO_FAILED))
        return fail(
            plat::format_text("run: cannot run to 0x%08X (no breakpoint free there)", target));
    if (stopped)
        return fail(plat::format_text("run: no halt within %u s; stopped at pc %s", timeout_s,
                                      symbols_.describe(read_pc()).c_str()));
    std::printf("run: halted at pc %s\n", symbols_.describe(session_.pc()).c_str());
    return EXIT_OK;
}

int Commands::halt(const std::vector<std::string>&) {
    agdi_addr a{};
    if (session_.api().go_step(AG_GO_STOP, 0, &a) != 0) return driver_failed("halt");
    std::printf("halt: pc %s\n", symbols_.describe(read_pc()).c_str());
    return EXIT_OK;
}

int Commands::info(const std::vector<std::string>&) {
    std::printf("driver directory: %s\n", session_.driver_dir().c_str());
    std::printf("pc:               %s\n", symbols_.describe(read_pc()).c_str());
    std::printf("swd clock:        %u Hz\n", map_.clock_hz);
    uint8_t raw[4] = {};
    if (!read_memory(CPUID_ADDRESS, raw, sizeof raw)) return driver_failed("info");
    const uint32_t cpuid = raw[0] | raw[1] << 8 | raw[2] << 16 | uint32_t{raw[3]} << 24;
    const uint32_t part = (cpuid >> 4) & 0xFFF;
    const char* core = part == 0xC20   ? "Cortex-M0"
                       : part == 0xC23 ? "Cortex-M3"
                       : part == 0xC24 ? "Cortex-M4"
                                       : "unknown core";
    std::printf("cpuid:            0x%08X (%s r%up%u)\n", cpuid, core, (cpuid >> 20) & 0xF,
                cpuid & 0xF);
    return EXIT_OK;
}

} // namespace probehost
