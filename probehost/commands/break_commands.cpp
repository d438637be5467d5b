// Breakpoints and watchpoints by number: break, watch, breaks, delete.
#include "probehost/commands/commands.h"

#include "platform/console.h"
#include "probehost/base/output.h"

namespace probehost {

namespace {

// The JSON form of one numbered point, used by "breaks" for each entry of its list. A breakpoint
// gets number, kind and address; a watchpoint also gets length and access, so a reader of the
// output must look at "kind" before asking for those two.
JsonValue point_fields(const NumberedPoint& p) {
    const agdi_bp& r = *p.record;
    if (!p.watch())
        return JsonValue::object({{"number", JsonValue::number(p.number)},
                                  {"kind", JsonValue::string("break")},
                                  {"address", JsonValue::number(r.address)}});
    // The record holds a watchpoint's size as a count of units, so the byte length is their
    // product: a count of 2 with a unit of 4 is reported as 8. The count is widened first so that
    // the product is formed in 64 bits.
    return JsonValue::object({{"number", JsonValue::number(p.number)},
                              {"kind", JsonValue::string("watch")},
                              {"address", JsonValue::number(r.address)},
                              {"length", JsonValue::number(uint64_t{r.count} * r.unit)},
                              {"access", JsonValue::string(access_word(r.access))}});
}

} // namespace

// Reads args[0] without looking at the size, so the word count must have been checked before the
// call.
int Commands::set_break(const Words& args) {
    uint32_t address;
    if (!address_of("break", args[0], address)) return EXIT_USAGE;
    // The driver keeps one comparator per address: a second record there
    // would be released with the first.
    if (const NumberedPoint* p = target_.points().breakpoint_at(address))
        return fail(plat::format_text("break: %s is already set as #%u",
                                      symbols_.describe(address).c_str(), p->number));
    agdi_bp* bp = target_.place_breakpoint(address);
    if (!bp) {
        return fail(plat::format_text("break: no breakpoint at 0x%08X (all comparators in use, or "
                                      "the address cannot take one)",
                                      address));
    }
    // Only a record the driver accepted is entered in the list. The number handed out here is what
    // "breaks" shows and "delete" takes.
    const NumberedPoint& p = target_.points().add(bp);
    out::line("break: %s as #%u", symbols_.describe(address).c_str(), p.number);
    out::field("number", JsonValue::number(p.number));
    out::field("address", JsonValue::number(address));
    return EXIT_OK;
}

int Commands::watch(const Words& args) {
    WatchArgs a;
    std::string error;
    if (!parse_watch_args(args, a, error)) return usage_failure("watch: " + error);
    uint32_t address;
    if (!address_of("watch", a.address, address)) return EXIT_USAGE;
    // The sum is formed in 64 bits because a 32-bit one would wrap. 0xFFFFFFFC with length 4 ends
    // at exactly 0x100000000 and passes; with length 8 it goes beyond and is refused.
    if (uint64_t{address} + a.length > 0x100000000ull)
        return usage_failure("watch: range passes the end of the address space");
    const Range asked{address, uint64_t{address} + a.length};
    // Refused rather than rounded to a range the hardware can do, which would also stop on bytes
    // nobody asked for. The message lists ranges that would work instead.
    if (!watchable_exactly(address, a.length))
        return fail("watch: the hardware watches 1, 2, 4 ... 32768 bytes on a multiple of their "
                    "count, so it cannot watch exactly " +
                    range_text(asked) + ": " + watchable_ranges_text(address, a.length));
    if (const NumberedPoint* p = target_.points().watchpoint_of(address, a.length, a.access))
        return fail(plat::format_text("watch: %s, %s is already set as #%u",
                                      range_text(asked).c_str(), a.access_word.c_str(),
                                      p->number));
    agdi_bp* bp = target_.place_watchpoint(address, a.length, a.access);
    // The range was found watchable above, so the message names only the comparators as the cause.
    if (!bp) {
        return fail(plat::format_text("watch: no watchpoint on %s (all 4 comparators in use)",
                                      range_text(asked).c_str()));
    }
    const NumberedPoint& p = target_.points().add(bp);
    out::line("watch: %s, %u byte(s), %s as #%u", symbols_.describe(address).c_str(), a.length,
              a.access_word.c_str(), p.number);
    out::field("number", JsonValue::number(p.number));
    out::field("address", JsonValue::number(address));
    out::field("length", JsonValue::number(a.length));
    out::field("access", JsonValue::string(a.access_word));
    return EXIT_OK;
}

int Commands::breaks(const Words&) {
    const std::vector<NumberedPoint>& points = target_.points().all();
    // With no points the text says "none", and the field below is still written, as an empty
    // array.
    if (points.empty()) out::line("breaks: none");
    std::vector<JsonValue> fields;
    for (const NumberedPoint& p : points) {
        const agdi_bp& r = *p.record;
        fields.push_back(point_fields(p));
        if (!p.watch())
            out::line("#%u break %s", p.number, symbols_.describe(r.address).c_str());
        else
            out::line("#%u watch %s, %u byte(s), %s", p.number, symbols_.describe(r.address).c_str(),
                      r.count * r.unit, access_word(r.access));
    }
    out::field("points", JsonValue::array(fields));
    return EXIT_OK;
}

int Commands::remove(const Words& args) {
    DeleteArgs a;
    std::string error;
    if (!parse_delete_args(args, a, error)) return usage_failure("delete: " + error);
    // The numbers are collected first and the points removed afterwards, because removing an entry
    // while looping over the same list would invalidate the loop's iterator.
    std::vector<unsigned> doomed;
    for (const NumberedPoint& p : target_.points().all())
        if (a.all || p.number == a.number) doomed.push_back(p.number);
    std::vector<JsonValue> deleted;
    for (unsigned n : doomed) {
        // The inner call takes the point out of the numbered list and yields its record, which the
        // outer call then takes out of the driver.
        target_.remove_breakpoint(target_.points().remove(n));
        out::line("delete: #%u", n);
        deleted.push_back(JsonValue::number(n));
    }
    out::field("deleted", JsonValue::array(deleted));
    // An unknown number is a failure, but "delete all" with nothing set succeeds with a message.
    // The "deleted" field has been written by then in both cases, as an empty array.
    if (doomed.empty() && !a.all) return fail(plat::format_text("delete: no breakpoint #%u", a.number));
    if (doomed.empty()) out::line("delete: none to delete");
    // The loop looks at no result of the removals; a driver failure shows up here, as the
    // session's request to exit.
    return session_.exit_requested() ? driver_failed("delete") : EXIT_OK;
}

} // namespace probehost
