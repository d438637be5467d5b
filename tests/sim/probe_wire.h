#pragma once
// Test-side encoder of the probe command protocol (little-endian fields,
// opcode first, no framing) and a link that carries batches of commands
// through the simulator's adapter entry points.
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

// Debug register addresses and values the tests use.
inline constexpr uint32_t DHCSR = 0xE000EDF0;
inline constexpr uint32_t DCRSR = 0xE000EDF4;
inline constexpr uint32_t DCRDR = 0xE000EDF8;
inline constexpr uint32_t DEMCR = 0xE000EDFC;
inline constexpr uint32_t AIRCR = 0xE000ED0C;
inline constexpr uint32_t DFSR = 0xE000ED30;
inline constexpr uint32_t CFSR = 0xE000ED28;
inline constexpr uint32_t HFSR = 0xE000ED2C;
inline constexpr uint32_t FP_CTRL = 0xE0002000;
inline constexpr uint32_t FP_COMP0 = 0xE0002008;
inline constexpr uint32_t DWT_COMP0 = 0xE0001020;
inline constexpr uint32_t DWT_MASK0 = 0xE0001024;
inline constexpr uint32_t DWT_FUNCTION0 = 0xE0001028;
inline constexpr uint32_t DHCSR_HALT = 0xA05F0003;
inline constexpr uint32_t DHCSR_STEP = 0xA05F0005;
inline constexpr uint32_t DHCSR_RUN = 0xA05F0001;
inline constexpr uint32_t DEMCR_CATCH = 0x01000401;
inline constexpr uint32_t DEMCR_TRCENA = 0x01000000;
inline constexpr uint32_t AIRCR_SYSRESETREQ = 0x05FA0006;
inline constexpr uint32_t AIRCR_VECTRESET = 0x05FA0003;
inline constexpr uint32_t S_HALT = 1u << 17;
inline constexpr uint32_t S_REGRDY = 1u << 16;
inline constexpr uint32_t S_RESET_ST = 1u << 25;
inline constexpr uint32_t FLASH_CTRL = 0x400FD000;
inline constexpr uint32_t SRAM = 0x20000000;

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
