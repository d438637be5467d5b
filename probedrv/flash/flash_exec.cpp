#include "probedrv/flash/flash_exec.h"

#include "platform/clock.h"
#include "probedrv/engine/armv7m_regs.h"
#include "probedrv/engine/cmdset.h"
#include "probedrv/engine/context.h"
#include "probedrv/engine/core_link.h"
#include "probedrv/base/errors.h"
#include "probedrv/engine/transport.h"
#include "probedrv/flash/flash_loader.h"

namespace probedrv {

namespace {

constexpr uint32_t ARG_REGS[] = {1, 2, 3};

// r0 (the result) and the debug return address, in one exchange.
bool read_result(const cmdset_desc* cs, uint32_t& r0, uint32_t& pc) {
    TargetGuard guard;
    cs->write_u32(armv7m::DCRSR, CORE_REG_R0, 0);
    uint32_t n = cs->read_u32(armv7m::DCRDR, 0);
    cs->write_u32(armv7m::DCRSR, CORE_REG_PC, 0);
    n += cs->read_u32(armv7m::DCRDR, 0);
    if (!core_exchange(n)) return false;
    r0 = take_answer_u32();
    pc = take_answer_u32();
    return true;
}

int call_kind(uint32_t kind, uint32_t arg1, uint32_t arg2, uint32_t arg3) {
    return run_algo_function(algo_address(kind), algo_address(ALGO_EXEC), arg1, arg2, arg3);
}

} // namespace

int run_algo_function(uint32_t function, uint32_t stub, uint32_t arg1, uint32_t arg2,
                      uint32_t arg3) {
    const flash_module_state& flash = flash_module();
    const cmdset_desc* cs = flash.cmdset;
    if (function == ALGO_ABSENT || stub == ALGO_ABSENT || !cs || flash.ram_size == 0) {
        record_error(ERR_FLASH_FUNC_MISSING);
        return 0;
    }
    {
        TargetGuard guard;
        const uint32_t args[] = {arg1, arg2, arg3};
        bool queued = queue_register_write(*cs, CORE_REG_R0, function);
        for (int i = 0; i < 3 && queued; ++i)
            queued = queue_register_write(*cs, ARG_REGS[i], args[i]);
        queued = queued && queue_register_write(*cs, CORE_REG_PC, stub) &&
                 queue_register_write(*cs, CORE_REG_SP, algo_stack_top());
        if (queued) cs->write_u32(armv7m::DHCSR, armv7m::DHCSR_RUN, 0);
        const bool started = queued && core_exchange(0);
        // Whatever the algorithm leaves in the registers is not the cache's.
        core_regs_changed();
        if (!started) {
            record_error(ERR_USB_FAILED);
            return 0;
        }
    }
    const uint32_t started = plat::tick_ms();
    for (;;) {
        uint32_t dhcsr = 0;
        if (!read_dhcsr(*cs, &dhcsr)) {
            record_error(ERR_USB_FAILED);
            return 0;
        }
        if (dhcsr & armv7m::DHCSR_S_HALT) break;
        if (static_cast<uint32_t>(plat::tick_ms() - started) > ALGO_TIMEOUT_MS) {
            record_error(ERR_FLASH_FUNC_TIMEOUT);
            halt_core(*cs);
            return 0;
        }
    }
    uint32_t r0 = 0, pc = 0;
    if (!read_result(cs, r0, pc)) {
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

int algo_program_page(uint32_t address, uint32_t size) {
    return call_kind(ALGO_PROGRAM_PAGE, address, size, flash_module().page_buffer_address);
}

} // namespace probedrv
