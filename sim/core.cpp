/*
 * Drives a Unicorn engine and reduces what its hooks see to a single stop reason. The hooks record
 * that reason in shared state, and the per-instruction hook carries out the stops that must wait
 * for an instruction boundary. run() resets the state before each start and packs it into a
 * RunResult afterwards. Stale code ranges and the need for a data hook are only noted when they
 * arise and are settled by the next run(). Exception entry and return are done here by hand,
 * moving an eight-word frame between registers and emulated memory.
 */
#include "sim/core.h"

#include <algorithm>

namespace probesim {
namespace {

constexpr uint32_t XPSR_T = 1u << 24;
constexpr uint32_t XPSR_STACK_ALIGNED = 1u << 9;
constexpr uint32_t XPSR_IPSR_MASK = 0x1FFu;
// N, Z, C, V, Q and the GE bits survive exception entry.
constexpr uint32_t XPSR_FLAGS = 0xF80F0000u;
constexpr uint32_t CONTROL_SPSEL = 2u;
constexpr uint32_t CONTROL_FPCA = 4u;
// Unicorn stops when the PC reaches this address; a Thumb PC never does.
constexpr uint64_t NO_EXIT = 0xFFFFFFFFu;

} // namespace

Core::Core(bool cortex_m4) : cortex_m4_(cortex_m4) {
    if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_) !=
        UC_ERR_OK) {
        uc_ = nullptr;
        return;
    }
    // The model has to be chosen before the first call that initialises the engine, so this
    // precedes the hooks.
    uc_ctl_set_cpu_model(uc_, cortex_m4 ? UC_CPU_ARM_CORTEX_M4 : UC_CPU_ARM_CORTEX_M3);
    // A begin above the end (1, 0) makes a hook cover all addresses. The callbacks get `this` as
    // user pointer, so the object must stay where it is while the engine lives.
    uc_hook_add(uc_, &code_hook_, UC_HOOK_CODE, reinterpret_cast<void*>(&Core::on_code), this, 1,
                0);
    uc_hook_add(uc_, &intr_hook_, UC_HOOK_INTR, reinterpret_cast<void*>(&Core::on_intr), this, 1,
                0);
    uc_hook_add(uc_, &invalid_hook_, UC_HOOK_MEM_INVALID,
                reinterpret_cast<void*>(&Core::on_invalid), this, 1, 0);
}

Core::~Core() {
    if (!uc_) return;
    // Dropping the translated code of each memory frees its per-page code
    // bitmaps, which uc_close leaves behind (a whole flush would cost
    // seconds: it clears the entire code buffer).
    for (const auto& [base, size] : memories_)
        uc_ctl_remove_cache(uc_, base, uint64_t{base} + size);
    uc_close(uc_);
}

// Unicorn works directly on `data`, so the buffer must outlive the mapping, and code changed
// through it must be reported with invalidate(). The range is remembered for the destructor.
bool Core::map_memory(uint32_t base, uint32_t size, uint8_t* data, bool writable) {
    uint32_t perms = UC_PROT_READ | UC_PROT_EXEC | (writable ? UC_PROT_WRITE : 0);
    if (uc_mem_map_ptr(uc_, base, size, perms, data) != UC_ERR_OK) return false;
    memories_.emplace_back(base, size);
    return true;
}

bool Core::map_io(uint32_t base, uint32_t size, uc_cb_mmio_read_t read, uc_cb_mmio_write_t write,
                  void* user) {
    return uc_mmio_map(uc_, base, size, read, user, write, user) == UC_ERR_OK;
}

void Core::on_code(uc_engine* uc, uint64_t address, uint32_t, void* user) {
    Core* c = static_cast<Core*>(user);
    // With a budget of 3, three instructions pass while executed_ is 0, 1 and 2, and the fourth
    // call stops. A watchpoint left by the previous instruction is kept, as stop_ is then already
    // set.
    if (c->stop_ == Stop::None && c->executed_ >= c->budget_) c->stop_ = Stop::Budget;
    if (c->stop_ == Stop::None) {
        for (const Comparator& cmp : c->instr_cmp_) {
            if (address >= cmp.begin && address < cmp.end) {
                c->stop_ = Stop::Breakpoint;
                break;
            }
        }
    }
    if (c->stop_ != Stop::None) {
        // Unicorn checks for a stop request right after this hook, so the
        // instruction at `address` does not execute.
        uc_emu_stop(uc);
        return;
    }
    // Counted before it executes, so an instruction that then faults or raises an exception is
    // included.
    ++c->executed_;
}

