#pragma once
// Calls into a loaded flash algorithm: the core's registers are set through
// the debug registers, the core runs from the call stub, and the runner polls
// until it stops on the stub's breakpoint with the function's result in r0.
//
// Every call has one time limit, measured on the wrapping millisecond tick
// counter. A function that runs past it fails, and the core is halted at once,
// so no later operation meets a core still running a flash routine.
#include <cstdint>
#include <functional>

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
// `before`, when given, queues commands that go out in the start's exchange,
// ahead of it (false: nothing is started, "USB communication failed").
// `readback`, when given, is read in the exchange that reads the result
// (at most MEM_BLOCK_MAX bytes; filled only when the exchange succeeded).
struct algo_readback {
    uint32_t address;
    uint32_t length;
    uint8_t* out;
};
int run_algo_function(uint32_t function, uint32_t stub, uint32_t arg1, uint32_t arg2,
                      uint32_t arg3, const std::function<bool()>& before = {},
                      const algo_readback* readback = nullptr);

// A routine of the flash module's own (not the algorithm's), called through
// the algorithm's stub `stub` with `arg` in r0: `before` queues what it
// needs in RAM; the routine's last store puts `done_value` into the first
// word of `results` once everything else in it is written. The results come
// with the first status read that finds the core halted and that word set:
// the first goes out with the start, behind DHCSR reads that fill the line
// for `expected_ns` (the routine's run time at one instruction a clock of
// the core's reset clock: no answer can exist sooner), the others one
// exchange at a time. 1 done, `results` filled; 0 failed with the error
// recorded as run_algo_function records it (halted without the done word:
// "execute error").
int run_routine(uint32_t function, uint32_t stub, uint32_t arg, const std::function<bool()>& before,
                const algo_readback& results, uint32_t done_value, uint64_t expected_ns);

// One call of a chain: the function and the arguments it takes in r0-r2.
struct algo_call {
    uint32_t function;
    uint32_t arg1, arg2, arg3;
};

// What a chain queues for its calls, inside the exchanges it builds (the
// runner holds the TargetGuard). Each returns false when queueing failed;
// any may be empty.
struct algo_chain_hooks {
    // What call k needs in RAM (its page), queued ahead of the words that
    // hand the call to the target.
    std::function<bool(uint32_t k)> post;
    // Call k returned 0.
    std::function<void(uint32_t k)> done;
};

// The chain runner, written to flash_module().chain_stub_address at the
// start of every chain: a loop on the target that makes the calls the host
// hands it, one after the other without halting between them, and halts
// at its breakpoint after the last call or at the first that did not return
// 0. The host hands call k over in slot k % slots of the control block
// behind the code and raises the count of posted calls; the runner raises
// the count of calls done. While the core runs, the host reads the control
// block to learn how far the chain has got.
constexpr uint32_t CHAIN_STUB_CODE = 52;
constexpr uint32_t CHAIN_STUB_BKPT = 48;
// Slots of the control block, one for each call handed over and not done.
constexpr uint32_t CHAIN_SLOTS_MAX = 8;
// Control block: posted, done, count, slots, failed result, then the slots
// of a function and its three arguments each.
constexpr uint32_t CHAIN_CONTROL_WORDS = 5 + 4 * CHAIN_SLOTS_MAX;

// Runs `count` calls in order, each of a function of the loaded algorithm
// (a download's Init, its ProgramPage calls and its UnInit in one chain). A
// call is handed to the target as soon as its
// slot is free (`slots` from 1 to CHAIN_SLOTS_MAX: with more than one, the
// next calls and their pages go over the link while call k runs), so the
// target goes from one call to the next at once. Each call has the time limit of run_algo_function from the time
// it could start; recorded errors are those of run_algo_function (a call
// that returned other than 0, or a halt anywhere but the runner's
// breakpoint: "execute error"). On a failure the core is left halted. Needs
// the chain stub's room ("No flash driver function is found " otherwise,
// nothing sent).
int run_algo_chain(uint32_t count, uint32_t slots,
                   const std::function<algo_call(uint32_t k)>& call,
                   const algo_chain_hooks& hooks);
// True when the loaded algorithm can run chains.
bool algo_chain_available();

// The typed calls of the loaded algorithm.
int algo_init(uint32_t address, uint32_t clock_hz, uint32_t function_code);
int algo_uninit(uint32_t function_code);
int algo_erase_chip();
int algo_erase_sector(uint32_t address);
// r3 carries the page buffer address.
int algo_program_page(uint32_t address, uint32_t size);
// Whether the algorithm says a block of its device is write-protected:
// 0 none, 1 one is, -1 unknown (the algorithm has no WriteProtected). -2 when
// the call failed (error recorded).
int algo_write_protected();

} // namespace probedrv
