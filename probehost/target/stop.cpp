// Why the core halted: the Debug Fault Status Register and the DWT.
#include <algorithm>

#include "probedrv/engine/armv7m_regs.h"
#include "probehost/target/core_debug.h"
#include "probehost/target/target.h"

using namespace probedrv::armv7m;

namespace probehost {

namespace {

constexpr uint32_t REG_READ = 1;
constexpr uint32_t XPSR_ID = 0x0800;
constexpr uint32_t IPSR_MASK = 0x1FF;

uint32_t word_at(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

} // namespace

void Target::start_run(uint32_t code, uint32_t address) {
    // Best effort: a failed write leaves the stop unnamed, not the run undone.
    // The driver's resets clear DEMCR's catches: they go back before each
    // run, and DFSR is cleared so that the next halt's cause is its own.
    core_debug_->apply();
    std::vector<uint8_t> dwt((DWT_COMP_COUNT - 1) * DWT_STRIDE + 4);
    read_memory(DWT_FUNCTION0, dwt.data(), static_cast<uint32_t>(dwt.size()));
    run_.start(code, address);
}

bool Target::read_stop(std::optional<uint32_t> until, Stop& stop) {
    stop = Stop{};
    stop.pc = session_.pc();
    uint8_t raw[4] = {};
    if (!read_memory(DFSR, raw, sizeof raw)) return false;
    const uint32_t dfsr = word_at(raw);
    // The host list's enabled watchpoints, in the order the driver arms them
    // into comparators 0, 1, ...
    std::vector<const agdi_bp*> watches;
    for (const agdi_bp* bp = session_.target_info().bp_head; bp; bp = bp->next)
        if ((bp->kind_flags & BP_KIND_MASK) == BP_KIND_ACCESS && (bp->kind_flags & BP_ENABLED))
            watches.push_back(bp);
    if (dfsr & DFSR_VCATCH) {
        uint32_t xpsr = 0;
        session_.api().reg_acc(REG_READ, XPSR_ID, &xpsr);
        if (session_.exit_requested()) return false;
        stop.cause = Stop::Cause::vector_catch;
        stop.exception = xpsr & IPSR_MASK;
    } else if (dfsr & DFSR_DWTTRAP) {
        stop.cause = Stop::Cause::watchpoint;
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(watches.size()), DWT_COMP_COUNT);
        std::vector<uint8_t> dwt(n ? (n - 1) * DWT_STRIDE + 4 : 0);
        if (n && !read_memory(DWT_FUNCTION0, dwt.data(), static_cast<uint32_t>(dwt.size())))
            return false;
        for (uint32_t i = 0; i < n && !stop.point; ++i)
            if (word_at(&dwt[i * DWT_STRIDE]) & DWT_FUNCTION_MATCHED) stop.point = watches[i];
    } else if (until && stop.pc == *until) {
        // Also when the core was there already and did not run.
        stop.cause = Stop::Cause::until;
    } else if (dfsr & DFSR_BKPT) {
        stop.cause = Stop::Cause::bkpt_instruction;
        for (const agdi_bp* bp = session_.target_info().bp_head; bp; bp = bp->next)
            if ((bp->kind_flags & BP_KIND_MASK) == BP_KIND_EXEC && bp->address == stop.pc) {
                stop.cause = Stop::Cause::breakpoint;
                stop.point = bp;
            }
    } else if (dfsr & DFSR_EXTERNAL) {
        stop.cause = Stop::Cause::external;
    } else if (dfsr & DFSR_HALTED) {
        stop.cause = Stop::Cause::halt_request;
    }
    return true;
}

} // namespace probehost
