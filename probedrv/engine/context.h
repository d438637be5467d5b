#pragma once
// The target context: the user's settings, the loaded device, the operation
// tables bound for it and the state of the connected core. One instance of
// each, module-wide, all zero when the driver loads. Building it (settings,
// device, adapter, algorithm list, option string, registry) is context/.
#include "platform/lock.h"
#include "probedrv/base/core_ops.h"

#include <cstddef>
#include <cstdint>

namespace probedrv {

struct device_desc;
struct flash_ops;
struct regview_ops;
struct cmdset_desc;

constexpr size_t NAME_TEXT_SIZE = 256; // device and adapter names
constexpr size_t PATH_TEXT_SIZE = 260; // file and directory paths
constexpr size_t MAX_FLASH_ALGOS = 10;

// Debug ports.
constexpr uint32_t PORT_SWD = 0;
constexpr uint32_t PORT_JTAG = 1;
constexpr uint32_t PORT_UNSET = 2;

constexpr const char* DEFAULT_ADAPTER_NAME = "Stellaris-ICDI-QX";

struct target_settings {
    char device_name[NAME_TEXT_SIZE];
    char adapter_name[NAME_TEXT_SIZE];
    uint32_t clock_hz;
    uint32_t debug_port; // PORT_SWD, PORT_JTAG, PORT_UNSET
    uint32_t reset_type; // RESET_HARDWARE, RESET_VECTOR, RESET_SYSTEM (3: stored, no reset)
    uint32_t cache_code; // 0 keeps read-only code blocks cached across halts
};

struct download_settings {
    // The list ends at the first empty entry.
    char algo_path[MAX_FLASH_ALGOS][PATH_TEXT_SIZE];
    uint32_t erase_mode;
    uint32_t run_on_exit;
};

// Core state words: arbitrary tags; any other value means "not bound".
constexpr uint32_t CORE_IDLE = 0x54652514;    // bound, not connected
constexpr uint32_t CORE_HALTED = 0x54641275;  // connected, halted
constexpr uint32_t CORE_RUNNING = 0x35241846; // connected, running

// Halt reasons.
constexpr uint32_t HALT_NONE = 0;
constexpr uint32_t HALT_STEP = 1;
constexpr uint32_t HALT_RUN = 2;
constexpr uint32_t HALT_REQUEST = 3;
constexpr uint32_t HALT_RESET = 4;

struct core_state_record {
    uint32_t regs[CORE_REG_COUNT];
    uint32_t halt_reason;
    uint32_t state; // CORE_IDLE, CORE_HALTED, CORE_RUNNING; 0 before core_init
    target_settings* settings;
    const device_desc* device;
    const cmdset_desc* cmdset;
    uint32_t halt_requested;
};

target_settings& current_settings();
download_settings& current_download();
core_state_record& core_state();

const device_desc* current_device();
const core_ops* current_core();
const flash_ops* current_flash();
const regview_ops* current_regview();
// The connect step binds the register view; tests bind fakes through these.
void set_current_regview(const regview_ops* view);
void set_current_core(const core_ops* ops);
void set_current_flash(const flash_ops* ops);
// Does not take ownership; unload_device only forgets such a description.
void set_current_device(const device_desc* device);

// Serialises the operations that change the run state of the core.
plat::CriticalSection& target_lock();

// Attributes of the first block holding `address`: flash, then RAM, then the
// extra blocks (which add MEM_EXTRA); 0 outside every block or without device.
uint32_t mem_attributes(uint32_t address);

// Back to the state at load, freeing a loaded description (tests).
void reset_context();

} // namespace probedrv
