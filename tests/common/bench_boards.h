#pragma once
// The bench's boards and the toolkit's devices that describe their chips.
#include <cstdint>
#include <stdexcept>
#include <string_view>

struct bench_board {
    const char* board;   // probesim board name
    const char* device;  // toolkit device name
    uint32_t flash_size; // bytes at 0
    uint32_t ram_size;   // bytes at 0x20000000
};

inline constexpr bench_board BENCH_BOARDS[] = {
    {"lm3s811", "LM3S811", 0x10000, 0x2000},
    {"lm3s6965", "LM3S6965", 0x40000, 0x10000},
    {"tm4c123gh6pm", "TM4C123GH6PM", 0x40000, 0x8000},
    {"tm4c1294ncpdt", "TM4C1294NCPDT", 0x100000, 0x40000},
};

constexpr const bench_board& bench_board_named(std::string_view board) {
    for (const bench_board& b : BENCH_BOARDS)
        if (board == b.board) return b;
    throw std::invalid_argument("no bench board of that name");
}
