#include "probedrv/flash/flash_exec.h"

#include <deque>
#include <optional>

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
// SWD transfers of a single-word read: TAR, DRW and the RDBUFF of the
// posted read.
constexpr uint32_t DHCSR_READ_TRANSFERS = 3;
// Calls a chain's exchange hands over at most: what a status read tells
// comes back about as often as a page's worth of calls goes out.
constexpr uint32_t CHAIN_POSTS_PER_EXCHANGE = 4;

// The chain runner, r4 pointing at its control block (CHAIN_CONTROL_WORDS
// behind the code):
//   loop:   ldr r5, [r4, #4]     ; k = done
//           ldr r0, [r4, #8]     ; count
//           cmp r5, r0
//           bhs finish
//   wait:   ldr r0, [r4]         ; posted
//           cmp r0, r5
//           bls wait             ; call k not handed over yet
//           ldr r1, [r4, #12]    ; slots
//           udiv r0, r5, r1
//           mls r0, r0, r1, r5   ; k % slots
//           add.w r0, r4, r0, lsl #4
//           ldr r3, [r0, #20]    ; the slot's function
//           ldr r1, [r0, #28]
//           ldr r2, [r0, #32]
//           ldr r0, [r0, #24]    ; and its three arguments
//           blx r3
//           cbnz r0, failed
//           adds r5, #1
//           str r5, [r4, #4]     ; done = k + 1
//           b loop
//   failed: str r0, [r4, #16]
//   finish: bkpt #0
// The algorithm's functions keep r4 and r5 (AAPCS), and r9 and the stack
// as the loader set them.
constexpr uint8_t CHAIN_STUB[CHAIN_STUB_CODE] = {
    0x65, 0x68, 0xA0, 0x68, 0x85, 0x42, 0x13, 0xD2, 0x20, 0x68, 0xA8, 0x42, 0xFC,
    0xD9, 0xE1, 0x68, 0xB5, 0xFB, 0xF1, 0xF0, 0x00, 0xFB, 0x11, 0x50, 0x04, 0xEB,
    0x00, 0x10, 0x43, 0x69, 0xC1, 0x69, 0x02, 0x6A, 0x80, 0x69, 0x98, 0x47, 0x10,
    0xB9, 0x01, 0x35, 0x65, 0x60, 0xE8, 0xE7, 0x20, 0x61, 0x00, 0xBE, 0x00, 0xBF,
};
static_assert(CHAIN_STUB_CODE + 4 * CHAIN_CONTROL_WORDS <= CHAIN_STUB_ROOM);

// Word offsets in the control block.
enum chain_word : uint32_t {
    CHAIN_POSTED = 0,
    CHAIN_DONE = 1,
    CHAIN_COUNT = 2,
    CHAIN_SLOT_COUNT = 3,
    CHAIN_FAILED = 4,
    CHAIN_SLOTS = 5,
};
constexpr uint32_t CHAIN_SLOT_WORDS = 4;
// What the host reads of the control block while the chain runs: up to the
// failed result.
constexpr uint32_t CHAIN_STATUS_WORDS = CHAIN_SLOTS;

