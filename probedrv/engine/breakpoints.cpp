// Breakpoint and watchpoint lists, and their arming into the FPB, the DWT and
// RAM code.
#include "probedrv/engine/breakpoints.h"
#include "probedrv/engine/breakpoints_testing.h"

#include <algorithm>

#include "probedrv/config/device_desc.h"
#include "probedrv/engine/armv7m_regs.h"
#include "probedrv/engine/cmdset.h"
#include "probedrv/engine/context.h"
#include "probedrv/engine/core_link.h"
#include "probedrv/engine/transport.h"

namespace probedrv {

namespace {

// Insertion order is kept; the lists are not locked (the host changes them
// from one thread while the core is halted).
std::vector<breakpoint> g_sw;
std::vector<breakpoint> g_hw;
std::vector<watchpoint> g_wp;
// Software breakpoints whose BKPT the last arming wrote. Disarming restores
// these, not the list: a record cleared while the core runs must still get
// its instruction back, and memory the user changed while halted must not
// be overwritten with an old instruction.
std::vector<breakpoint> g_armed_sw;
// FPB and DWT comparators that may be enabled: those the last arming wrote,
// or all of them when another session or tool may have left them set.
// Disarming clears these, so a halt after a step arms and clears nothing.
uint32_t g_armed_fpb = armv7m::FP_COMP_COUNT;
uint32_t g_armed_dwt = armv7m::DWT_COMP_COUNT;

constexpr uint32_t MAX_MASK_BITS = 15;

std::vector<breakpoint>* list_of(bp_class c) {
    switch (c) {
    case bp_class::ram_code:
        return &g_sw;
    case bp_class::rom_code:
        return &g_hw;
    case bp_class::none:
        break;
    }
    return nullptr;
}

uint32_t list_max(bp_class c) {
    return c == bp_class::ram_code ? MAX_SW_BREAKPOINTS : MAX_HW_BREAKPOINTS;
}

template <typename T, typename Pred> T* find_if_in(std::vector<T>& v, Pred pred) {
    auto it = std::find_if(v.begin(), v.end(), pred);
    return it == v.end() ? nullptr : &*it;
}

breakpoint* find_bp(std::vector<breakpoint>& list, uint32_t address) {
    return find_if_in(list, [&](const breakpoint& b) { return b.address == address; });
}

bool same_wp(const watchpoint& a, const watchpoint& b) {
    return a.address == b.address && a.size == b.size && a.access == b.access;
}

// Reads the instruction under a new RAM breakpoint (one exchange).
bool read_instruction(uint32_t address, uint16_t& insn) {
    const cmdset_desc* cs = core_state().cmdset;
    TargetGuard guard;
    const uint32_t n = cs->read_u16(address, 0);
    if (!core_exchange(n)) return false;
    insn = take_answer_u16();
    return true;
}

} // namespace

bp_class breakpoint_class(uint32_t address) {
    const uint32_t a = mem_attributes(address);
    if (a & MEM_EXTRA) return bp_class::none;
    if ((a & (MEM_EXEC | MEM_READ)) != (MEM_EXEC | MEM_READ)) return bp_class::none;
    return (a & MEM_WRITE) ? bp_class::ram_code : bp_class::rom_code;
}

int core_bp_find(uint32_t address) {
    TargetGuard guard;
    std::vector<breakpoint>* list = list_of(breakpoint_class(address));
    if (!list) return BP_IMPOSSIBLE;
    return find_bp(*list, address) ? BP_PRESENT : BP_NONE;
}

int core_bp_set(uint32_t address) {
    TargetGuard guard;
    if (!core_connected()) return 0;
    const bp_class c = breakpoint_class(address);
    std::vector<breakpoint>* list = list_of(c);
    if (!list) return 0;
    uint16_t saved = 0;
    if (c == bp_class::ram_code) {
        // While armed the address holds our BKPT; the instruction is the one
        // the arming saved.
        if (const breakpoint* armed = find_bp(g_armed_sw, address)) {
            saved = armed->saved_insn;
        } else if (!read_instruction(address, saved)) {
            // Unknown bytes must never be written back into the program.
            core_link_lost();
            return 0;
        }
    }
    if (find_bp(*list, address)) return 1;
    if (list->size() >= list_max(c)) return 0;
    list->push_back(breakpoint{address, saved});
    return 1;
}

// Clearing works in any state: while disconnected the target holds nothing
// of ours, and a stale record must not reach the next session.
void core_bp_clear(uint32_t address) {
    TargetGuard guard;
    drop_breakpoint(address);
}

void drop_breakpoint(uint32_t address) {
    std::vector<breakpoint>* list = list_of(breakpoint_class(address));
    if (!list) return;
    auto it = std::find_if(list->begin(), list->end(),
                           [&](const breakpoint& b) { return b.address == address; });
    if (it != list->end()) list->erase(it);
}

void core_bp_clear_all() {
    TargetGuard guard;
    g_hw.clear();
    g_sw.clear();
}

int core_wp_find(const watchpoint* wp) {
    TargetGuard guard;
    if (!wp) return 0;
    return find_if_in(g_wp, [&](const watchpoint& w) { return same_wp(w, *wp); }) ? 1 : 0;
}

int core_wp_set(const watchpoint* wp) {
    TargetGuard guard;
    if (!core_connected() || !wp) return 0;
    if (dwt_mask_bits(wp->size) > MAX_MASK_BITS) return 0;
    if (core_wp_find(wp)) return 1;
    if (g_wp.size() >= MAX_WATCHPOINTS) return 0;
    g_wp.push_back(*wp);
    return 1;
}

void core_wp_clear(const watchpoint* wp) {
    TargetGuard guard;
    if (!wp) return;
    auto it = std::find_if(g_wp.begin(), g_wp.end(),
                           [&](const watchpoint& w) { return same_wp(w, *wp); });
    if (it != g_wp.end()) g_wp.erase(it);
}

void core_wp_clear_all() {
    TargetGuard guard;
    g_wp.clear();
}

const uint8_t* breakpoints_take_write(uint32_t address, const uint8_t* source, uint32_t length,
                                      std::vector<uint8_t>& patched) {
    const uint64_t end = uint64_t{address} + length;
    const uint8_t* out = source;
    // Each of the instruction's two bytes (little-endian) that the write covers.
    auto take = [&](breakpoint& b, bool armed) {
        for (uint32_t k = 0; k < 2; ++k) {
            const uint64_t at = uint64_t{b.address} + k;
            if (at < address || at >= end) continue;
            const uint8_t byte = source[at - address];
            b.saved_insn = static_cast<uint16_t>(k ? (b.saved_insn & 0x00FF) | (byte << 8)
                                                   : (b.saved_insn & 0xFF00) | byte);
            if (!armed) continue;
            // The core runs with our BKPT there: it stays, the program's
            // bytes wait in the record.
            if (out == source) {
                patched.assign(source, source + length);
                out = patched.data();
            }
            patched[at - address] = static_cast<uint8_t>(armv7m::THUMB_BKPT >> (8 * k));
        }
    };
    for (breakpoint& b : g_sw)
        take(b, false);
    for (breakpoint& b : g_armed_sw)
        take(b, true);
    return out;
}

uint32_t fpb_comparator(uint32_t address) {
    const uint32_t replace = (address & 2) ? armv7m::FP_REPLACE_UPPER : armv7m::FP_REPLACE_LOWER;
    return (address & armv7m::FP_COMP_ADDRESS) | replace | armv7m::FP_COMP_ENABLE;
}

uint32_t dwt_mask_bits(uint32_t size) {
    for (uint32_t m = 0; m <= MAX_MASK_BITS; ++m) {
        if ((uint32_t{1} << m) >= size) return m;
    }
    return MAX_MASK_BITS + 1;
}

uint32_t dwt_function(uint32_t access) {
    switch (access) {
    case 0:
        return armv7m::DWT_FUNCTION_READ;
    case 1:
        return armv7m::DWT_FUNCTION_WRITE;
    case 2:
        return armv7m::DWT_FUNCTION_ACCESS;
    default:
        return 0;
    }
}

void arm_breakpoints() {
    g_armed_fpb = std::max(g_armed_fpb, static_cast<uint32_t>(g_hw.size()));
    g_armed_dwt = std::max(g_armed_dwt, static_cast<uint32_t>(g_wp.size()));
    for (uint32_t i = 0; i < g_hw.size(); ++i)
        queue_debug_write(armv7m::FP_COMP0 + 4 * i, fpb_comparator(g_hw[i].address));
    for (const breakpoint& b : g_sw) {
        core_state().cmdset->write_u16(b.address, armv7m::THUMB_BKPT, 0);
        if (!find_bp(g_armed_sw, b.address)) g_armed_sw.push_back(b);
    }
    for (uint32_t n = 0; n < g_wp.size(); ++n) {
        const watchpoint& w = g_wp[n];
        const uint32_t m = dwt_mask_bits(w.size);
        const uint32_t offset = armv7m::DWT_STRIDE * n;
        queue_debug_write(armv7m::DWT_COMP0 + offset, w.address & (0xFFFFFFFFu << m));
        queue_debug_write(armv7m::DWT_MASK0 + offset, m);
        queue_debug_write(armv7m::DWT_FUNCTION0 + offset, dwt_function(w.access));
    }
}

void disarm_breakpoints() {
    for (uint32_t i = 0; i < g_armed_fpb; ++i)
        queue_debug_write(armv7m::FP_COMP0 + 4 * i, 0);
    for (const breakpoint& b : g_armed_sw)
        core_state().cmdset->write_u16(b.address, b.saved_insn, 0);
    g_armed_sw.clear();
    // FUNCTION 0 disables a comparator; COMP and MASK are written at the
    // next arming.
    for (uint32_t n = 0; n < g_armed_dwt; ++n)
        queue_debug_write(armv7m::DWT_FUNCTION0 + armv7m::DWT_STRIDE * n, 0);
    g_armed_fpb = 0;
    g_armed_dwt = 0;
}

std::vector<breakpoint> sw_breakpoint_list() {
    return g_sw;
}
std::vector<breakpoint> hw_breakpoint_list() {
    return g_hw;
}
std::vector<watchpoint> watchpoint_list() {
    return g_wp;
}

void reset_breakpoints() {
    TargetGuard guard;
    g_sw.clear();
    g_hw.clear();
    g_wp.clear();
    g_armed_sw.clear();
    g_armed_fpb = armv7m::FP_COMP_COUNT;
    g_armed_dwt = armv7m::DWT_COMP_COUNT;
}

} // namespace probedrv