void Core::on_data(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    Core* c = static_cast<Core*>(user);
    if (c->stop_ != Stop::None) return;
    bool write = type == UC_MEM_WRITE;
    // Computed in 64 bits so that an access at the top of the address space does not wrap. Both
    // ranges are half-open: a word access at 0x20000000 ends at 0x20000004 and hits a comparator
    // starting at 0x20000002, but not one starting at 0x20000004.
    uint64_t end = address + static_cast<uint64_t>(size);
    for (const Comparator& cmp : c->data_cmp_) {
        if ((write ? cmp.write : cmp.read) && address < cmp.end && end > cmp.begin) {
            // Stopping inside a memory hook would repeat the access; the
            // next instruction's hook stops instead, as a watchpoint halts
            // after the access completes.
            c->stop_ = Stop::Watchpoint;
            c->dwt_index_ = cmp.dwt_index;
            return;
        }
    }
}

void Core::on_intr(uc_engine* uc, uint32_t intno, void* user) {
    Core* c = static_cast<Core*>(user);
    c->stop_ = Stop::Interrupt;
    c->intno_ = intno;
    uc_emu_stop(uc);
}

// Returning false leaves the access unhandled, so uc_emu_start fails and run() reports a Fault
// with the address saved here.
bool Core::on_invalid(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* user) {
    static_cast<Core*>(user)->fault_address_ = static_cast<uint32_t>(address);
    return false;
}

// Keeps the memory hook installed only while a data comparator exists, so other runs pay no
// callback for each load and store.
void Core::update_data_hook() {
    bool want = !data_cmp_.empty();
    if (want == data_hooked_) return;
    if (want) {
        uc_hook_add(uc_, &data_hook_, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                    reinterpret_cast<void*>(&Core::on_data), this, 1, 0);
    } else {
        uc_hook_del(uc_, data_hook_);
    }
    data_hooked_ = want;
}

void Core::set_comparators(std::vector<Comparator> comparators) {
    instr_cmp_.clear();
    data_cmp_.clear();
    // A comparator that watches neither reads nor writes is an instruction comparator.
    for (const Comparator& c : comparators) {
        (c.read || c.write ? data_cmp_ : instr_cmp_).push_back(c);
    }
}

// Only queues the range; run() drops the translated code. A range that touches or overlaps the
// last one is merged, so sequential writes stay one entry: [0x100, 0x104) then [0x104, 0x108)
// becomes [0x100, 0x108).
void Core::invalidate(uint32_t begin, uint32_t end) {
    if (!stale_.empty() && begin <= stale_.back().second && end >= stale_.back().first) {
        stale_.back().first = std::min(stale_.back().first, begin);
        stale_.back().second = std::max(stale_.back().second, end);
        return;
    }
    stale_.emplace_back(begin, end);
}

// Takes effect at the next on_code call. The first reason recorded wins, and run() clears a
// request made before it starts.
void Core::request_stop() {
    if (stop_ == Stop::None) stop_ = Stop::Request;
}

RunResult Core::run(uint64_t budget) {
    RunResult r;
    if (!uc_ || budget == 0) return r;
    for (const auto& [b, e] : stale_)
        uc_ctl_remove_cache(uc_, b, e);
    stale_.clear();
    update_data_hook();
    budget_ = budget;
    executed_ = 0;
    stop_ = Stop::None;
    fault_address_ = 0;
    in_run_ = true;
    // Bit 0 of the start address selects Thumb state. Unicorn's own time and instruction limits
    // are off (0, 0), since on_code enforces the budget.
    uc_err err = uc_emu_start(uc_, pc() | 1u, NO_EXIT, 0, 0);
    in_run_ = false;
    r.executed = executed_;
    // An engine error takes precedence over a reason recorded by a hook.
    if (err != UC_ERR_OK) {
        r.stop = Stop::Fault;
        r.error = err;
        r.fault_address = fault_address_;
        return r;
    }
    r.stop = stop_;
    r.intno = intno_;
    r.dwt_index = dwt_index_;
    return r;
}

uint32_t Core::reg(int id) {
    uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
}

void Core::set_reg(int id, uint32_t value) {
    uc_reg_write(uc_, id, &value);
}

uint32_t Core::pc() {
    return reg(UC_ARM_REG_PC) & ~1u;
}

void Core::set_pc(uint32_t pc) {
    set_reg(UC_ARM_REG_PC, pc & ~1u);
}

uint32_t Core::ipsr() {
    return reg(UC_ARM_REG_XPSR) & XPSR_IPSR_MASK;
}

