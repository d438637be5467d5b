/*
 * Checks whether one comparator can cover a watch range, ties numbers to breakpoint records, and
 * puts a stop into words. For a range that watchable_exactly refuses, watchable_ranges_text names
 * usable ones. Points holds bare pointers and owns no record, so an entry has to go before its
 * record does. describe_stop looks the stop's record up in Points and leaves the number out when
 * it finds none.
 */
#include "probehost/target/points.h"

#include <algorithm>

#include "platform/console.h"
#include "probehost/session/target_map.h"

namespace probehost {

namespace {

// The message below spells this limit out as 32768, which is 2^15, so the two change together.
constexpr unsigned MAX_MASK_BITS = 15;

// The smallest n with 2^n >= length.
unsigned size_bits(uint32_t length) {
    unsigned n = 0;
    while (n < 32 && (uint64_t{1} << n) < length)
        ++n;
    return n;
}

} // namespace

bool watchable_exactly(uint32_t address, uint32_t length) {
    // The bit test passes powers of two: 8 & 7 is 0, 6 & 5 is 4. Zero would pass it too and then
    // be the divisor below, so it goes first.
    if (length == 0 || (length & (length - 1)) != 0) return false;
    return size_bits(length) <= MAX_MASK_BITS && address % length == 0;
}

std::string watchable_ranges_text(uint32_t address, uint32_t length) {
    // 64 bits keep a range that reaches the top of the address space from wrapping to 0. The
    // length must not be 0, or end - 1 would lie before the start.
    const uint64_t end = uint64_t{address} + length;
    // The smallest aligned block holding the range.
    unsigned m = 0;
    // Shifts low bits away until the first and last byte agree. For 4 bytes at 0x20000006 the last
    // is 0x20000009; they first agree at m = 4, so the block is the 16 bytes at 0x20000000.
    while (m < 32 && (uint64_t{address} >> m) != ((end - 1) >> m))
        ++m;
    std::string text;
    if (m <= MAX_MASK_BITS) {
        const uint32_t size = uint32_t{1} << m;
        const uint32_t base = address & ~(size - 1);
        text = plat::format_text("%s holds it (watch 0x%08X %u)",
                                 range_text({base, uint64_t{base} + size}).c_str(), base, size);
    } else {
        text = "no range of at most 32768 bytes on a multiple of its size holds it";
    }
    // Exactly, in the largest aligned pieces from the start.
    std::vector<std::string> pieces;
    // Stops after a fifth piece, enough to know that 4 comparators won't do, so a huge range
    // builds no huge list.
    for (uint64_t at = address; at < end && pieces.size() <= 4;) {
        uint64_t size = uint64_t{1} << MAX_MASK_BITS;
        // Halves until the piece is aligned and ends within the range; size 1 fits both, so the
        // outer loop moves on. The 4 bytes at 0x20000006 become 2 there and 2 at 0x20000008.
        while (size > 1 && (at % size != 0 || at + size > end))
            size >>= 1;
        pieces.push_back(plat::format_text("0x%08llX %llu", static_cast<unsigned long long>(at),
                                           static_cast<unsigned long long>(size)));
        at += size;
    }
    if (pieces.size() > 4) return text + "; exactly it takes more than the 4 comparators";
    text += "; exactly it takes " + std::to_string(pieces.size()) + " watchpoints (";
    for (size_t i = 0; i < pieces.size(); ++i)
        text += (i ? ", " : "") + pieces[i];
    return text + ")";
}

const char* access_word(uint16_t access) {
    return access == BP_ACCESS_READ ? "r" : access == BP_ACCESS_WRITE ? "w" : "rw";
}

const NumberedPoint& Points::add(agdi_bp* record) {
    // Numbers begin at 1, which leaves 0 for number_of to mean none. The returned reference points
    // into the vector and lasts until the next add or remove.
    points_.push_back({next_++, record});
    return points_.back();
}

agdi_bp* Points::remove(unsigned number) {
    auto it = std::find_if(points_.begin(), points_.end(),
                           [&](const NumberedPoint& p) { return p.number == number; });
    if (it == points_.end()) return nullptr;
    agdi_bp* record = it->record;
    // next_ is left alone, so the number stays retired. The record isn't freed; the caller gets it
    // back.
    points_.erase(it);
    return record;
}

unsigned Points::number_of(const agdi_bp* record) const {
    for (const NumberedPoint& p : points_)
        if (p.record == record) return p.number;
    return 0;
}

const NumberedPoint* Points::breakpoint_at(uint32_t address) const {
    for (const NumberedPoint& p : points_)
        if (!p.watch() && p.record->address == address) return &p;
    return nullptr;
}

const NumberedPoint* Points::watchpoint_of(uint32_t address, uint32_t length,
                                           uint16_t access) const {
    for (const NumberedPoint& p : points_)
        if (p.watch() && p.record->address == address && p.record->count == length &&
            p.record->access == access)
            return &p;
    return nullptr;
}

const char* stop_cause_word(Stop::Cause cause) {
    switch (cause) {
    case Stop::Cause::breakpoint: return "breakpoint";
    case Stop::Cause::until: return "until";
    case Stop::Cause::bkpt_instruction: return "bkpt";
    case Stop::Cause::watchpoint: return "watchpoint";
    case Stop::Cause::vector_catch: return "vector-catch";
    case Stop::Cause::halt_request: return "halt-request";
    case Stop::Cause::external: return "external";
    case Stop::Cause::unknown: break;
    }
    return "unknown";
}

std::string exception_name(uint32_t number) {
    static constexpr const char* NAMES[] = {"Thread mode", "Reset",     "NMI",
                                            "HardFault",   "MemManage", "BusFault",
                                            "UsageFault",  nullptr,     nullptr,
                                            nullptr,       nullptr,     "SVCall",
                                            "DebugMonitor", nullptr,    "PendSV",
                                            "SysTick"};
    // Tested before the 16-entry table is indexed. Number 21 gives "IRQ 5"; a gap such as 7 gives
    // "exception 7".
    if (number >= 16) return "IRQ " + std::to_string(number - 16);
    return NAMES[number] ? NAMES[number] : "exception " + std::to_string(number);
}

std::string describe_stop(const Stop& stop, const Points& points) {
    const unsigned number = stop.point ? points.number_of(stop.point) : 0;
    const std::string numbered = number ? " #" + std::to_string(number) : "";
    switch (stop.cause) {
    case Stop::Cause::breakpoint:
        return "breakpoint" + numbered;
    case Stop::Cause::until:
        return "reached the --until address";
    case Stop::Cause::bkpt_instruction:
        return "a BKPT instruction in the program";
    case Stop::Cause::watchpoint: {
        std::string text = "watchpoint" + numbered;
        if (stop.point) {
            const agdi_bp& w = *stop.point;
            text += plat::format_text(
                " (%s %s)", access_word(w.access),
                range_text({w.address, uint64_t{w.address} + uint64_t{w.count} * w.unit}).c_str());
        }
        return text;
    }
    case Stop::Cause::vector_catch:
        return "vector catch: " + exception_name(stop.exception);
    case Stop::Cause::halt_request:
        return "a halt request";
    case Stop::Cause::external:
        return "an external halt request";
    case Stop::Cause::unknown:
        break;
    }
    return "";
}

} // namespace probehost
