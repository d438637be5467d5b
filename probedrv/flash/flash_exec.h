#pragma once
// Calls into a loaded flash algorithm: the core's registers are set through
// the debug registers, the core runs from the call stub, and the runner polls
// until it stops on the stub's breakpoint with the function's result in r0.
//
// Every call has one time limit, measured on the wrapping millisecond tick
// counter. A function that runs past it fails, and the core is halted at once,
// so no later operation meets a core still running a flash routine.
#include <cstdint>

namespace probedrv {

constexpr uint32_t ALGO_TIMEOUT_MS = 5000;

// Function codes for Init and UnInit.
constexpr uint32_t ALGO_FNC_ERASE = 1;
constexpr uint32_t ALGO_FNC_PROGRAM = 2;
constexpr uint32_t ALGO_FNC_VERIFY = 3;

// Calls the function at `function` through the stub entry `stub` with the
// arguments in r1-r3 (the stub passes them on in r0-r2). 1 when the function
// returned 0 on the stub's breakpoint. On failure records "No flash driver
// function is found " (absent function or stub, nothing sent), "USB
// communication failed", "Flash driver function execute timeout" or "Flash
// driver function execute error" (a result other than 0, or a halt anywhere
// but the stub's breakpoint).
int run_algo_function(uint32_t function, uint32_t stub, uint32_t arg1, uint32_t arg2,
                      uint32_t arg3);

// The typed calls of the loaded algorithm.
int algo_init(uint32_t address, uint32_t clock_hz, uint32_t function_code);
int algo_uninit(uint32_t function_code);
int algo_erase_chip();
int algo_erase_sector(uint32_t address);
// r3 carries the page buffer address.
int algo_program_page(uint32_t address, uint32_t size);

} // namespace probedrv
