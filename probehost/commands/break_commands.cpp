// Breakpoints and watchpoints by number: break, watch, breaks, delete.
#include "probehost/commands/commands.h"

#include <algorithm>

#include "platform/console.h"
#include "probehost/base/output.h"

namespace probehost {

// Runs only after check_command has matched the word count to the table row, so args[0] is there
// without a test here.
int Commands::set_break(const std::vector<std::string>& args) {
    uint32_t address;
    std::string error;
    if (!symbols_.resolve(args[0], address, error)) return fail(error);
    agdi_bp* bp = target_.place_breakpoint(address);
    if (!bp) {
        return fail(plat::format_text("break: no breakpoint at 0x%08X (all comparators in use, or "
                                      "the address cannot take one)",
                                      address));
    }
    // The number is used up only once the breakpoint is placed, so a refused one leaves no gap.
    // The entry takes the current value and the line below prints the same one before raising it.
    // Numbers are not reused: after #1 is deleted, the next one placed is #2.
    numbered_.push_back({next_number_, bp});
    out::line("break: %s as #%u", symbols_.describe(address).c_str(), next_number_++);
    return EXIT_OK;
}

int Commands::watch(const std::vector<std::string>& args) {
    uint32_t address, length;
    std::string error;
    if (!symbols_.resolve(args[0], address, error)) return fail(error);
    // A length of zero is refused here together with text that is no number, before anything is
    // asked of the target.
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
    agdi_bp* bp = target_.place_watchpoint(address, length, access);
    if (!bp) {
        return fail(plat::format_text(
            "watch: no watchpoint at 0x%08X (at most 4, of at most 32768 bytes each)", address));
    }
    numbered_.push_back({next_number_, bp});
    out::line("watch: %s, %u byte(s), %s as #%u", symbols_.describe(address).c_str(), length,
                args[2].c_str(), next_number_++);
    return EXIT_OK;
}

int Commands::breaks(const std::vector<std::string>&) {
    if (numbered_.empty()) out::line("breaks: none");
    // Entries come out in the order they were placed, which is also the order of their numbers.
    for (const auto& [number, bp] : numbered_) {
        if ((bp->kind_flags & BP_KIND_MASK) == BP_KIND_EXEC) {
            out::line("#%u break %s", number, symbols_.describe(bp->address).c_str());
            continue;
        }
        // Whatever is neither plain read nor plain write is shown as rw.
        const char* access = bp->access == BP_ACCESS_READ    ? "r"
                             : bp->access == BP_ACCESS_WRITE ? "w"
                                                             : "rw";
        // The length in bytes is the product of the two fields: a count of 4 with a unit of 2 is
        // shown as 8 bytes.
        out::line("#%u watch %s, %u byte(s), %s", number,
                    symbols_.describe(bp->address).c_str(), bp->count * bp->unit, access);
    }
    return EXIT_OK;
}

int Commands::remove(const std::vector<std::string>& args) {
    uint32_t number = 0;
    const bool all = args[0] == "all";
    if (!all && !parse_number(args[0], number))
        return fail("delete: give a number from \"breaks\" or all, not \"" + args[0] + "\"");
    // The entries are copied out first because remove_numbered erases from numbered_, and erasing
    // inside a loop over that vector would invalidate its iterators.
    std::vector<std::pair<unsigned, agdi_bp*>> doomed;
    for (const auto& n : numbered_)
        if (all || n.first == number) doomed.push_back(n);
    const bool found = !doomed.empty();
    for (const auto& [n, bp] : doomed) {
        remove_numbered(bp);
        out::line("delete: #%u", n);
    }
    // An unknown number is a failure, while "delete all" with nothing placed succeeds with a
    // message.
    if (!found && !all) return fail(plat::format_text("delete: no breakpoint #%u", number));
    if (!found) out::line("delete: none to delete");
    return session_.exit_requested() ? driver_failed("delete") : EXIT_OK;
}

void Commands::remove_numbered(agdi_bp* bp) {
    // The entry is found by its pointer and dropped before the target takes the breakpoint out, so
    // numbered_ is never left naming one that is already gone.
    numbered_.erase(std::remove_if(numbered_.begin(), numbered_.end(),
                                   [bp](const auto& n) { return n.second == bp; }),
                    numbered_.end());
    target_.remove_breakpoint(bp);
}

} // namespace probehost
