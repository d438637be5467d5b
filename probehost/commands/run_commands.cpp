// Run control: reset, step, run, go, wait, halt.
#include "probehost/commands/commands.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "platform/interrupt.h"
#include "probehost/base/output.h"
#include "probehost/target/core_debug.h"
#include "probehost/target/semihosting.h"

namespace probehost {

namespace {

constexpr unsigned STOP_GRACE_S = 5;
// Waits look at interrupts this often.
constexpr auto INTERRUPT_POLL = std::chrono::milliseconds(100);

// A line of the console's input for the program: up to `size` bytes, up to
// and with a newline; 0 at the end of input.
size_t read_console(uint8_t* buffer, size_t size) {
    size_t n = 0;
    while (n < size) {
        const int c = std::getc(stdin);
        if (c == EOF) break;
        buffer[n++] = static_cast<uint8_t>(c);
        if (c == '\n') break;
    }
    return n;
}

} // namespace

int Commands::reset(const std::vector<std::string>& args) {
    static const char* const USAGE = "usage: reset [--halt] [--kind hw|vector|system]";
    bool halt = false;
    const char* kind = nullptr;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--halt") {
            halt = true;
        } else if (args[i] == "--kind" && i + 1 < args.size()) {
            kind = reset_option(args[++i]);
            if (!kind) return fail("reset: --kind takes hw, vector or system, not \"" + args[i] + "\"");
        } else {
            return fail(USAGE);
        }
    }
    if (target_.run().running()) {
        uint32_t ignored = 0;
        if (!target_.run().stop(std::chrono::seconds(STOP_GRACE_S), ignored))
            return fail("reset: the target does not stop");
    }
    if (kind) {
        // The driver takes its reset kind from the option string of a connect.
        std::string error;
        if (!target_.reconnect(kind, error)) return fail("reset: " + error);
    }
    return target_.reset("reset", halt);
}

int Commands::step(const std::vector<std::string>& args) {
    uint32_t count = 1;
    if (!args.empty() && (!parse_number(args[0], count) || count == 0))
        return fail("bad step count \"" + args[0] + "\"");
    agdi_addr a{};
    if (session_.api().go_step(AG_GO_STEP, count, &a) != 0) return driver_failed("step");
    out::line("step: pc %s", symbols_.describe(session_.pc()).c_str());
    out::field("pc", JsonValue::number(session_.pc()));
    return EXIT_OK;
}

// "run [--until ADDR] [--timeout S] [--semihosting]" and "wait [--timeout S]" options.
struct RunOptions {
    bool until = false;
    uint32_t target = 0;
    uint32_t timeout_s = 0;
    bool semihosting = false;
};

int Commands::go(const std::vector<std::string>& args) {
    RunOptions o;
    o.timeout_s = run_timeout_s_;
    std::string error;
    static const char* const USAGE =
        "usage: run [--until ADDR] [--timeout SECONDS] [--semihosting]";
    for (size_t i = 0; i < args.size(); i += 2) {
        if (args[i] == "--semihosting") {
            o.semihosting = true;
            --i;
            continue;
        }
        if (i + 1 >= args.size()) return fail(USAGE);
        if (args[i] == "--until") {
            if (!symbols_.resolve(args[i + 1], o.target, error)) return fail(error);
            o.until = true;
        } else if (args[i] == "--timeout") {
            if (!parse_number(args[i + 1], o.timeout_s))
                return fail("bad time-out \"" + args[i + 1] + "\"");
        } else {
            return fail(USAGE);
        }
    }
    if (target_.run().running()) return fail("run: the target is running already; use \"wait\"");
    session_.target_info().run_flags &= ~TI_RUN_TO_FAILED;
    if (o.timeout_s)
        out::line("run: running (halt within %u s expected)", o.timeout_s);
    else
        out::line("run: running until the target halts");
    std::fflush(stdout);
    if (!o.semihosting) {
        start_run(o.until ? AG_GO_RUN_TO : AG_GO_RUN, o.target);
        return wait_for_halt("run", o.timeout_s, true, o.until ? &o.target : nullptr);
    }
    // The program's console is probehost's: its output goes to standard
    // output (standard error under --json), its input comes from standard input.
    Semihosting semihost(target_, {[](const std::string& text) {
                                       std::FILE* f = out::json() ? stderr : stdout;
                                       std::fwrite(text.data(), 1, text.size(), f);
                                       std::fflush(f);
                                   },
                                   read_console});
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        start_run(o.until ? AG_GO_RUN_TO : AG_GO_RUN, o.target);
        // The time-out counts the whole run, the requests served included.
        const auto spent = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - started);
        const uint32_t left =
            o.timeout_s == 0 ? 0
                             : static_cast<uint32_t>(std::max<int64_t>(
                                   1, int64_t{o.timeout_s} - spent.count()));
        auto outcome = Semihosting::Outcome::none;
        const int status = wait_for_halt("run", left, true, o.until ? &o.target : nullptr, [&] {
            outcome = semihost.serve();
            return outcome != Semihosting::Outcome::none;
        });
        switch (outcome) {
        case Semihosting::Outcome::none:
            return status;
        case Semihosting::Outcome::served:
            continue;
        case Semihosting::Outcome::exited:
            out::line("run: the program exited with status %d (semihosting)",
                      semihost.exit_code());
            out::field("exit_code", JsonValue::number(static_cast<uint32_t>(semihost.exit_code())));
            return semihost.exit_code();
        case Semihosting::Outcome::failed:
            return fail("run: " + semihost.error());
        }
        return status;
    }
}

