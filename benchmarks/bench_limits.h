#pragma once
// The limits the benchmark's ratios divide by, from the bench's time model
// and each chip's flash figures (sim/board.h).
#include <cstdint>

#include "sim/board.h"

// Seconds the SWD line needs to carry `bytes` as 32-bit transfers.
double line_seconds(uint32_t bytes, uint32_t clock_hz);
// Seconds the chip's flash needs to program `bytes` at its fastest (its
// write buffer where it has one).
double flash_seconds(const probesim::Board& board, uint32_t bytes);
// max(line, flash): the limit of programming `bytes` without erasing.
double program_limit_s(const probesim::Board& board, uint32_t bytes, uint32_t clock_hz);
// The cheapest erase the chip allows for [start, start + bytes) with the
// rest of the flash kept: its erase sectors one by one, or one mass erase
// when the range is the whole flash and that is quicker.
double cheapest_erase_s(const probesim::Board& board, uint32_t start, uint32_t bytes);

// A single step's limit: max(two USB frames, the SWD time of `transfers`).
double step_limit_ms(double transfers, uint32_t clock_hz);
// The driver's step rows note their limit for the command rows beside them.
void note_step_limit(const char* board, uint32_t clock_hz, double ms);
// 0 when none was noted.
double step_limit_ms(const char* board, uint32_t clock_hz);
