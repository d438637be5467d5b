#pragma once
// Test-side encoder of the probe command protocol (sim/probe_commands.h) and
// a link that carries batches of commands through the simulator's adapter
// entry points.
#include "sim/board.h"
#include "sim/dap.h"
#include "sim/debug_regs.h"
#include "sim/probe_commands.h"
#include "sim/probesim_api.h"
#include "usblink/adapter_entry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

// Commands queued for one exchange, with the answer bytes they announce.
struct Batch {
    std::vector<uint8_t> bytes;
    uint32_t answer = 0;

    Batch& set_clock(uint32_t hz);
    Batch& read_idcode();
    Batch& dp_write(uint8_t reg, uint32_t value, uint32_t status = 0);
    Batch& ap_write(uint8_t reg, uint32_t value, uint32_t status = 0);
    Batch& dp_read(uint8_t reg, uint32_t status = 0);
    Batch& ap_read(uint8_t reg, uint32_t status = 0);
    Batch& write_u8(uint32_t addr, uint8_t value, uint32_t status = 0);
    Batch& write_u16(uint32_t addr, uint16_t value, uint32_t status = 0);
    Batch& write_u32(uint32_t addr, uint32_t value, uint32_t status = 0);
    Batch& read_u8(uint32_t addr, uint32_t status = 0);
    Batch& read_u16(uint32_t addr, uint32_t status = 0);
    Batch& read_u32(uint32_t addr, uint32_t status = 0);
    Batch& write_block(uint32_t addr, const std::vector<uint8_t>& data, uint32_t status = 0,
                       bool alt = false);
    Batch& read_block(uint32_t addr, uint16_t length, uint32_t status = 0, bool alt = false);
    Batch& target_reset();
    Batch& raw(std::vector<uint8_t> data, uint32_t answer_bytes = 0);
};

uint32_t le32(const std::vector<uint8_t>& bytes, size_t offset);

// The sim's registers and bits the tests use, and the words they write.
using probesim::AIRCR;
using probesim::CFSR;
using probesim::DCRDR;
using probesim::DCRSR;
using probesim::DEMCR;
using probesim::DFSR;
using probesim::DHCSR;
using probesim::DWT_COMP0;
using probesim::DWT_FUNCTION0;
using probesim::DWT_MASK0;
using probesim::FP_COMP0;
using probesim::FP_CTRL;
using probesim::HFSR;
using probesim::S_HALT;
using probesim::S_REGRDY;
using probesim::S_RESET_ST;
using probesim::SRAM_BASE;
using probesim::TRCENA;
inline constexpr uint32_t DHCSR_HALT = probesim::DBGKEY | probesim::C_HALT | probesim::C_DEBUGEN;
inline constexpr uint32_t DHCSR_STEP = probesim::DBGKEY | probesim::C_STEP | probesim::C_DEBUGEN;
inline constexpr uint32_t DHCSR_RUN = probesim::DBGKEY | probesim::C_DEBUGEN;
inline constexpr uint32_t DEMCR_CATCH = TRCENA | probesim::VC_HARDERR | probesim::VC_CORERESET;
inline constexpr uint32_t AIRCR_SYSRESETREQ =
    probesim::VECTKEY | probesim::SYSRESETREQ | probesim::VECTCLRACTIVE;
inline constexpr uint32_t AIRCR_VECTRESET =
    probesim::VECTKEY | probesim::VECTCLRACTIVE | probesim::VECTRESET;
// CTRL/STAT: both power-up requests.
inline constexpr uint32_t POWER_UP = probesim::CSYSPWRUPREQ | probesim::CDBGPWRUPREQ;

// The adapter link to the simulator, opened as the driver opens it.
class Link {
  public:
    Link() = default;
    ~Link() { close(); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool open();
    void close();
    adapter_handle_t handle() const { return handle_; }
    // Writes the batch in one bulk write and reads its announced answer.
    bool exchange(const Batch& batch, std::vector<uint8_t>* answer = nullptr);
    bool send(const std::vector<uint8_t>& bytes);
    bool receive(uint32_t count, std::vector<uint8_t>* answer);

    // Single-command conveniences (the test fails on a link failure).
    uint32_t read32(uint32_t addr);
    void write32(uint32_t addr, uint32_t value);
    std::vector<uint8_t> read_block(uint32_t addr, uint16_t length);
    void write_block(uint32_t addr, const std::vector<uint8_t>& data);
    // Powers the debug domain up, as a debugger does before memory access.
    void power_up();
    // Core registers through DCRSR/DCRDR (the core must be halted).
    uint32_t read_reg(uint32_t selector);
    void write_reg(uint32_t selector, uint32_t value);
    bool halted() { return (read32(DHCSR) & S_HALT) != 0; }
    // Polls DHCSR until the core halts; false after `polls` polls.
    bool wait_halt(unsigned polls);

  private:
    adapter_handle_t handle_ = 0;
};

// Resets the bench to `board` with no faults and no flash file, and loads a
// target program's raw binary into flash.
void fresh_bench(const char* board = "lm3s6965");
bool load_program(const char* bin_path);
probesim_counters counters();

} // namespace simtest
