#pragma once
// Breakpoints and watchpoints by the numbers "breaks" shows, the ranges a
// DWT comparator can watch, and why the core stopped: the one place that
// names a stop, for the commands and the GDB server alike.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "probedrv/host/agdi_types.h"
#include "probehost/base/words.h"

namespace probehost {

// A DWT comparator ignores the low address bits its mask names, so it
// watches 2^n bytes (n at most 15) on a multiple of their count. True when
// [address, address + length) is such a range.
bool watchable_exactly(uint32_t address, uint32_t length);
// For a range that is not: the smallest one a comparator can watch that
// holds it, and the pieces that make it up exactly (as "ADDR LEN" pairs
// "watch" takes).
std::string watchable_ranges_text(uint32_t address, uint32_t length);

// "r", "w" or "rw" for a BP_ACCESS_* value.
const char* access_word(uint16_t access);

struct NumberedPoint {
    unsigned number;
    agdi_bp* record; // in the session's breakpoint list
    bool watch() const { return (record->kind_flags & BP_KIND_MASK) == BP_KIND_ACCESS; }
};

// The commands' breakpoints and watchpoints with their numbers; numbers are
// not used again in a session.
class Points {
  public:
    const NumberedPoint& add(agdi_bp* record);
    // Drops a number's entry; the record it held, or null for none.
    agdi_bp* remove(unsigned number);
    const std::vector<NumberedPoint>& all() const { return points_; }
    // The number of a record, or 0 when it has none (the GDB server's).
    unsigned number_of(const agdi_bp* record) const;
    // The breakpoint at `address`, or the watchpoint of exactly this range and
    // access; null for none.
    const NumberedPoint* breakpoint_at(uint32_t address) const;
    const NumberedPoint* watchpoint_of(uint32_t address, uint32_t length, uint16_t access) const;

  private:
    std::vector<NumberedPoint> points_;
    unsigned next_ = 1;
};

// Why the core halted, as its Debug Fault Status Register and the DWT's
// MATCHED bits tell after the halt.
struct Stop {
    enum class Cause {
        breakpoint,       // one of the host's breakpoints
        until,            // the address of a run-to
        bkpt_instruction, // a BKPT of the program's own
        watchpoint,       // a DWT comparator matched
        vector_catch,     // a fault or reset caught at its vector
        halt_request,     // the host stopped it (halt, a time-out)
        external,         // EDBGRQ
        unknown,
    };
    Cause cause = Cause::unknown;
    uint32_t pc = 0;
    const agdi_bp* point = nullptr; // the breakpoint or watchpoint record
    uint32_t exception = 0;         // IPSR's exception number at a vector catch
};

// A word for the cause ("breakpoint", "watchpoint", "until", "bkpt",
// "vector-catch", "halt-request", "external", "unknown"), as --json gives it.
const char* stop_cause_word(Stop::Cause cause);
// The name of an exception number ("HardFault", "IRQ 5").
std::string exception_name(uint32_t number);
// What stopped the core, for a person: "breakpoint #1", "watchpoint #2
// (w 0x20000014..0x20000017)", "a BKPT instruction in the program", "vector
// catch: HardFault", ...; "" when nothing tells.
std::string describe_stop(const Stop& stop, const Points& points);

} // namespace probehost
