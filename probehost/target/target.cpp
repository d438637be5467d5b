/*
 * Carries out memory access, breakpoints, resets and reconnects on the connected target through
 * the session's driver calls. Reads and writes do not consult the target map, so a command that
 * wants a refused range named calls check_readable or check_writable first. Those checks, reset
 * and driver_failed print their errors, while the other methods report by false or null and leave
 * the message to the caller.
 */
#include "probehost/target/target.h"

#include <algorithm>
#include <cstdint>

#include "platform/console.h"
#include "probehost/base/output.h"
#include "probehost/target/core_debug.h"

namespace probehost {

namespace {

constexpr uint32_t WRITE_CHUNK = 0x400;
constexpr uint32_t MEM_WRITE = 2;
constexpr uint32_t MEM_READ = 4;
constexpr uint32_t BP_SET_CODE = 8;
constexpr uint32_t BP_SET_DONE = 0x200;
constexpr uint32_t WP_SET_CODE = 7;
constexpr uint32_t BP_CLEAR_CODE = 10;
constexpr uint32_t WP_CLEAR_CODE = 2;
constexpr uint32_t REG_READ = 1;
constexpr uint32_t PC_ID = 0x000F;

// Reset kinds by name, and the driver's option for each.
struct ResetKind {
    const char* name;
    const char* option;
};
constexpr ResetKind RESET_KINDS[] = {
    {"hw", "--reset=0"},
    {"vector", "--reset=1"},
    {"system", "--reset=2"},
};

} // namespace

const char* reset_option(const std::string& name) {
    for (const ResetKind& k : RESET_KINDS)
        if (name == k.name) return k.option;
    return nullptr;
}

bool check_probe_clock(uint32_t hz, std::string& error) {
    if (hz >= PROBE_CLOCK_MIN_HZ && hz <= PROBE_CLOCK_MAX_HZ) return true;
    error = plat::format_text("clock %u Hz is out of the probe's range, %u to %u Hz", hz,
                              PROBE_CLOCK_MIN_HZ, PROBE_CLOCK_MAX_HZ);
    return false;
}

// CoreDebug receives this object while it is still being constructed: members declared after
// core_debug_, such as journal_ and points_, do not exist yet, so its constructor must not use
// them. The session, symbols and map are held by reference and must outlive the target.
Target::Target(HostSession& session, Symbols& symbols, const TargetMap& map, Stopwatch stopwatch)
    : session_(session), symbols_(symbols), map_(map), stopwatch_(std::move(stopwatch)),
      run_(session), core_debug_(std::make_unique<CoreDebug>(*this)) {}

// Defined here, where CoreDebug is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete it.
Target::~Target() = default;

int fail(const std::string& message) {
    out::error(message);
    return EXIT_COMMAND_FAILED;
}

int Target::driver_failed(const std::string& what) {
    if (!session_.error_text().empty()) return fail(what + " failed: " + session_.error_text());
    if (session_.exit_requested())
        return fail(what + " failed: the driver recorded an error and ends the session");
    return fail(what + " failed");
}

bool Target::read_memory(uint32_t address, uint8_t* buffer, uint32_t length,
                         const char* progress) {
    // Progress counts in int32_t, so a longer read runs without a display. Exactly READ_CHUNK
    // bytes is one call and shows none; 0x8001 bytes take two calls, of 0x8000 and 1.
    const bool shown = progress && length > READ_CHUNK && length <= INT32_MAX;
    if (shown) session_.progress().start(progress, 0, static_cast<int32_t>(length));
    bool ok = true;
    // A failed piece ends the loop through `ok` instead of a return, so the progress display is
    // closed then too. Zero length succeeds without a driver call.
    for (uint32_t done = 0; ok && done < length;) {
        const uint32_t n = std::min(READ_CHUNK, length - done);
        agdi_addr a{address + done, 0};
        ok = session_.api().mem_acc(MEM_READ, buffer + done, &a, n) == 0;
        done += n;
        if (shown && ok) session_.progress().step(static_cast<int32_t>(done));
    }
    if (shown) session_.progress().end();
    return ok;
}

bool Target::write_memory(uint32_t address, const uint8_t* buffer, uint32_t length) {
    // 0x900 bytes go out as 0x400, 0x400 and 0x100. A failure returns at once, and the pieces
    // before it stay written.
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(WRITE_CHUNK, length - done);
        agdi_addr a{address + done, 0};
        if (session_.api().mem_acc(MEM_WRITE, const_cast<uint8_t*>(buffer + done), &a, n) != 0)
            return false;
        done += n;
    }
    return true;
}

