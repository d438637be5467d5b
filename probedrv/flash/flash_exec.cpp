#include "probedrv/flash/flash_exec.h"

#include "platform/clock.h"
#include "probedrv/engine/armv7m_regs.h"
#include "probedrv/engine/cmdset.h"
#include "probedrv/engine/context.h"
#include "probedrv/engine/core_link.h"
#include "probedrv/base/errors.h"
#include "probedrv/engine/transport.h"
#include "probedrv/engine/mem_raw.h"
#include "probedrv/flash/flash_loader.h"

namespace probedrv {

namespace {

constexpr uint32_t ARG_REGS[] = {1, 2, 3};
constexpr uint32_t CORE_REG_R4 = 4;
// Room for one more single-register command or debug register access.
constexpr uint32_t COMMAND_ROOM = 32;

// Thumb: ldr r5, [r4]; cbnz r5, stop; str r4, [r4]; mov r5, r0; mov r0, r1;
// mov r1, r2; mov r2, r3; blx r5; str r0, [r4]; stop: bkpt #0. r4 points at
// the status word behind the code: nonzero while a call runs or after one
// failed.
constexpr uint8_t CHAIN_STUB[CHAIN_STUB_CODE] = {
    0x25, 0x68, 0x35, 0xB9, 0x24, 0x60, 0x05, 0x46, 0x08, 0x46,
    0x11, 0x46, 0x1A, 0x46, 0xA8, 0x47, 0x20, 0x60, 0x00, 0xBE,
};
static_assert(CHAIN_STUB_CODE + 4 <= CHAIN_STUB_ROOM);

bool make_room() {
    return command_queue_free() >= COMMAND_ROOM || link_flush(nullptr, nullptr);
}

// Registers of a call and the run request. `r4` (the chain stub's status
// word) and the stack pointer only when `all`: a call that returned has left
// both as they were.
bool queue_start(const cmdset_desc& cs, const algo_call& c, uint32_t pc, const uint32_t* r4,
                 bool all = true) {
    const uint32_t args[] = {c.arg1, c.arg2, c.arg3};
    bool queued = queue_register_write(cs, CORE_REG_R0, c.function);
    for (int i = 0; i < 3 && queued; ++i)
        queued = queue_register_write(cs, ARG_REGS[i], args[i]);
    if (queued && r4 && all) queued = queue_register_write(cs, CORE_REG_R4, *r4);
    queued = queued && queue_register_write(cs, CORE_REG_PC, pc) &&
             (!all || queue_register_write(cs, CORE_REG_SP, algo_stack_top())) && make_room();
    if (queued) cs.write_u32(armv7m::DHCSR, armv7m::DHCSR_RUN, 0);
    return queued;
}

// Queues the reads of r0 and the return address; their answer bytes.
uint32_t queue_result_read(const cmdset_desc& cs) {
    if (!make_room()) return 0;
    cs.write_u32(armv7m::DCRSR, CORE_REG_R0, 0);
    uint32_t n = cs.read_u32(armv7m::DCRDR, 0);
    cs.write_u32(armv7m::DCRSR, CORE_REG_PC, 0);
    return n + cs.read_u32(armv7m::DCRDR, 0);
}

// Polls DHCSR until the core halts; `dhcsr` holds the last value read.
// Records the error and returns false on a failed exchange or the time limit
// (the core is then halted).
bool wait_for_halt(const cmdset_desc& cs, uint32_t started, uint32_t dhcsr) {
    while (!(dhcsr & armv7m::DHCSR_S_HALT)) {
        if (static_cast<uint32_t>(plat::tick_ms() - started) > ALGO_TIMEOUT_MS) {
            record_error(ERR_FLASH_FUNC_TIMEOUT);
            halt_core(cs);
            return false;
        }
        if (!read_dhcsr(cs, &dhcsr)) {
            record_error(ERR_USB_FAILED);
            return false;
        }
    }
    return true;
}

// r0 (the result) and the debug return address, in one exchange.
// r0 (the result), the debug return address and the read-back, in one
// exchange.
bool read_result(const cmdset_desc* cs, uint32_t& r0, uint32_t& pc, const algo_readback* back) {
    TargetGuard guard;
    cs->write_u32(armv7m::DCRSR, CORE_REG_R0, 0);
    uint32_t n = cs->read_u32(armv7m::DCRDR, 0);
    cs->write_u32(armv7m::DCRSR, CORE_REG_PC, 0);
    n += cs->read_u32(armv7m::DCRDR, 0);
    const uint32_t result_bytes = n;
    if (back && back->length) n += cs->read_block(back->address, back->length, 0);
    if (!core_exchange(n)) return false;
    r0 = take_answer_u32();
    pc = take_answer_u32();
    if (n > result_bytes) take_answer(n - result_bytes, back->out);
    return true;
}

int call_kind(uint32_t kind, uint32_t arg1, uint32_t arg2, uint32_t arg3) {
    return run_algo_function(algo_address(kind), algo_address(ALGO_EXEC), arg1, arg2, arg3);
}

} // namespace

int run_algo_function(uint32_t function, uint32_t stub, uint32_t arg1, uint32_t arg2,
                      uint32_t arg3, const std::function<bool()>& before,
                      const algo_readback* readback) {
    if (readback && readback->length > MEM_BLOCK_MAX) {
        record_error(ERR_USB_FAILED);
        return 0;
    }
    const flash_module_state& flash = flash_module();
    const cmdset_desc* cs = flash.cmdset;
    if (function == ALGO_ABSENT || stub == ALGO_ABSENT || !cs || flash.ram_size == 0) {
        record_error(ERR_FLASH_FUNC_MISSING);
        return 0;
    }
    {
        TargetGuard guard;
        const bool started = (!before || before()) &&
                             queue_start(*cs, {function, arg1, arg2, arg3}, stub, nullptr) &&
                             core_exchange(0);
        // Whatever the algorithm leaves in the registers is not the cache's.
        core_regs_changed();
        if (!started) {
            record_error(ERR_USB_FAILED);
            return 0;
        }
    }
    const uint32_t started = plat::tick_ms();
    uint32_t dhcsr = 0;
    if (!read_dhcsr(*cs, &dhcsr)) {
        record_error(ERR_USB_FAILED);
        return 0;
    }
    if (!wait_for_halt(*cs, started, dhcsr)) return 0;
    uint32_t r0 = 0, pc = 0;
    if (!read_result(cs, r0, pc, readback)) {
        record_error(ERR_USB_FAILED);
        return 0;
    }
    // A halt anywhere else (a fault caught by the vector catch, a breakpoint
    // inside the algorithm) is no return: r0 holds no result.
    if (r0 != 0 || pc != stub - EXEC_STUB_ENTRY) {
        record_error(ERR_FLASH_FUNC_FAILED);
        return 0;
    }
    return 1;
}

bool algo_chain_available() {
    const flash_module_state& flash = flash_module();
    return flash.cmdset && flash.ram_size != 0 && flash.chain_stub_address != 0;
}

int run_algo_chain(uint32_t count, const std::function<algo_call(uint32_t)>& call,
                   const algo_chain_hooks& hooks) {
    const flash_module_state& flash = flash_module();
    const cmdset_desc* cs = flash.cmdset;
    if (!algo_chain_available()) {
        record_error(ERR_FLASH_FUNC_MISSING);
        return 0;
    }
    for (uint32_t k = 0; k < count; ++k) {
        if (call(k).function == ALGO_ABSENT) {
            record_error(ERR_FLASH_FUNC_MISSING);
            return 0;
        }
    }
    if (count == 0) return 1;
    const uint32_t stub = flash.chain_stub_address;
    const uint32_t status_word = stub + CHAIN_STUB_CODE;
    const uint32_t expected_pc = stub + CHAIN_STUB_BKPT;

    // One exchange: the result of call k - 1 (when k > 0), the start of call
    // k (when k < count) with what the hooks add, and the first halt poll.
    auto exchange = [&](uint32_t k, uint32_t& r0, uint32_t& pc, uint32_t& dhcsr) {
        TargetGuard guard;
        bool ok = true;
        uint32_t answers = 0, result_bytes = 0;
        if (k == 0) {
            uint8_t code[CHAIN_STUB_ROOM] = {};
            std::copy(std::begin(CHAIN_STUB), std::end(CHAIN_STUB), code);
            ok = queue_block_writes(*cs, stub, code, CHAIN_STUB_CODE + 4);
        } else {
            result_bytes = answers = queue_result_read(*cs);
            ok = answers != 0;
        }
        if (ok && k < count) {
            // The start goes out on its own, so that the call runs while
            // the rest of the exchange is still on its way.
            ok = (!hooks.before_start || hooks.before_start(k)) &&
                 queue_start(*cs, call(k), stub, &status_word, k == 0) &&
                 (!hooks.after_start || (link_flush(nullptr, nullptr) && hooks.after_start(k))) &&
                 make_room();
            if (ok) answers += cs->read_u32(armv7m::DHCSR, 0);
        }
        ok = ok && core_exchange(answers);
        if (k < count) core_regs_changed();
        if (!ok) return false;
        if (result_bytes) {
            r0 = take_answer_u32();
            pc = take_answer_u32();
        }
        if (k < count) dhcsr = take_answer_u32();
        return true;
    };

    uint32_t r0 = 0, pc = 0, dhcsr = 0;
    uint32_t started = plat::tick_ms();
    if (!exchange(0, r0, pc, dhcsr)) {
        record_error(ERR_USB_FAILED);
        return 0;
    }
    for (uint32_t k = 0; k < count; ++k) {
        if (!wait_for_halt(*cs, started, dhcsr)) return 0;
        const uint32_t next_started = plat::tick_ms();
        if (!exchange(k + 1, r0, pc, dhcsr)) {
            record_error(ERR_USB_FAILED);
            return 0;
        }
        started = next_started;
        if (r0 != 0 || pc != expected_pc) {
            // The stub leaves the next call undone; it halts at once.
            record_error(ERR_FLASH_FUNC_FAILED);
            halt_core(*cs);
            return 0;
        }
        if (hooks.done) hooks.done(k);
    }
    return 1;
}

int algo_init(uint32_t address, uint32_t clock_hz, uint32_t function_code) {
    return call_kind(ALGO_INIT, address, clock_hz, function_code);
}

int algo_uninit(uint32_t function_code) {
    return call_kind(ALGO_UNINIT, function_code, 0, 0);
}

int algo_erase_chip() {
    return call_kind(ALGO_ERASE_CHIP, 0, 0, 0);
}

int algo_erase_sector(uint32_t address) {
    return call_kind(ALGO_ERASE_SECTOR, address, 0, 0);
}

int algo_write_protected() {
    if (algo_address(ALGO_WRITE_PROTECTED) == ALGO_ABSENT) return -1;
    // A result other than 0 is what the runner calls a failed call.
    const int32_t before = last_error();
    if (call_kind(ALGO_WRITE_PROTECTED, 0, 0, 0)) return 0;
    if (last_error() != ERR_FLASH_FUNC_FAILED || before == ERR_FLASH_FUNC_FAILED) return -2;
    set_last_error(before);
    return 1;
}

int algo_program_page(uint32_t address, uint32_t size) {
    return call_kind(ALGO_PROGRAM_PAGE, address, size, flash_module().page_buffer_address);
}

} // namespace probedrv