void Commands::start_run(uint32_t code, uint32_t address) {
    // The driver's resets clear DEMCR's catches: they go back before each run.
    target_.core_debug().apply();
    target_.run().start(code, address);
}

int Commands::start(const std::vector<std::string>&) {
    if (target_.run().running()) return fail("go: the target is running already");
    start_run(AG_GO_RUN, 0);
    out::line("go: running");
    return EXIT_OK;
}

int Commands::wait(const std::vector<std::string>& args) {
    uint32_t timeout_s = run_timeout_s_;
    if (!args.empty() && (args.size() != 2 || args[0] != "--timeout"))
        return fail("usage: wait [--timeout SECONDS]");
    if (!args.empty() && !parse_number(args[1], timeout_s))
        return fail("bad time-out \"" + args[1] + "\"");
    if (!target_.run().running()) {
        const uint32_t pc = target_.read_pc();
        out::line("wait: halted at pc %s", symbols_.describe(pc).c_str());
        out::field("pc", JsonValue::number(pc));
        return EXIT_OK;
    }
    return wait_for_halt("wait", timeout_s, false, nullptr);
}

int Commands::wait_for_halt(const char* what, uint32_t timeout_s, bool stop_at_timeout,
                            const uint32_t* run_to, const std::function<bool()>& at_request) {
    uint32_t result = 0;
    bool stopped = false;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (!ended) {
        if (const int signal = plat::interrupt_signal()) {
            // Stopped as at a time-out: the target halts and says where.
            if (!target_.run().stop(std::chrono::seconds(STOP_GRACE_S), result)) {
                std::fprintf(stderr, "probehost: %s: the target does not stop; giving up\n", what);
                std::fflush(stderr);
                std::_Exit(EXIT_COMMAND_FAILED);
            }
            out::line("%s: interrupted; the target halted at pc %s", what,
                      symbols_.describe(target_.read_pc()).c_str());
            return plat::interrupt_exit_status(signal);
        }
        auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(INTERRUPT_POLL);
        if (timeout_s) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            slice = std::min(slice, left);
        }
        ended = target_.run().wait(slice, result);
    }
    if (!ended) {
        if (!stop_at_timeout)
            return fail(plat::format_text("%s: no halt within %u s; the target is still running",
                                          what, timeout_s));
        stopped = true;
        if (!target_.run().stop(std::chrono::seconds(STOP_GRACE_S), result)) {
            std::fprintf(stderr, "probehost: %s: the target does not stop; giving up\n", what);
            std::fflush(stderr);
            std::_Exit(EXIT_COMMAND_FAILED);
        }
    }
    if (result != 0) return driver_failed(what);
    if (run_to && (session_.target_info().run_flags & TI_RUN_TO_FAILED))
        return fail(plat::format_text("%s: cannot run to 0x%08X (no breakpoint free there)", what,
                                      *run_to));
    if (stopped)
        return fail(plat::format_text("%s: no halt within %u s; stopped at pc %s", what,
                                      timeout_s, symbols_.describe(target_.read_pc()).c_str()));
    if (at_request && at_request()) return EXIT_OK;
    const HaltCause cause = target_.core_debug().halt_cause();
    if (session_.exit_requested()) return driver_failed(what);
    if (cause.vector_catch && cause.exception != 0) {
        const std::vector<std::string> lines = target_.core_debug().describe(cause, symbols_);
        out::field("fault", JsonValue::string(cause.name));
        out::field("cfsr", JsonValue::number(cause.status.cfsr));
        out::field("hfsr", JsonValue::number(cause.status.hfsr));
        out::line("%s: halted: %s", what, lines.front().c_str());
        for (size_t i = 1; i < lines.size(); ++i)
            out::line("%s", lines[i].c_str());
        return fail(plat::format_text("%s: the program faulted (%s)", what, cause.name.c_str()));
    }
    uint8_t insn[2] = {};
    if (cause.bkpt && target_.read_memory(session_.pc(), insn, 2) &&
        (insn[0] | insn[1] << 8) == SEMIHOSTING_BKPT) {
        out::line("%s: halted at a semihosting request (BKPT 0xAB) at pc %s; \"run "
                  "--semihosting\" serves them",
                  what, symbols_.describe(session_.pc()).c_str());
    } else {
        out::line("%s: halted at pc %s", what, symbols_.describe(session_.pc()).c_str());
    }
    out::field("pc", JsonValue::number(session_.pc()));
    return EXIT_OK;
}

int Commands::halt(const std::vector<std::string>&) {
    if (target_.run().running()) {
        uint32_t result = 0;
        if (!target_.run().stop(std::chrono::seconds(STOP_GRACE_S), result))
            return fail("halt: the target does not stop");
        if (result != 0) return driver_failed("halt");
    } else {
        agdi_addr a{};
        if (session_.api().go_step(AG_GO_STOP, 0, &a) != 0) return driver_failed("halt");
    }
    const uint32_t pc = target_.read_pc();
    out::line("halt: pc %s", symbols_.describe(pc).c_str());
    out::field("pc", JsonValue::number(pc));
    return EXIT_OK;
}

bool Commands::check_halted(const char* what) {
    if (!target_.run().running()) return true;
    fail(std::string(what) + ": the target is running; \"halt\" or \"wait\" first");
    return false;
}

void Commands::end_session() {
    if (target_.run().running())
        target_.run().disconnect_running();
    else
        session_.disconnect();
}

} // namespace probehost