bool Core::read_reg(uint32_t selector, uint32_t* value) {
    if (selector <= 12) {
        *value = reg(UC_ARM_REG_R0 + static_cast<int>(selector));
        return true;
    }
    switch (selector) {
    case 13:
        *value = reg(UC_ARM_REG_SP);
        return true;
    case 14:
        *value = reg(UC_ARM_REG_LR);
        return true;
    case 15:
        *value = pc();
        return true;
    case 16:
        *value = reg(UC_ARM_REG_XPSR) | XPSR_T;
        return true;
    case 17:
        *value = reg(UC_ARM_REG_MSP);
        return true;
    case 18:
        *value = reg(UC_ARM_REG_PSP);
        return true;
    // Four registers share this selector, one per byte: CONTROL 2 with PRIMASK 1 and the others 0
    // reads as 0x02000001.
    case 20:
        *value = (reg(UC_ARM_REG_CONTROL) & 0xFFu) << 24 | (reg(UC_ARM_REG_FAULTMASK) & 1u) << 16 |
                 (reg(UC_ARM_REG_BASEPRI) & 0xFFu) << 8 | (reg(UC_ARM_REG_PRIMASK) & 1u);
        return true;
    default:
        break;
    }
    if (!cortex_m4_) return false;
    if (selector == 33) {
        *value = reg(UC_ARM_REG_FPSCR);
        return true;
    }
    if (selector >= 64 && selector <= 95) {
        *value = reg(UC_ARM_REG_S0 + static_cast<int>(selector - 64));
        return true;
    }
    return false;
}

bool Core::write_reg(uint32_t selector, uint32_t value) {
    if (selector <= 12) {
        set_reg(UC_ARM_REG_R0 + static_cast<int>(selector), value);
        return true;
    }
    switch (selector) {
    case 13:
        // Stack pointers are word-aligned, so bits 1:0 are dropped: 0x20001003 becomes 0x20001000.
        set_reg(UC_ARM_REG_SP, value & ~3u);
        return true;
    case 14:
        set_reg(UC_ARM_REG_LR, value);
        return true;
    case 15:
        set_pc(value);
        return true;
    case 16:
        set_reg(UC_ARM_REG_XPSR, value | XPSR_T);
        return true;
    case 17:
        set_reg(UC_ARM_REG_MSP, value & ~3u);
        return true;
    case 18:
        set_reg(UC_ARM_REG_PSP, value & ~3u);
        return true;
    case 20:
        // Bit 2, FPCA, exists only with the floating-point unit.
        set_reg(UC_ARM_REG_CONTROL, (value >> 24) & (cortex_m4_ ? 7u : 3u));
        set_reg(UC_ARM_REG_FAULTMASK, (value >> 16) & 1u);
        set_reg(UC_ARM_REG_BASEPRI, (value >> 8) & 0xFFu);
        set_reg(UC_ARM_REG_PRIMASK, value & 1u);
        return true;
    default:
        break;
    }
    if (!cortex_m4_) return false;
    if (selector == 33) {
        set_reg(UC_ARM_REG_FPSCR, value);
        return true;
    }
    if (selector >= 64 && selector <= 95) {
        set_reg(UC_ARM_REG_S0 + static_cast<int>(selector - 64), value);
        return true;
    }
    return false;
}

void Core::reset(uint32_t sp, uint32_t pc) {
    // Clearing the exception number and then CONTROL returns the core to Thread mode on the main
    // stack before MSP is loaded.
    set_reg(UC_ARM_REG_XPSR, XPSR_T);
    set_reg(UC_ARM_REG_CONTROL, 0);
    set_reg(UC_ARM_REG_PRIMASK, 0);
    set_reg(UC_ARM_REG_FAULTMASK, 0);
    set_reg(UC_ARM_REG_BASEPRI, 0);
    for (int r = 0; r <= 12; ++r)
        set_reg(UC_ARM_REG_R0 + r, 0);
    set_reg(UC_ARM_REG_MSP, sp & ~3u);
    set_reg(UC_ARM_REG_LR, 0xFFFFFFFFu);
    if (cortex_m4_) set_reg(UC_ARM_REG_FPSCR, 0);
    set_pc(pc);
}

