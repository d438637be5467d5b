#pragma once
// The flash algorithm loader: selects an algorithm file, places it in the
// first RAM block of the device together with a 32-byte call stub, and keeps
// the state the algorithm runner and the erase and program operations use.
// Also the sector arithmetic on a flash device description.
//
// RAM layout from the RAM start R:
//   R            exec_stub (32 bytes; its breakpoint is at R, its entry at R + 4)
//   R + 32       "PrgCode", then "PrgData", then "PrgData_1", back to back
//   next multiple of 512 strictly above their end: the page buffer
//   then, where the RAM holds them: the chain stub, up to three more page
//   buffers
//   R + size - 4 initial stack pointer (the stack grows down)
// The loader checks that the stub, code, data, one page buffer and the stack
// fit before it writes anything; the chain stub and the further buffers are
// used only where they fit as well.
#include <cstdint>

#include "probedrv/flash/flash_device.h"
#include "probedrv/base/flash_ops.h"

namespace probedrv {

struct device_desc;
struct target_settings;
struct cmdset_desc;
struct elf_file;

constexpr uint32_t ALGO_ABSENT = 0xFFFFFFFF;

// Function kinds, in the order of the function table.
enum algo_kind : uint32_t {
    ALGO_INIT = 0,
    ALGO_UNINIT = 1,
    ALGO_ERASE_CHIP = 2,
    ALGO_ERASE_SECTOR = 3,
    ALGO_PROGRAM_PAGE = 4,
    ALGO_VERIFY = 5,
    // Our own: 0 when no block of the device is write-protected, 1 when one
    // is. Optional; without it nothing is known of protection.
    ALGO_WRITE_PROTECTED = 6,
    ALGO_EXEC = 7,
};

struct algo_function {
    uint32_t kind;
    const char* name;
    uint32_t address; // ALGO_ABSENT when the file does not define the symbol
};

constexpr uint32_t ALGO_FUNCTION_COUNT = 8;
constexpr uint32_t EXEC_STUB_SIZE = 32;
// The stub's entry point lies behind its breakpoint and filler.
constexpr uint32_t EXEC_STUB_ENTRY = 4;
extern const uint8_t exec_stub[EXEC_STUB_SIZE];

constexpr uint32_t PAGE_BUFFER_ALIGN = 512;
// Room kept for the algorithm's stack between the page buffer and the stack top.
constexpr uint32_t ALGO_STACK_RESERVE = 256;
// Room for the chain stub (flash_exec.h) behind the first page buffer.
constexpr uint32_t CHAIN_STUB_ROOM = 200;

// The flash module's one instance.
struct flash_module_state {
    const device_desc* device;
    target_settings* settings;
    char path[260];
    flash_device algo_device;
    algo_function functions[ALGO_FUNCTION_COUNT];
    uint32_t page_buffer_address;
    // 0 when the RAM block has no room for them.
    uint32_t chain_stub_address;
    // More page buffers behind the chain stub, as many as the RAM holds up
    // to three: 0 where it holds no more.
    uint32_t page_buffer_2_address;
    uint32_t more_page_buffers[2];
    // End of the RAM free for the runner's own use (below the stack reserve
    // and the check routine's code).
    uint32_t free_ram_end;
    // Where the check routine's code (target_check.h) stays from one check
    // to the next, behind every buffer: 0 when the RAM has no room for it
    // there (it then goes with each job).
    uint32_t check_code_address;
    const cmdset_desc* cmdset;
    // Of the RAM block the algorithm was loaded into; ram_size 0 until loaded.
    uint32_t ram_start;
    uint32_t ram_size;
    // The end of the stub and code; false while only the layout is known
    // (flash_load_layout) and the code may not be in RAM: no function of
    // the algorithm is called then.
    uint32_t code_end;
    bool code_in_place;
};

flash_module_state& flash_module();

// Slot 0: remembers device, settings and path, reads the description into
// algo_device and binds the probe command set ("Device not found" when none
// serves the adapter and port).
int flash_init(const device_desc* device, target_settings* settings, const char* path);
// Slot 1: writes stub, code and data to RAM, sets r9 (with "PrgData") and the
// stack pointer, computes the page buffer. The core must be halted.
int flash_load();
// flash_load's layout and function addresses without writing anything to the
// target: enough for the checks on the target (target_check.h), which bring
// their own stub. No function of the algorithm can be called until a
// flash_load. Results and errors as flash_load's.
int flash_load_layout();

// What an algorithm file asks of a target when it is loaded, read from the
// file alone: offsets from a RAM start aligned to 512.
struct algo_footprint {
    flash_device description;
    uint32_t code_size;
    uint32_t data_size; // initialised data ("PrgData" and "PrgData_1") from the file
    uint32_t zero_size; // zero-initialised "PrgData"
    uint32_t page_buffer;
    // Through the page buffer, the stack reserve and the stack top word.
    uint32_t ram_needed;
    // Symbol values of Init, UnInit, EraseChip, EraseSector, ProgramPage,
    // Verify and WriteProtected, indexed by algo_kind; ALGO_ABSENT for a
    // missing one.
    uint32_t symbols[ALGO_WRITE_PROTECTED + 1];
};

// Null when the file is a loadable algorithm; otherwise why it is not, as a
// sentence fragment ("no \"PrgCode\" section"). Records nothing.
const char* algo_read_footprint(const char* path, algo_footprint& out);
// The same over a file already open.
const char* algo_read_footprint(elf_file& elf, algo_footprint& out);

// Address of a function of the table, ALGO_ABSENT when it is missing.
uint32_t algo_address(uint32_t kind);
// Initial stack pointer of the loaded algorithm.
uint32_t algo_stack_top();

// Sector arithmetic. Runs of size 0 are ignored; sectors begin at the first
// run's offset and end at the device size, so every walk is bounded by the
// number of runs.
uint32_t sector_count(const flash_device& device);
// Absolute start of sector `index`; at or beyond the last sector, the first
// sector boundary at or beyond the device end.
uint32_t sector_start(const flash_device& device, uint32_t index);
// Size of sector `index`; beyond the device, the last run's size (0 when the
// description has no run).
uint32_t sector_size(const flash_device& device, uint32_t index);

} // namespace probedrv