// A function of the algorithm while only its layout is known: not called,
// the RAM may hold anything there.
bool code_missing(uint32_t function) {
    const flash_module_state& flash = flash_module();
    const uint32_t address = function & ~1u;
    return !flash.code_in_place && address >= flash.ram_start && address < flash.code_end;
}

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
    if (function == ALGO_ABSENT || stub == ALGO_ABSENT || !cs || flash.ram_size == 0 ||
        code_missing(function)) {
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

int run_routine(uint32_t function, uint32_t stub, uint32_t arg, const std::function<bool()>& before,
                const algo_readback& results, uint32_t done_value, uint64_t expected_ns) {
    const flash_module_state& flash = flash_module();
    const cmdset_desc* cs = flash.cmdset;
    if (function == ALGO_ABSENT || stub == ALGO_ABSENT || !cs || flash.ram_size == 0 ||
        code_missing(function) || results.length < 4 || !results.out) {
        record_error(ERR_FLASH_FUNC_MISSING);
        return 0;
    }
    // Results too long to read at every status read come once the done
    // word says they are there.
    const uint32_t polled = results.length <= MEM_BLOCK_MAX ? results.length : 4;
    auto queue_poll = [&] {
        return make_room()
                   ? cs->read_u32(armv7m::DHCSR, 0) + cs->read_block(results.address, polled, 0)
                   : 0;
    };
    uint32_t dhcsr = 0;
    auto take_poll = [&] {
        dhcsr = take_answer_u32();
        take_answer(polled, results.out);
    };
    auto done = [&] {
        return (results.out[0] | results.out[1] << 8 | results.out[2] << 16 |
                uint32_t{results.out[3]} << 24) == done_value;
    };
    // DHCSR reads of about `expected_ns` on the line: within half of what an
    // exchange may answer.
    const target_settings* settings = core_state().settings;
    const uint64_t clock = settings ? settings->clock_hz : 0;
    const uint64_t read_ns =
        clock ? uint64_t{DHCSR_READ_TRANSFERS} * SWD_CLOCKS_PER_WORD * 1000000000 / clock : 0;
    const uint64_t fill = read_ns ? std::min<uint64_t>((expected_ns + read_ns - 1) / read_ns,
                                                       exchange_answer_room() / 2 / 4)
                                  : 0;
    {
        TargetGuard guard;
        bool ok = (!before || before()) && queue_start(*cs, {function, arg, 0, 0}, stub, nullptr);
        uint32_t answers = 0;
        for (uint64_t i = 0; ok && i < fill; ++i) {
            ok = make_room();
            if (ok) answers += cs->read_u32(armv7m::DHCSR, 0);
        }
        const uint32_t poll = ok ? queue_poll() : 0;
        ok = poll != 0 && core_exchange(answers + poll);
        core_regs_changed();
        if (!ok) {
            record_error(ERR_USB_FAILED);
            return 0;
        }
        lock_answers();
        skip_answer(answers);
        unlock_answers();
        take_poll();
    }
    const uint32_t started = plat::tick_ms();
    while (!(dhcsr & armv7m::DHCSR_S_HALT) || !done()) {
        if (dhcsr & armv7m::DHCSR_S_HALT) {
            // Halted without finishing: a fault, or a breakpoint.
            record_error(ERR_FLASH_FUNC_FAILED);
            return 0;
        }
        if (static_cast<uint32_t>(plat::tick_ms() - started) > ALGO_TIMEOUT_MS) {
            record_error(ERR_FLASH_FUNC_TIMEOUT);
            halt_core(*cs);
            return 0;
        }
        TargetGuard guard;
        const uint32_t poll = queue_poll();
        if (poll == 0 || !core_exchange(poll)) {
            record_error(ERR_USB_FAILED);
            return 0;
        }
        take_poll();
    }
    if (polled < results.length &&
        !core_read_mem_raw(results.address + polled, results.out + polled,
                           results.length - polled)) {
        record_error(ERR_USB_FAILED);
        return 0;
    }
    return 1;
}

bool algo_chain_available() {
    const flash_module_state& flash = flash_module();
    return flash.cmdset && flash.ram_size != 0 && flash.chain_stub_address != 0;
}

int run_algo_chain(uint32_t count, uint32_t slots,
                   const std::function<algo_call(uint32_t)>& call,
                   const algo_chain_hooks& hooks) {
    const flash_module_state& flash = flash_module();
    const cmdset_desc* cs = flash.cmdset;
    if (!algo_chain_available() || slots < 1 || slots > CHAIN_SLOTS_MAX) {
        record_error(ERR_FLASH_FUNC_MISSING);
        return 0;
    }
    if (count == 0) return 1;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t function = call(k).function;
        if (function == ALGO_ABSENT || code_missing(function)) {
            record_error(ERR_FLASH_FUNC_MISSING);
            return 0;
        }
    }
    const uint32_t stub = flash.chain_stub_address;
    const uint32_t control = stub + CHAIN_STUB_CODE;
    auto word_at = [&](uint32_t w) { return control + 4 * w; };

    // Hands call k over: what it needs, its slot, then the count that lets
    // the runner start it.
    auto post = [&](uint32_t k) {
        const algo_call c = call(k);
        const uint32_t slot = word_at(CHAIN_SLOTS + CHAIN_SLOT_WORDS * (k % slots));
        if (hooks.post && !hooks.post(k)) return false;
        // The slot's words in one block write, then the count.
        uint8_t args[4 * CHAIN_SLOT_WORDS];
        const uint32_t words[CHAIN_SLOT_WORDS] = {c.function, c.arg1, c.arg2, c.arg3};
        for (uint32_t w = 0; w < CHAIN_SLOT_WORDS; ++w)
            for (uint32_t b = 0; b < 4; ++b)
                args[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
        if (!queue_block_writes(*cs, slot, args, sizeof args) || !make_room()) return false;
        cs->write_u32(word_at(CHAIN_POSTED), k + 1, 0);
        return true;
    };
    // The control block's counters and DHCSR, read while the core runs.
    struct status {
        uint32_t done = 0, failed = 0, dhcsr = 0;
    };
    auto queue_status = [&]() -> uint32_t {
        if (!make_room()) return 0;
        uint32_t n = cs->read_block(control, 4 * CHAIN_STATUS_WORDS, 0);
        return n + cs->read_u32(armv7m::DHCSR, 0);
    };
    auto take_status = [&](status& st) {
        for (uint32_t w = 0; w < CHAIN_STATUS_WORDS; ++w) {
            const uint32_t value = take_answer_u32();
            if (w == CHAIN_DONE) st.done = value;
            if (w == CHAIN_FAILED) st.failed = value;
        }
        st.dhcsr = take_answer_u32();
    };

    // Exchanges go out before the answers of the one before them have come:
    // the probe works through one while the next waits in its buffer, so
    // the line does not stand still while an answer crosses USB and the next
    // exchange is built. Each hands over the calls whose slots are free by
    // the last status read (at most CHAIN_POSTS_PER_EXCHANGE) and ends with a
    // status read. At most two are out; the target lock is held while any
    // is, so no other exchange comes between them and their answers.
    struct sent_exchange {
        uint32_t answers;
        uint64_t end; // link_sent_total() once it was sent
    };
    std::deque<sent_exchange> out;
    std::optional<TargetGuard> guard;
    uint32_t posted = 0;
    status st;
    // The time limit of call k runs from when it could start: handed over
    // and the call before it done.
    uint32_t started = plat::tick_ms();
    auto slot_free = [&] { return posted < count && st.done + slots > posted; };
    auto send = [&](bool first) {
        if (!guard) guard.emplace();
        bool ok = true;
        if (first) {
            // The runner, its control block, the registers and the run
            // request; the first calls' pages go out behind them, so the
            // runner starts a call as soon as its page has arrived.
            uint8_t code[CHAIN_STUB_ROOM] = {};
            std::copy(std::begin(CHAIN_STUB), std::end(CHAIN_STUB), code);
            auto put = [&](uint32_t w, uint32_t value) {
                for (int i = 0; i < 4; ++i)
                    code[CHAIN_STUB_CODE + 4 * w + i] = static_cast<uint8_t>(value >> (8 * i));
            };
            put(CHAIN_COUNT, count);
            put(CHAIN_SLOT_COUNT, slots);
            ok = queue_block_writes(*cs, stub, code, CHAIN_STUB_CODE + 4 * CHAIN_CONTROL_WORDS) &&
                 queue_start(*cs, {0, 0, 0, 0}, stub, &control);
        }
        for (uint32_t n = 0; ok && n < CHAIN_POSTS_PER_EXCHANGE && slot_free(); ++n) {
            // Call k's slot is free once call k - slots is done.
            const bool waited = st.done == posted;
            ok = post(posted);
            ++posted;
            if (waited) started = plat::tick_ms();
        }
        const uint32_t answers = ok ? queue_status() : 0;
        ok = answers != 0 && link_flush(nullptr, nullptr);
        if (first) core_regs_changed();
        if (ok) out.push_back({answers, link_sent_total()});
        return ok;
    };
    // The oldest exchange's answers; the status read ends it.
    auto receive = [&] {
        const sent_exchange e = out.front();
        out.pop_front();
        if (!link_receive(e.answers, nullptr)) return false;
        take_status(st);
        link_probe_done_to(e.end);
        if (out.empty()) guard.reset();
        return true;
    };
    auto link_failed = [&] {
        record_error(ERR_USB_FAILED);
        return 0;
    };

    if (!send(true)) return link_failed();
    uint32_t reported = 0;
    for (;;) {
        // A second exchange behind the first when there is a call to hand
        // over; a status read of its own when nothing is out.
        if (((out.size() < 2 && slot_free()) || out.empty()) && !send(false)) return link_failed();
        if (!receive()) return link_failed();
        for (; reported < std::min(st.done, count); ++reported) {
            if (hooks.done) hooks.done(reported);
            started = plat::tick_ms();
        }
        if (st.dhcsr & armv7m::DHCSR_S_HALT) break;
        if (static_cast<uint32_t>(plat::tick_ms() - started) > ALGO_TIMEOUT_MS) {
            while (!out.empty())
                if (!receive()) return link_failed();
            record_error(ERR_FLASH_FUNC_TIMEOUT);
            halt_core(*cs);
            return 0;
        }
    }
    // What is still out says the same (the runner has stopped).
    while (!out.empty())
        if (!receive()) return link_failed();

    // Halted: at the runner's breakpoint after the last call or a failed
    // one, or anywhere else (a fault caught by the vector catch, a
    // breakpoint inside the algorithm).
    uint32_t pc = 0;
    {
        TargetGuard guard;
        uint32_t answers = queue_status();
        const bool queued = answers != 0 && make_room();
        if (queued) {
            cs->write_u32(armv7m::DCRSR, CORE_REG_PC, 0);
            answers += cs->read_u32(armv7m::DCRDR, 0);
        }
        if (!queued || !core_exchange(answers)) {
            record_error(ERR_USB_FAILED);
            return 0;
        }
        take_status(st);
        pc = take_answer_u32();
    }
    for (; reported < std::min(st.done, count); ++reported)
        if (hooks.done) hooks.done(reported);
    if (st.done >= count && st.failed == 0 && pc == stub + CHAIN_STUB_BKPT) return 1;
    record_error(ERR_FLASH_FUNC_FAILED);
    return 0;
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