bool Core::enter_exception(uint32_t number, uint32_t return_address, uint32_t vtor, bool stkalign) {
    uint32_t xpsr = reg(UC_ARM_REG_XPSR) | XPSR_T;
    uint32_t sp = reg(UC_ARM_REG_SP);
    bool realign = stkalign && (sp & 4u);
    // With sp 0x20001004 and stkalign, sp - 32 is 0x20000FE4 and the frame drops to 0x20000FE0.
    // Bit 9 of the stacked xPSR records the extra 4 bytes so that exception_return can add them
    // back.
    uint32_t frame = (sp - 32) & (stkalign ? ~4u : ~0u);
    uint32_t words[8] = {
        reg(UC_ARM_REG_R0),   reg(UC_ARM_REG_R1),
        reg(UC_ARM_REG_R2),   reg(UC_ARM_REG_R3),
        reg(UC_ARM_REG_R12),  reg(UC_ARM_REG_LR),
        return_address & ~1u, (xpsr & ~XPSR_STACK_ALIGNED) | (realign ? XPSR_STACK_ALIGNED : 0)};
    uint32_t handler;
    // Both accesses come before any register changes, so a failure leaves the registers as they
    // were. Exception 11 takes its handler from vtor + 0x2C.
    if (!write_memory(frame, words, sizeof words) || !read_memory(vtor + 4 * number, &handler, 4)) {
        return false;
    }
    uint32_t control = reg(UC_ARM_REG_CONTROL);
    // Tells the return where to go: 0xFFFFFFF1 to an interrupted handler, 0xFFFFFFFD to Thread
    // mode on PSP, 0xFFFFFFF9 to Thread mode on MSP.
    uint32_t exc_return = (xpsr & XPSR_IPSR_MASK) != 0     ? 0xFFFFFFF1u
                          : (control & CONTROL_SPSEL) != 0 ? 0xFFFFFFFDu
                                                           : 0xFFFFFFF9u;
    // SP must move while the old mode still selects it. Handler mode uses MSP, so after the xPSR
    // write a frame pushed on PSP would no longer be reached through SP.
    set_reg(UC_ARM_REG_SP, frame);
    set_reg(UC_ARM_REG_LR, exc_return);
    // The IT bits are left out, so the handler does not begin inside the interrupted IT block.
    set_reg(UC_ARM_REG_XPSR, (xpsr & XPSR_FLAGS) | XPSR_T | number);
    if (cortex_m4_) set_reg(UC_ARM_REG_CONTROL, reg(UC_ARM_REG_CONTROL) & ~CONTROL_FPCA);
    set_pc(handler);
    return true;
}

bool Core::exception_return(uint32_t exc_return) {
    uint32_t kind = exc_return & 0x1Fu;
    // Only the basic-frame values pass. 0xFFFFFFED, which announces a floating-point frame, has
    // kind 0x0D and is refused.
    if ((exc_return & 0xFFFFFFE0u) != 0xFFFFFFE0u || (kind != 0x11 && kind != 0x19 && kind != 0x1D))
        return false;
    bool psp = kind == 0x1D;
    uint32_t frame = reg(psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP);
    uint32_t w[8];
    if (!read_memory(frame, w, sizeof w)) return false;
    // Undoes the entry: 0x20000FE0 + 32 + 4 gives back 0x20001004 when bit 9 is set.
    uint32_t sp = frame + 32 + ((w[7] & XPSR_STACK_ALIGNED) ? 4 : 0);
    set_reg(UC_ARM_REG_R0, w[0]);
    set_reg(UC_ARM_REG_R1, w[1]);
    set_reg(UC_ARM_REG_R2, w[2]);
    set_reg(UC_ARM_REG_R3, w[3]);
    set_reg(UC_ARM_REG_R12, w[4]);
    set_reg(UC_ARM_REG_LR, w[5]);
    set_reg(psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, sp);
    // A return to a handler (0x11) leaves the Thread mode stack selection alone.
    if (kind != 0x11) {
        uint32_t control = reg(UC_ARM_REG_CONTROL);
        set_reg(UC_ARM_REG_CONTROL, psp ? control | CONTROL_SPSEL : control & ~CONTROL_SPSEL);
    }
    // Restores the interrupted exception number and IT state along with the flags. Bit 9 belongs
    // to the frame and is removed.
    set_reg(UC_ARM_REG_XPSR, (w[7] & ~XPSR_STACK_ALIGNED) | XPSR_T);
    set_pc(w[6]);
    return true;
}

void Core::clear_active() {
    set_reg(UC_ARM_REG_XPSR, (reg(UC_ARM_REG_XPSR) & ~XPSR_IPSR_MASK) | XPSR_T);
}

bool Core::read_memory(uint32_t address, void* data, uint32_t length) {
    return uc_mem_read(uc_, address, data, length) == UC_ERR_OK;
}

// The written range may hold code that is already translated, so it is queued for removal.
bool Core::write_memory(uint32_t address, const void* data, uint32_t length) {
    if (uc_mem_write(uc_, address, data, length) != UC_ERR_OK) return false;
    invalidate(address, address + length);
    return true;
}

} // namespace probesim