bool Target::read_word(uint32_t address, uint32_t& value) {
    uint8_t b[4] = {};
    // A driver call can return success and still end the session, so both are checked; `value` is
    // left unchanged on failure.
    if (!read_memory(address, b, 4) || session_.exit_requested()) return false;
    value = get_le32(b);
    return true;
}

bool Target::write_word(uint32_t address, uint32_t value) {
    uint8_t b[4];
    put_le32(b, value);
    return write_memory(address, b, 4) && !session_.exit_requested();
}

uint32_t Target::read_pc() {
    uint32_t pc = 0;
    session_.api().reg_acc(REG_READ, PC_ID, &pc);
    return pc;
}

bool Target::check_readable(const char* what, uint32_t address, uint32_t length) {
    Range refused;
    // The end is computed in 64 bits: 0xFFFFFFF0 plus 0x10 gives 0x100000000, where 32 bits would
    // wrap to 0.
    if (!map_.first_refused({address, uint64_t{address} + length},
                            [](const MemoryRegion& m) { return m.readable; }, refused))
        return true;
    fail(plat::format_text("%s: %s is not readable memory of %s", what,
                           range_text(refused).c_str(), map_.device.c_str()));
    return false;
}

bool Target::check_writable(const char* what, uint32_t address, uint32_t length) {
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

agdi_bp* Target::place_breakpoint(uint32_t address) {
    agdi_bp* bp = session_.add_breakpoint(BP_KIND_EXEC | BP_ENABLED, address);
    uint32_t a = address;
    // Success here is BP_SET_DONE, not the 0 that mem_acc returns. The host record is added before
    // the driver is asked, so a refusal has to take it out again.
    if (session_.api().bp_info(BP_SET_CODE, &a) == BP_SET_DONE) return bp;
    session_.remove_breakpoint(bp);
    return nullptr;
}

agdi_bp* Target::place_watchpoint(uint32_t address, uint32_t length, uint16_t access) {
    agdi_bp* bp = session_.add_breakpoint(BP_KIND_ACCESS | BP_ENABLED, address);
    bp->count = length;
    bp->unit = 1;
    bp->access = access;
    // The driver accepts by returning the record's own address; any other value counts as a
    // refusal.
    if (session_.api().break_func(WP_SET_CODE, 0, 0, bp) == reinterpret_cast<uintptr_t>(bp))
        return bp;
    session_.remove_breakpoint(bp);
    return nullptr;
}

void Target::remove_breakpoint(agdi_bp* bp) {
    // The driver is told first, because both branches still need the record.
    if ((bp->kind_flags & BP_KIND_MASK) == BP_KIND_EXEC) {
        uint32_t a = bp->address;
        session_.api().bp_info(BP_CLEAR_CODE, &a);
    } else {
        session_.api().break_func(WP_CLEAR_CODE, 0, 0, bp);
    }
    session_.remove_breakpoint(bp);
}

bool Target::reconnect(const std::string& option, std::string& error) {
    // Calling an empty std::function would throw, so a session without the callback gets a message
    // instead.
    if (!reconnect_) {
        error = "this session cannot connect again";
        return false;
    }
    return reconnect_(option, error);
}

bool Target::set_clock(uint32_t hz, std::string& error) {
    if (!check_probe_clock(hz, error)) return false;
    return reconnect("--link-clk=" + std::to_string(hz), error);
}

int Target::reset(const std::string& what, bool halt) {
    if (session_.api().init(AG_INIT_RESET, nullptr) != 0 || session_.exit_requested())
        return driver_failed(what);
    // A reset that halts clears the flag; one that runs sets it, since the program is about to use
    // RAM again. A failed reset leaves it as it was.
    program_ran_ = !halt;
    if (halt) {
        out::line("reset: pc %s", symbols_.describe(session_.pc()).c_str());
        out::field("pc", JsonValue::number(session_.pc()));
        return EXIT_OK;
    }
    start_run(AG_GO_RUN);
    out::line("reset: running from pc %s", symbols_.describe(session_.pc()).c_str());
    out::field("pc", JsonValue::number(session_.pc()));
    out::field("running", JsonValue::boolean(true));
    return EXIT_OK;
}

} // namespace probehost
