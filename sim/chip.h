#pragma once
// The emulated microcontroller: flash, SRAM with its bit-band alias, the
// flash controller and System Control, the debug registers and the core.
// Every debugger access first lets the core catch up with modelled time, so a
// running core advances exactly by the time that passes between accesses.
#include "sim/board.h"
#include "sim/core.h"
#include "sim/debug_regs.h"
#include "sim/flash_controller.h"
#include "sim/time_model.h"

#include <cstdint>
#include <vector>

namespace probesim {

class Chip {
  public:
    Chip(const Board& board, std::vector<uint8_t> flash);
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    bool ok() const { return ok_; }
    const Board& board() const { return board_; }
    const std::vector<uint8_t>& flash() const { return flash_; }
    // True once since the last call when flash contents changed.
    bool take_flash_dirty();

    // A debugger access through the debug port at modelled time `now`:
    // `size` 1, 2 or 4 bytes at an address aligned to it. False when the
    // bus refuses it (no memory there, or a write to flash).
    bool bus_read(uint32_t address, unsigned size, uint32_t* value, ns_t now);
    bool bus_write(uint32_t address, unsigned size, uint32_t value, ns_t now);

    // Lets the core run until modelled time `now`.
    void advance_to(ns_t now);
    // Power-on reset (debug registers too) and the resets a debugger asks for.
    void power_on_reset(ns_t now);
    void reset(bool system, ns_t now);
    void set_no_halt_after_reset(bool on) { no_halt_fault_ = on; }

    // Direct access for tests: memory without the debug port's rules (poke
    // writes flash), registers by DCRSR selector, run control.
    bool peek(uint32_t address, uint8_t* data, uint32_t length);
    bool poke(uint32_t address, const uint8_t* data, uint32_t length);
    bool read_reg(uint32_t selector, uint32_t* value);
    bool write_reg(uint32_t selector, uint32_t value);
    void debug_halt(ns_t now);
    void debug_resume(ns_t now);

    bool halted() const { return halted_; }
    bool lockup() const { return lockup_; }
    uint32_t pc();
    uint32_t dfsr() const { return regs_.dfsr(); }
    uint32_t dhcsr_view();
    uint64_t instructions() const { return instructions_; }
    void reset_instructions() { instructions_ = 0; }
    uint32_t flash_erases(uint32_t address) const { return flash_ctrl_.erase_count(address); }
    void reset_flash_erases() { flash_ctrl_.reset_erase_counts(); }

  private:
    enum class Region { None, Flash, Sram, BitBand, Periph, PeriphBitBand, Ppb };
    Region region(uint32_t address, unsigned size) const;
    bool access(uint32_t address, unsigned size, uint32_t* value, bool write, bool debugger,
                ns_t now);
    uint32_t reg_block_read(uint32_t address, bool debugger, ns_t now);
    void reg_block_write(uint32_t address, uint32_t value, bool debugger, ns_t now);
    void apply(uint32_t actions, bool debugger, ns_t now);
    void sync_comparators();
    void register_transfer();
    ns_t core_time() const;
    void rebase(ns_t now);

    bool can_halt() const;
    void enter_halt(uint32_t dfsr_bits);
    void leave_halt(ns_t now);
    void step(ns_t now);
    uint64_t run_for(uint64_t budget);
    void handle(const RunResult& r);
    // A fault of the CFSR bits `cfsr` (0: HardFault with `hfsr` itself) at the
    // instruction `return_address`; `address` is the faulting data address.
    void take_fault(uint32_t cfsr, uint32_t hfsr, uint32_t return_address, uint32_t address);
    void enter_lockup();

    static uint64_t io_read(uc_engine* uc, uint64_t offset, unsigned size, void* user);
    static void io_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user);
    static uint64_t ppb_read(uc_engine* uc, uint64_t offset, unsigned size, void* user);
    static void ppb_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value,
                          void* user);
    static uint64_t periph_bitband_read(uc_engine* uc, uint64_t offset, unsigned size,
                                        void* user);
    static void periph_bitband_write(uc_engine* uc, uint64_t offset, unsigned size,
                                     uint64_t value, void* user);
    static uint64_t bitband_read(uc_engine* uc, uint64_t offset, unsigned size, void* user);
    static void bitband_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value,
                              void* user);

    const Board& board_;
    std::vector<uint8_t> flash_, sram_;
    FlashCtrl flash_ctrl_;
    DebugRegs regs_;
    Core core_;
    bool ok_ = false;
    bool halted_ = false, lockup_ = false;
    bool no_halt_fault_ = false, no_halt_active_ = false;
    bool flash_dirty_ = false;
    // Core time: base_ns_ plus the time of cycles_ instructions at the core
    // clock (kept apart so that rounding does not accumulate).
    ns_t base_ns_ = 0;
    uint64_t cycles_ = 0;
    uint64_t instructions_ = 0;
    // A reset the core itself asked for (AIRCR), carried out after its run.
    uint32_t pending_reset_ = 0;
};

} // namespace probesim
