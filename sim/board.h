#pragma once
// The chips the bench can emulate, from the vendors' datasheets.
#include "sim/time_model.h"

#include <cstdint>
#include <string_view>

namespace probesim {

struct Board {
    const char* name;
    bool cortex_m4;      // Cortex-M4F core (else Cortex-M3)
    uint32_t idcode;     // SW-DP identification register
    uint32_t cpuid;      // SCB CPUID
    uint32_t flash_size; // bytes, at address 0
    uint32_t sram_size;  // bytes, at 0x20000000
    uint32_t core_hz;    // core clock after reset
    uint32_t did0;       // System Control DID0
    uint32_t did1;       // System Control DID1
    bool write_buffer;   // flash controller has FMC2 and the 32-word buffer
    bool invalid_data;   // a program needing a 0 to 1 change sets FCRIS INVDRIS and PROGRIS
    bool bootcfg_key;    // BOOTCFG's KEY bit chooses the FMC/FMC2 write key
    uint32_t erase_size; // bytes one FMC ERASE clears (aligned)
    ns_t erase_ns;       // time of one FMC ERASE
    ns_t mass_erase_ns;  // time of one FMC MERASE
    // Programming: the flash writes `program_words` aligned words at a time,
    // each such write taking `program_ns` (an FMC WRITE of one word too).
    uint32_t program_words;
    ns_t program_ns;
};

inline constexpr const char* DEFAULT_BOARD = "lm3s6965";

// The board of that name (case-insensitive), or null.
const Board* find_board(std::string_view name);
const Board& default_board();
// Number of boards and the i-th, for listing.
unsigned board_count();
const Board& board_at(unsigned i);

inline constexpr uint32_t FLASH_BASE = 0x00000000;
inline constexpr uint32_t SRAM_BASE = 0x20000000;
inline constexpr uint32_t SRAM_BITBAND_BASE = 0x22000000;
inline constexpr uint32_t PERIPH_BASE = 0x40000000;
inline constexpr uint32_t PERIPH_SIZE = 0x00100000;
// Each bit of the peripherals is a word here (Armv7-M bit-banding).
inline constexpr uint32_t PERIPH_BITBAND_BASE = 0x42000000;
inline constexpr uint32_t FLASH_CTRL_BASE = 0x400FD000;
inline constexpr uint32_t SYSCTL_BASE = 0x400FE000;
inline constexpr uint32_t PPB_BASE = 0xE0000000;
inline constexpr uint32_t PPB_SIZE = 0x00100000;

} // namespace probesim
