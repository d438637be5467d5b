#pragma once
// The emulated Cortex-M core: a Unicorn engine in M-profile mode that runs a
// bounded number of instructions at a time and reports why it stopped. It
// knows nothing of time or of the debug registers; the chip drives it.
#include "sim/debug_regs.h"

#include <unicorn/unicorn.h>

#include <cstdint>
#include <vector>

namespace probesim {

enum class Stop {
    None,       // ran until Unicorn returned by itself (WFI, WFE)
    Budget,     // the instruction budget is used up
    Breakpoint, // an instruction comparator matched before the instruction
    Watchpoint, // a data comparator matched on the previous instruction
    Interrupt,  // a CPU exception: BKPT, SVC, exception return, ...
    Fault,      // Unicorn refused an instruction or an access
    Request,    // the chip asked to stop (a reset written by the core)
};

struct RunResult {
    uint64_t executed = 0;
    Stop stop = Stop::None;
    uint32_t intno = 0;         // Interrupt: Unicorn's exception number
    uc_err error = UC_ERR_OK;   // Fault: what Unicorn reported
    uint32_t fault_address = 0; // Fault: the data address of a bad access
    unsigned dwt_index = 0;     // Watchpoint: the matching DWT comparator
};

// Unicorn's exception numbers for Arm.
inline constexpr uint32_t EXCP_SWI = 2;
inline constexpr uint32_t EXCP_BKPT = 7;
inline constexpr uint32_t EXCP_EXCEPTION_EXIT = 8;

class Core {
  public:
    explicit Core(bool cortex_m4);
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    bool ok() const { return uc_ != nullptr; }
    bool map_memory(uint32_t base, uint32_t size, uint8_t* data, bool writable);
    bool map_io(uint32_t base, uint32_t size, uc_cb_mmio_read_t read, uc_cb_mmio_write_t write,
                void* user);

    RunResult run(uint64_t budget);
    // Instructions executed so far by the run in progress.
    uint64_t executed() const { return executed_; }
    bool running() const { return in_run_; }
    // Asks a run in progress to stop before its next instruction.
    void request_stop();

    void set_comparators(std::vector<Comparator> comparators);
    // Code in [begin, end) changed behind the core's back.
    void invalidate(uint32_t begin, uint32_t end);

    // Registers by DCRSR selector; false for a selector the core lacks.
    bool read_reg(uint32_t selector, uint32_t* value);
    bool write_reg(uint32_t selector, uint32_t value);
    uint32_t pc();
    void set_pc(uint32_t pc);
    uint32_t ipsr();

    // Architectural reset of the core's registers.
    void reset(uint32_t sp, uint32_t pc);
    // Exception entry: stacks the basic frame and branches to the handler
    // found in the vector table at `vtor`. False when stacking or the vector
    // read fails (the core then locks up).
    bool enter_exception(uint32_t number, uint32_t return_address, uint32_t vtor, bool stkalign);
    // Exception return with the EXC_RETURN value; false on a bad frame.
    bool exception_return(uint32_t exc_return);
    // Clears the active exception state (back to Thread mode).
    void clear_active();

    bool read_memory(uint32_t address, void* data, uint32_t length);
    bool write_memory(uint32_t address, const void* data, uint32_t length);

  private:
    static void on_code(uc_engine* uc, uint64_t address, uint32_t size, void* user);
    static void on_data(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                        void* user);
    static void on_intr(uc_engine* uc, uint32_t intno, void* user);
    static bool on_invalid(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                           int64_t value, void* user);
    void update_data_hook();
    uint32_t reg(int id);
    void set_reg(int id, uint32_t value);

    uc_engine* uc_ = nullptr;
    bool cortex_m4_;
    uc_hook code_hook_ = 0, intr_hook_ = 0, invalid_hook_ = 0, data_hook_ = 0;
    bool data_hooked_ = false;
    std::vector<Comparator> instr_cmp_, data_cmp_;
    std::vector<std::pair<uint32_t, uint32_t>> stale_;
    std::vector<std::pair<uint32_t, uint32_t>> memories_; // (base, size)
    bool in_run_ = false;
    uint64_t budget_ = 0, executed_ = 0;
    Stop stop_ = Stop::None;
    uint32_t intno_ = 0, fault_address_ = 0;
    unsigned dwt_index_ = 0;
};

} // namespace probesim
