/*
 * Routes every memory and register access of the emulated chip. Debugger accesses enter through
 * bus_read() and bus_write(), which first run the core up to the given time, while the core's own
 * register and bit-band accesses arrive through the static callbacks and carry a time taken from
 * its instruction count. Both meet in access(), which sorts them by region and passes register
 * words to the debug registers or the flash controller. A debug register write yields action bits
 * that apply() turns into halts, steps, resumes, resets and register transfers. Changes to flash
 * or SRAM made here are reported to the core through invalidate().
 */
#include "sim/chip.h"

#include <cstring>

namespace probesim {
namespace {

// Mask of the low `size` bytes: 1 gives 0xFF, 2 gives 0xFFFF. Size 4 has its own case because
// shifting a 32-bit value by 32 is undefined.
uint32_t lane_mask(unsigned size) {
    return size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
}

// Flash contents of the board's size; missing bytes read as erased.
std::vector<uint8_t> sized(std::vector<uint8_t> data, uint32_t size) {
    // An image longer than the flash is cut off here.
    data.resize(size, 0xFF);
    return data;
}

} // namespace

// flash_ctrl_ takes a pointer into flash_, so flash_ must stay declared before it: members are
// initialised in declaration order. Neither vector may be resized afterwards.
Chip::Chip(const Board& board, std::vector<uint8_t> flash)
    : board_(board), flash_(sized(std::move(flash), board.flash_size)), sram_(board.sram_size, 0),
      flash_ctrl_(board, flash_.data()), regs_(board), core_(board.cortex_m4) {
    // The chain stops at the first mapping that fails, leaving ok_ false and the chip without its
    // reset. A bit-band alias takes 32 bytes per byte, one word for each of 8 bits, so 64 KiB of
    // SRAM needs 2 MiB.
    ok_ = core_.ok() && core_.map_memory(FLASH_BASE, board.flash_size, flash_.data(), false) &&
          core_.map_memory(SRAM_BASE, board.sram_size, sram_.data(), true) &&
          core_.map_io(SRAM_BITBAND_BASE, board.sram_size * 32, &Chip::bitband_read,
                       &Chip::bitband_write, this) &&
          core_.map_io(PERIPH_BASE, PERIPH_SIZE, &Chip::io_read, &Chip::io_write, this) &&
          core_.map_io(PERIPH_BITBAND_BASE, PERIPH_SIZE * 32, &Chip::periph_bitband_read,
                       &Chip::periph_bitband_write, this) &&
          core_.map_io(PPB_BASE, PPB_SIZE, &Chip::ppb_read, &Chip::ppb_write, this);
    if (ok_) power_on_reset(0);
}

bool Chip::take_flash_dirty() {
    bool d = flash_dirty_;
    flash_dirty_ = false;
    return d;
}

// The end is computed in 64 bits so that an access at the top of the address space does not wrap:
// 0xFFFFFFFC + 4 is 0x100000000, not 0. An access that straddles the end of a region belongs to
// none.
Chip::Region Chip::region(uint32_t address, unsigned size) const {
    uint64_t end = uint64_t{address} + size;
    if (end <= board_.flash_size) return Region::Flash;
    if (address >= SRAM_BASE && end <= uint64_t{SRAM_BASE} + board_.sram_size) return Region::Sram;
    if (address >= SRAM_BITBAND_BASE && end <= uint64_t{SRAM_BITBAND_BASE} + board_.sram_size * 32)
        return Region::BitBand;
    if (address >= PERIPH_BASE && end <= uint64_t{PERIPH_BASE} + PERIPH_SIZE) return Region::Periph;
    if (address >= PERIPH_BITBAND_BASE && end <= uint64_t{PERIPH_BITBAND_BASE} + PERIPH_SIZE * 32)
        return Region::PeriphBitBand;
    if (address >= PPB_BASE && end <= uint64_t{PPB_BASE} + PPB_SIZE) return Region::Ppb;
    return Region::None;
}

ns_t Chip::core_time() const {
    // run_for() adds to cycles_ only after a run returns, so during a run the instructions
    // executed so far are added here. With cycles_ at 1000 and 50 executed, the time is that of
    // 1050 instructions.
    return base_ns_ +
           instruction_time(cycles_ + (core_.running() ? core_.executed() : 0), board_.core_hz);
}

uint32_t Chip::reg_block_read(uint32_t address, bool debugger, ns_t now) {
    if (address >= PPB_BASE) {
        CoreView view{halted_, lockup_, lockup_ ? 0xFFFFFFFEu : 0,
                      core_.running() ? core_.executed() : 0};
        // The PC is taken from the core only between runs; a register read made by the running
        // core sees 0 in the view.
        if (!core_.running() && !lockup_) view.pc = core_.pc();
        return regs_.read(address, view, debugger);
    }
    // Blocks are 4 KiB: 0x400FD010 selects the flash controller with offset 0x010.
    if ((address & ~0xFFFu) == FLASH_CTRL_BASE) return flash_ctrl_.read(address & 0xFFFu, now);
    if ((address & ~0xFFFu) == SYSCTL_BASE) return flash_ctrl_.sysctl_read(address & 0xFFFu);
    return 0; // other peripherals read as zero
}

void Chip::reg_block_write(uint32_t address, uint32_t value, bool debugger, ns_t now) {
    if (address >= PPB_BASE) {
        apply(regs_.write(address, value, debugger), debugger, now);
        return;
    }
    if ((address & ~0xFFFu) == FLASH_CTRL_BASE) {
        flash_ctrl_.write(address & 0xFFFu, value, now);
        uint32_t begin, end;
        // A register write can change flash contents; the core must then drop what it holds of
        // that range, and the owner learns of it through take_flash_dirty().
        if (flash_ctrl_.take_changed(&begin, &end)) {
            core_.invalidate(begin, end);
            flash_dirty_ = true;
        }
    } else if ((address & ~0xFFFu) == SYSCTL_BASE) {
        flash_ctrl_.sysctl_write(address & 0xFFFu, value);
    }
}

// `value` is the input of a write and the output of a read. False means the access was refused,
// and *value is then left untouched.
bool Chip::access(uint32_t address, unsigned size, uint32_t* value, bool write, bool debugger,
                  ns_t now) {
    switch (region(address, size)) {
    case Region::None:
        return false;
    case Region::Flash:
        // Flash changes only through the controller's registers or poke().
        if (write) return false;
        *value = 0;
        std::memcpy(value, flash_.data() + address, size);
        return true;
    case Region::Sram: {
        uint8_t* p = sram_.data() + (address - SRAM_BASE);
        if (write) {
            std::memcpy(p, value, size);
            // Code can run from SRAM, so the core is told of the changed bytes.
            core_.invalidate(address, address + size);
        } else {
            *value = 0;
            std::memcpy(value, p, size);
        }
        return true;
    }
    case Region::BitBand: {
        // Each alias word stands for one bit. Offset 0x2C is word 11: byte 1, bit 3.
        uint32_t offset = address - SRAM_BITBAND_BASE;
        uint8_t& byte = sram_[offset >> 5];
        uint8_t bit = static_cast<uint8_t>(1u << ((offset >> 2) & 7));
        if (write) {
            byte = (*value & 1u) ? (byte | bit) : (byte & ~bit);
            core_.invalidate(SRAM_BASE + (offset >> 5), SRAM_BASE + (offset >> 5) + 1);
        } else {
            *value = (byte & bit) ? 1 : 0;
        }
        return true;
    }
    case Region::PeriphBitBand: {
        // A read-modify-write of the register's word, as the bus does it.
        uint32_t offset = address - PERIPH_BITBAND_BASE;
        // The byte offset is rounded down to its register and the bit counted within the word:
        // offset 0xAC is byte 5, bit 3, thus the register at offset 4, bit 11.
        uint32_t word = PERIPH_BASE + ((offset >> 5) & ~3u);
        uint32_t bit = 1u << ((offset >> 2) & 31);
        uint32_t old = reg_block_read(word, debugger, now);
        // The register has been read by now even for a write, so any effect of reading it happens
        // too.
        if (write)
            reg_block_write(word, (*value & 1u) ? (old | bit) : (old & ~bit), debugger, now);
        else
            *value = (old & bit) ? 1 : 0;
        return true;
    }
    case Region::Periph:
    case Region::Ppb: {
        // Register blocks see whole aligned words only; narrower accesses are shifted into place.
        // A byte at offset 2 of a word uses a shift of 16.
        uint32_t word = address & ~3u;
        unsigned shift = 8 * (address & 3u);
        if (!write) {
            *value = (reg_block_read(word, debugger, now) >> shift) & lane_mask(size);
            return true;
        }
        uint32_t v = *value & lane_mask(size);
        if (size != 4) {
            // A narrow write changes only its byte lanes.
            uint32_t old = reg_block_read(word, false, now);
            // Writing the halfword 0x1234 at offset 2 over 0x00010003 gives 0x12340003.
            v = (old & ~(lane_mask(size) << shift)) | (v << shift);
        }
        reg_block_write(word, v, debugger, now);
        return true;
    }
    }
    return false;
}

bool Chip::bus_read(uint32_t address, unsigned size, uint32_t* value, ns_t now) {
    advance_to(now);
    return access(address, size, value, false, true, now);
}

bool Chip::bus_write(uint32_t address, unsigned size, uint32_t value, ns_t now) {
    // The core must run first, or instructions due before `now` would already see the new value.
    advance_to(now);
    return access(address, size, &value, true, true, now);
}

// Carries out what a debug register write asked for; the registers already hold the new value.
void Chip::apply(uint32_t actions, bool debugger, ns_t now) {
    if (actions & ACT_DHCSR) {
        uint32_t c = regs_.control();
        // Without C_DEBUGEN the halt, step and mask bits have no meaning, so they are cleared and
        // a halted core runs on.
        if ((c & C_DEBUGEN) == 0) {
            regs_.set_control(c & ~(C_HALT | C_STEP | C_MASKINTS));
            if (halted_) leave_halt(now);
        } else if (halted_) {
            if ((c & C_HALT) == 0) {
                if (c & C_STEP) {
                    // step() ends halted with C_HALT set again, so each further step needs another
                    // write that clears it.
                    step(now);
                } else {
                    leave_halt(now);
                }
            }
        } else if ((c & C_HALT) && can_halt()) {
            enter_halt(DFSR_HALTED);
        }
        // C_DEBUGEN decides whether comparators may stop the core, so they are refreshed after
        // each control write.
        sync_comparators();
    }
    if ((actions & ACT_REG_TRANSFER) && debugger) register_transfer();
    if (actions & ACT_COMPARATORS) sync_comparators();
    if (actions & (ACT_SYSRESET | ACT_CORE_RESET)) {
        // The core is inside its own store here and cannot be reset under the engine. The request
        // is kept, the run stopped, and handle() performs the reset on Stop::Request.
        if (core_.running()) {
            pending_reset_ = actions;
            core_.request_stop();
        } else {
            reset((actions & ACT_SYSRESET) != 0, now);
        }
    } else if ((actions & ACT_CLEAR_ACTIVE) && halted_) {
        core_.clear_active();
    }
}

void Chip::sync_comparators() {
    // handle() halts on a comparator match without asking can_halt(), so a core that may not halt
    // must be given no comparators at all.
    if (can_halt()) {
        core_.set_comparators(regs_.comparators());
    } else {
        core_.set_comparators({});
    }
}

void Chip::register_transfer() {
    // A running core transfers nothing, and the ready flag stays clear for a debugger polling it.
    if (!halted_) {
        regs_.set_regrdy(false);
        return;
    }
    uint32_t selector = regs_.dcrsr() & 0x7Fu;
    if (regs_.dcrsr() & REGWNR) {
        core_.write_reg(selector, regs_.dcrdr());
    } else {
        uint32_t v = 0;
        // A selector the core lacks reads as 0, and the transfer still completes as ready.
        if (!core_.read_reg(selector, &v)) v = 0;
        regs_.set_dcrdr(v);
    }
    regs_.set_regrdy(true);
}

// Uses words where aligned and bytes elsewhere: 7 bytes from 0x20000002 are two bytes, a word and
// a byte. A refused piece reads as zeros and the rest is still read. The core is not advanced.
bool Chip::peek(uint32_t address, uint8_t* data, uint32_t length) {
    bool ok = true;
    for (uint32_t i = 0; i < length;) {
        uint32_t a = address + i;
        unsigned size = ((a & 3u) == 0 && length - i >= 4) ? 4 : 1;
        uint32_t v = 0;
        if (!access(a, size, &v, false, true, core_time())) {
            ok = false;
            v = 0;
        }
        std::memcpy(data + i, &v, size);
        i += size;
    }
    return ok;
}

bool Chip::poke(uint32_t address, const uint8_t* data, uint32_t length) {
    bool ok = true;
    for (uint32_t i = 0; i < length;) {
        uint32_t a = address + i;
        unsigned size = ((a & 3u) == 0 && length - i >= 4) ? 4 : 1;
        uint32_t v = 0;
        std::memcpy(&v, data + i, size);
        // Flash is overwritten directly, so bits may go from 0 to 1 without an erase. A refused
        // piece elsewhere makes the result false but does not stop the rest.
        if (region(a, size) == Region::Flash) {
            std::memcpy(flash_.data() + a, &v, size);
            core_.invalidate(a, a + size);
            flash_dirty_ = true;
        } else if (!access(a, size, &v, true, true, core_time())) {
            ok = false;
        }
        i += size;
    }
    return ok;
}

bool Chip::read_reg(uint32_t selector, uint32_t* value) {
    return core_.read_reg(selector, value);
}

bool Chip::write_reg(uint32_t selector, uint32_t value) {
    return core_.write_reg(selector, value);
}

uint32_t Chip::pc() {
    return lockup_ ? 0xFFFFFFFEu : core_.pc();
}

uint32_t Chip::dhcsr_view() {
    CoreView view{halted_, lockup_, 0, 0};
    return regs_.read(DHCSR, view, false);
}

// The engine passes an offset from the start of the mapping, so the base is added back. The time
// is the core's own, as it is in the middle of a run.
uint64_t Chip::io_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    Chip* c = static_cast<Chip*>(user);
    uint32_t v = 0;
    c->access(PERIPH_BASE + static_cast<uint32_t>(offset), size, &v, false, false, c->core_time());
    return v;
}

