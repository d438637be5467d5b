#pragma once
// A device as the toolkit's XML files describe it. Texts point into the two
// XML documents (device file and debug setting file) and live exactly as long
// as the description; loader paths are copies.
#include <cstddef>
#include <cstdint>

namespace probedrv {

// Memory block attribute bits.
constexpr uint32_t MEM_EXEC = 1;
constexpr uint32_t MEM_READ = 2;
constexpr uint32_t MEM_WRITE = 4;
// Added by mem_attributes for an address in an extra block of the memory map:
// such memory is accessed directly, never cached, never given a breakpoint.
constexpr uint32_t MEM_EXTRA = 8;

// Reset kinds (debug_desc.default_reset_type, target_settings.reset_type).
constexpr uint32_t RESET_HARDWARE = 0;
constexpr uint32_t RESET_VECTOR = 1;
constexpr uint32_t RESET_SYSTEM = 2;

// Longest loader path, without terminator.
constexpr size_t LOADER_PATH_MAX = 259;
// Most expected ID codes of one TAP or of the SWD part.
constexpr size_t EXPECTED_ID_MAX = 255;

struct memory_block {
    const char* name; // null when the block has none
    uint32_t start;
    uint32_t size;
    uint32_t attributes; // MEM_EXEC | MEM_READ | MEM_WRITE
};

struct tap_desc {
    const char* name;
    uint32_t index; // position in the chain from 0, in document order
    uint32_t ir_length;
    uint32_t ir_idcode;
    const uint32_t* expected_ids;
    uint8_t expected_id_count;
    const tap_desc* next; // null for the last TAP
};

struct jtag_desc {
    uint32_t support;
    const tap_desc* taps;
    uint32_t tap_count;
    uint32_t selected_tap; // index of the selected TAP; 0 when none is marked
};

struct swd_desc {
    uint32_t support;
    const uint32_t* expected_ids;
    uint8_t expected_id_count;
};

struct debug_desc {
    const char* arch_name; // e.g. "Cortex-M3"
    const jtag_desc* jtag; // never null once read
    const swd_desc* swd;   // never null once read
    uint32_t default_reset_type;
    uint32_t hw_reset_supported;
    uint32_t sys_reset_supported;
    uint32_t vect_reset_supported;
    uint32_t reset_clock_hz; // core clock after reset
};

struct device_desc {
    const char* name;
    const char* vendor;
    const char* family;
    const debug_desc* debug;
    uint32_t flash_block_count;
    const memory_block* flash_blocks;
    uint32_t ram_block_count;
    const memory_block* ram_blocks; // the first one takes the flash algorithms
    uint32_t extra_block_count;
    const memory_block* extra_blocks;
    uint32_t loader_count;
    const char* const* loader_paths; // default flash algorithm files, in order
};

} // namespace probedrv
