#pragma once
// The probe command set: builders that encode one probe command each, append
// it to the command queue and return the number of answer bytes the probe
// will send for it.
#include <cstdint>

namespace probedrv {

struct debug_desc;

// Operations in their fixed slot order.
struct cmdset_desc {
    const char* name;
    int32_t (*prepare)(const debug_desc* debug);
    uint32_t (*set_clock)(uint32_t clock_hz);
    uint32_t (*release)();
    uint32_t (*read_idcode)();
    uint32_t (*dp_write)(uint32_t reg, uint32_t value, uint32_t status);
    uint32_t (*ap_write)(uint32_t reg, uint32_t value, uint32_t status);
    uint32_t (*dp_read)(uint32_t reg, uint32_t status);
    uint32_t (*ap_read)(uint32_t reg, uint32_t status);
    uint32_t (*write_u8)(uint32_t addr, uint8_t value, uint32_t status);
    uint32_t (*write_u16)(uint32_t addr, uint16_t value, uint32_t status);
    uint32_t (*write_u32)(uint32_t addr, uint32_t value, uint32_t status);
    uint32_t (*read_u8)(uint32_t addr, uint32_t status);
    uint32_t (*read_u16)(uint32_t addr, uint32_t status);
    uint32_t (*read_u32)(uint32_t addr, uint32_t status);
    // A block longer than CMD_BLOCK_MAX cannot be encoded: nothing is queued
    // and the queue is marked broken, so the exchange's flush fails.
    uint32_t (*write_block_alt)(uint32_t addr, const void* data, uint32_t length, uint32_t status);
    uint32_t (*read_block_alt)(uint32_t addr, uint32_t length, uint32_t status);
    uint32_t (*write_block)(uint32_t addr, const void* data, uint32_t length, uint32_t status);
    uint32_t (*read_block)(uint32_t addr, uint32_t length, uint32_t status);
};

// "stellaris cortex m cmd", the command set of the Stellaris ICDI probe.
extern const cmdset_desc STELLARIS_CMDSET;

// Sent outside the table through queue_bytes; the probe answers nothing.
constexpr uint8_t CMD_TARGET_RESET = 0x44;

// Largest data length of one block command (its length field is 16 bits).
constexpr uint32_t CMD_BLOCK_MAX = 0xFFFF;


struct cmdset_binding {
    const char* adapter_name; // null ends the table
    uint32_t port;
    const cmdset_desc* cmdset;
};

// The command set that serves an adapter (exact name) on a port; null for a
// null name or none.
const cmdset_desc* find_cmdset(const char* adapter_name, uint32_t port);

} // namespace probedrv