void Chip::io_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    Chip* c = static_cast<Chip*>(user);
    uint32_t v = static_cast<uint32_t>(value);
    c->access(PERIPH_BASE + static_cast<uint32_t>(offset), size, &v, true, false, c->core_time());
}

uint64_t Chip::ppb_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    Chip* c = static_cast<Chip*>(user);
    uint32_t v = 0;
    c->access(PPB_BASE + static_cast<uint32_t>(offset), size, &v, false, false, c->core_time());
    return v;
}

// A reset the core writes to its own registers comes through here, and apply() defers it until the
// run has stopped.
void Chip::ppb_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    Chip* c = static_cast<Chip*>(user);
    uint32_t v = static_cast<uint32_t>(value);
    c->access(PPB_BASE + static_cast<uint32_t>(offset), size, &v, true, false, c->core_time());
}

uint64_t Chip::periph_bitband_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    Chip* c = static_cast<Chip*>(user);
    uint32_t v = 0;
    c->access(PERIPH_BITBAND_BASE + static_cast<uint32_t>(offset), size, &v, false, false,
              c->core_time());
    return v;
}

// The register is read and written back within this one call, both at the same core time.
void Chip::periph_bitband_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value,
                                void* user) {
    Chip* c = static_cast<Chip*>(user);
    uint32_t v = static_cast<uint32_t>(value);
    c->access(PERIPH_BITBAND_BASE + static_cast<uint32_t>(offset), size, &v, true, false,
              c->core_time());
}

uint64_t Chip::bitband_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    Chip* c = static_cast<Chip*>(user);
    uint32_t v = 0;
    // The time is given as 0 because the SRAM alias never looks at it.
    c->access(SRAM_BITBAND_BASE + static_cast<uint32_t>(offset), size, &v, false, false, 0);
    return v;
}

// Only bit 0 of the stored value counts: 0xFE clears the SRAM bit and 0x01 sets it.
void Chip::bitband_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    Chip* c = static_cast<Chip*>(user);
    uint32_t v = static_cast<uint32_t>(value);
    c->access(SRAM_BITBAND_BASE + static_cast<uint32_t>(offset), size, &v, true, false, 0);
}

} // namespace probesim
