#include "sim/board.h"

#include <cctype>

namespace probesim {
namespace {

// DID1 fields: VER 31:28, FAM 27:24, PARTNO 23:16, PINCOUNT 15:13, TEMP 7:5,
// PKG 4:3, ROHS 2, QUAL 1:0. All three parts: industrial range, LQFP, RoHS,
// fully qualified.
constexpr uint32_t did1(uint32_t partno, uint32_t pincount) {
    return (1u << 28) | (partno << 16) | (pincount << 13) | (1u << 5) | (1u << 3) | (1u << 2) | 2u;
}

// DID0 fields: VER 30:28, CLASS 23:16, MAJOR 15:8, MINOR 7:0.
constexpr uint32_t did0(uint32_t cls, uint32_t major, uint32_t minor) {
    return (1u << 28) | (cls << 16) | (major << 8) | minor;
}

// Core clocks are the reset clocks: the LM3S parts run from the main
// oscillator (6 MHz and 8 MHz crystals of the evaluation boards), the Tiva
// parts from their 16 MHz precision internal oscillator. The TM4C129 erases
// 16 KB sectors (two 8 KB halves in its interleaved bank pair), the others
// 1 KB pages. The LM3S parts program a word per program time, the Tiva parts
// a double word (T_PROG64); sim/README.md gives the datasheet figures.
constexpr Board BOARDS[] = {
    {"lm3s811", false, 0x1BA01477, 0x411FC231, 64 * 1024, 8 * 1024, 6000000, did0(0x00, 2, 2),
     did1(0x32, 1), false, false, false, 1024, FLASH_PAGE_ERASE_NS, FLASH_MASS_ERASE_NS, 1,
     FLASH_WORD_PROGRAM_NS},
    {"lm3s6965", false, 0x1BA01477, 0x412FC230, 256 * 1024, 64 * 1024, 8000000, did0(0x01, 1, 1),
     did1(0x73, 2), false, false, false, 1024, FLASH_PAGE_ERASE_NS, FLASH_MASS_ERASE_NS, 1,
     FLASH_WORD_PROGRAM_NS},
    {"tm4c123gh6pm", true, 0x2BA01477, 0x410FC241, 256 * 1024, 32 * 1024, 16000000,
     did0(0x05, 1, 1), did1(0xA1, 3), true, true, true, 1024, FLASH_PAGE_ERASE_NS,
     FLASH_MASS_ERASE_NS, 2, FLASH_WORD_PROGRAM_NS},
    // Class 0x0A (TM4C129), revision A2; part 0x1F, 128 pins.
    {"tm4c1294ncpdt", true, 0x2BA01477, 0x410FC241, 1024 * 1024, 256 * 1024, 16000000,
     did0(0x0A, 0, 2), did1(0x1F, 6), true, true, true, 16 * 1024, FLASH_SECTOR_ERASE_NS,
     FLASH_MASS_ERASE_NS, 2, FLASH_WORD_PROGRAM_NS},
};

bool same_name(std::string_view a, const char* b) {
    std::string_view bv(b);
    if (a.size() != bv.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != bv[i]) return false;
    }
    return true;
}

} // namespace

const Board* find_board(std::string_view name) {
    for (const Board& b : BOARDS) {
        if (same_name(name, b.name)) return &b;
    }
    return nullptr;
}

const Board& default_board() {
    return *find_board(DEFAULT_BOARD);
}

unsigned board_count() {
    return sizeof BOARDS / sizeof BOARDS[0];
}

const Board& board_at(unsigned i) {
    return BOARDS[i];
}

} // namespace probesim
