// The link to the core: the lock, the exchange, the debug-register and core
// register transfers, and the register cache's freshness.
#include "probedrv/engine/core_link.h"
#include "probedrv/engine/core_link_testing.h"

#include <atomic>

#include "platform/clock.h"
#include "probedrv/base/errors.h"
#include "probedrv/engine/armv7m_regs.h"
#include "probedrv/engine/cmdset.h"
#include "probedrv/engine/context.h"
#include "probedrv/engine/transport.h"

namespace probedrv {

namespace {

// Threads waiting in a TargetGuard for target_lock.
std::atomic<int> g_waiting{0};

// Set when the registers changed behind the cache; under target_lock.
bool g_regs_stale = false;

// Command bytes of two write_u32 commands.
constexpr uint32_t REGISTER_WRITE_BYTES = 2 * 10;

// DHCSR, DCRSR, DCRDR and DEMCR share one 16-byte block. A single-word
// command to DHCSR leaves the MEM-AP on it: the access size 32 bits, TAR on
// DHCSR (or the next word, with auto-increment). The banked data registers
// BD0-BD3 then reach each of the four in one SWD transfer (a posted read and
// RDBUFF for a read), where a single-word command costs TAR and DRW every
// time, and RDBUFF for a read. TAR is never written here, so the probe's own
// view of the MEM-AP stays true.
constexpr uint32_t AP_BD_DHCSR = 0x10;
constexpr uint32_t AP_BD_DCRSR = 0x14;
constexpr uint32_t AP_BD_DCRDR = 0x18;

const cmdset_desc* cs() {
    return core_state().cmdset;
}

} // namespace

const uint8_t reg_selectors[REG_SELECTOR_COUNT] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                   10, 11, 12, 13, 14, 15, 16, 17, 18, 20};

TargetGuard::TargetGuard() {
    ++g_waiting;
    target_lock().lock();
    --g_waiting;
}

TargetGuard::~TargetGuard() {
    target_lock().unlock();
}

void give_way_to_requests() {
    // The lock is not fair: a loop that retakes it at once could keep a
    // waiting halt request out indefinitely.
    if (g_waiting.load() > 0) plat::sleep_ms(1);
}

bool core_connected() {
    const uint32_t state = core_state().state;
    return cs() && (state == CORE_HALTED || state == CORE_RUNNING);
}

bool core_bound() {
    return cs() && (core_state().state == CORE_IDLE || core_connected());
}

const cmdset_desc* core_cmdset() {
    return cs();
}

int core_exchange(uint32_t answer_bytes) {
    if (!link_flush(nullptr, nullptr)) return 0;
    return answer_bytes == 0 || link_receive(answer_bytes, nullptr) ? 1 : 0;
}

void core_link_lost() {
    TargetGuard guard;
    if (!core_connected()) return;
    link_close();
    core_state().state = CORE_IDLE;
    core_state().halt_reason = HALT_NONE;
    record_error(ERR_USB_FAILED);
}

void queue_debug_write(uint32_t address, uint32_t value) {
    cs()->write_u32(address, value, 0);
}

bool queue_register_write(const cmdset_desc& cmdset, uint32_t selector, uint32_t value) {
    if (command_queue_free() < REGISTER_WRITE_BYTES && !link_flush(nullptr, nullptr)) return false;
    cmdset.write_u32(armv7m::DCRDR, value, 0);
    cmdset.write_u32(armv7m::DCRSR, armv7m::DCRSR_WRITE | selector, 0);
    return true;
}

int read_dhcsr(const cmdset_desc& cmdset, uint32_t* value) {
    TargetGuard guard;
    const uint32_t n = cmdset.read_u32(armv7m::DHCSR, 0);
    if (!core_exchange(n)) return 0;
    *value = take_answer_u32();
    return 1;
}

int halt_core(const cmdset_desc& cmdset) {
    TargetGuard guard;
    cmdset.write_u32(armv7m::DHCSR, armv7m::DHCSR_HALT, 0);
    return core_exchange(0);
}

int read_core_regs(uint32_t* dhcsr, dhcsr_read how) {
    TargetGuard guard;
    uint32_t n = how == dhcsr_read::banked ? cs()->ap_read(AP_BD_DHCSR, 0)
                                           : cs()->read_u32(armv7m::DHCSR, 0);
    for (uint8_t s : reg_selectors) {
        cs()->ap_write(AP_BD_DCRSR, s, 0);
        n += cs()->ap_read(AP_BD_DCRDR, 0);
    }
    if (!core_exchange(n)) {
        record_error(ERR_USB_FAILED);
        return 0;
    }
    const uint32_t status = take_answer_u32();
    if (dhcsr) *dhcsr = status;
    uint32_t* regs = core_state().regs;
    for (uint32_t i = 0; i < REG_SELECTOR_COUNT; ++i)
        regs[i] = take_answer_u32();
    g_regs_stale = false;
    regs[20] = 0;
    regs[21] = 0;
    return 1;
}

int write_core_regs(const uint32_t* block) {
    TargetGuard guard;
    bool queued = true;
    for (uint32_t i = 0; i < REG_SELECTOR_COUNT && queued; ++i)
        queued = queue_register_write(*cs(), reg_selectors[i], block[i]);
    if (!queued || !link_flush(nullptr, nullptr)) {
        record_error(ERR_USB_FAILED);
        return 0;
    }
    return 1;
}

void core_regs_changed() {
    TargetGuard guard;
    g_regs_stale = true;
}

int core_fresh_regs() {
    TargetGuard guard;
    if (!g_regs_stale || !core_connected()) return 1;
    if (!read_core_regs()) {
        core_link_lost();
        return 0;
    }
    return 1;
}

void reset_core_link() {
    TargetGuard guard;
    g_regs_stale = false;
}

} // namespace probedrv
