// AG_BpInfo and AG_BreakFunc: the host's breakpoint requests mapped onto the
// core's breakpoint and watchpoint lists.
#include "probedrv/host/agdi_breakpoints.h"

#include "probedrv/engine/context.h"
#include "probedrv/host/agdi_exports.h"
#include "probedrv/host/export_guard.h"
#include "probedrv/host/host_services.h"

namespace probedrv {

namespace {

constexpr uint32_t BP_SET_RESULT = 0x200;
constexpr uint32_t BP_PLACED = 0x400;
constexpr uint32_t BP_DISABLED = 0x800;

// The host's record decides first: with none the answer is 0, and a disabled one gives BP_DISABLED
// without asking the core. An enabled record counts as placed only when the core's list holds the
// address too.
uint32_t bp_query(const core_ops* core, uint32_t address) {
    const agdi_bp* bp = host_bp_find(address);
    if (!bp) return 0;
    if (!(bp->kind_flags & BP_ENABLED)) return BP_DISABLED;
    if (!core) return 0;
    return core->core_bp_find(address) ? BP_PLACED : 0;
}

// Codes 5 and 6 concern the whole list and need no address, so they are handled before the null
// check and the dereference that the other codes depend on.
uint32_t bp_info(uint32_t code, const uint32_t* address) {
    const core_ops* core = current_core();
    switch (code) {
    case 5:
        if (core) core->core_bp_clear_all();
        // Runs without a core as well, so the host's records change even when nothing is
        // connected.
        host_bp_disable_all();
        notify_host();
        return 0;
    case 6:
        if (core) core->core_bp_clear_all();
        host_bp_forget_all();
        notify_host();
        return 0;
    default:
        break;
    }
    if (!address) return 0;
    const uint32_t a = *address;
    switch (code) {
    case 1:
    case 7:
        return bp_query(core, a);
    case 8:
        // The && binds tighter than the ?:, so without a core the result is 0 and nothing is set.
        // Code 11 makes the same call but answers BP_PLACED.
        return core && core->core_bp_set(a) ? BP_SET_RESULT : 0;
    case 9:
        if (core) core->core_bp_clear(a);
        return BP_DISABLED;
    case 10:
        if (core) core->core_bp_clear(a);
        return 0;
    case 11:
        return core && core->core_bp_set(a) ? BP_PLACED : 0;
    default:
        return 0;
    }
}

// The watchpoint a host access record stands for; false when its access
// kind names none or its length (count times unit) is 0 or beyond 32 bits.
bool to_watchpoint(const agdi_bp& record, watchpoint& wp) {
    if (record.access < BP_ACCESS_READ || record.access > BP_ACCESS_READ_WRITE) return false;
    // Widened before multiplying: count 0x10000 times unit 0x10000 is 0x100000000, which the next
    // check refuses, while a 32-bit product would wrap to 0.
    const uint64_t size = uint64_t{record.count} * record.unit;
    if (size == 0 || size > 0xFFFFFFFFull) return false;
    wp.address = record.address;
    wp.size = static_cast<uint32_t>(size);
    // Host kinds 1 to 3 become 0 to 2, so BP_ACCESS_READ_WRITE is passed on as 2.
    wp.access = record.access - 1u;
    return true;
}

// More records than the core could ever hold: a list that long is circular.
constexpr uint32_t HOST_LIST_LIMIT = 4096;

uintptr_t break_func(uint32_t code, agdi_bp* record) {
    const uintptr_t self = reinterpret_cast<uintptr_t>(record);
    // Code 5 hands the record pointer back untouched, before the null and core checks, so it
    // answers without a connection too.
    if (code == 5) return self;
    const core_ops* core = current_core();
    if (!record || !core) return 0;
    const uint32_t kind = record->kind_flags & BP_KIND_MASK;
    const bool enabled = (record->kind_flags & BP_ENABLED) != 0;

    if (kind == BP_KIND_EXEC) {
        if (code == 2) core->core_bp_clear(record->address);
        if (code == 4) {
            if (enabled)
                core->core_bp_set(record->address);
            else
                core->core_bp_clear(record->address);
        }
        // Execution records answer 0 for every code that gets here, so a set the core refuses is
        // not reported to the caller.
        return 0;
    }
    if (kind != BP_KIND_ACCESS) return 0;
    watchpoint wp{};
    if (!to_watchpoint(*record, wp)) return 0;
    switch (code) {
    case 2:
        core->core_wp_clear(&wp);
        return 0;
    case 4:
        if (enabled)
            core->core_wp_set(&wp);
        else
            core->core_wp_clear(&wp);
        return 0;
    case 7:
        // A disabled record is never offered to the core. The record's own address comes back only
        // when the watchpoint was set, otherwise 0.
        return enabled && core->core_wp_set(&wp) ? self : 0;
    default:
        return 0;
    }
}

} // namespace

void place_host_breakpoints() {
    const core_ops* core = current_core();
    agdi_target_info* info = host_target_info();
    if (!core || !info) return;
    uint32_t seen = 0;
    for (const agdi_bp* bp = info->bp_head; bp && seen < HOST_LIST_LIMIT; bp = bp->next, ++seen) {
        if (!(bp->kind_flags & BP_ENABLED)) continue;
        const uint32_t kind = bp->kind_flags & BP_KIND_MASK;
        watchpoint wp{};
        if (kind == BP_KIND_EXEC)
            core->core_bp_set(bp->address);
        else if (kind == BP_KIND_ACCESS && to_watchpoint(*bp, wp))
            core->core_wp_set(&wp);
    }
}

} // namespace probedrv

using namespace probedrv;

PROBE_EXPORT uint32_t AG_BpInfo(uint32_t code, uint32_t* address) {
    return guarded<uint32_t>(0, [&] { return bp_info(code, address); });
}

// The second and third arguments are ignored; only the code and the record matter.
PROBE_EXPORT uintptr_t AG_BreakFunc(uint32_t code, uint32_t, uint32_t, agdi_bp* record) {
    return guarded<uintptr_t>(0, [&] { return break_func(code, record); });
}
