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

// Starts, stops and waits for the target, and turns the way a run ends into output and an exit
// status. A run started by go is followed to its halt by wait_for_halt, while start returns at
// once and leaves the halt to a later wait or halt. With semihosting, go loops: each halt that was
// a request is served and the target started again. Whether the target runs is asked of
// target_.run() each time, and several commands choose their path by it. Each stop gets
// STOP_GRACE_S seconds to take effect.
constexpr unsigned STOP_GRACE_S = 5;
// Waits look at interrupts this often.
constexpr auto INTERRUPT_POLL = std::chrono::milliseconds(100);

// A line of the console's input for the program: up to `size` bytes, up to
// and with a newline; 0 at the end of input.
size_t read_console(uint8_t* buffer, size_t size) {
    // Whatever follows the newline, or does not fit into size, stays in stdin for the next call.
    // Input that ends in the middle of a line returns the bytes so far, and the next call then
    // gives 0.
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

// The order matters: a running target is stopped first, then the reset kind is applied by a
// reconnect, and only then comes the reset itself. The result of the stop is ignored since the
// reset follows anyway.
int Commands::reset(const Words& args) {
    ResetArgs a;
    std::string error;
    if (!parse_reset_args(args, a, error)) return usage_failure("reset: " + error);
    if (target_.run().running()) {
        uint32_t ignored = 0;
        if (!target_.run().stop(std::chrono::seconds(STOP_GRACE_S), ignored))
            return fail("reset: the target does not stop");
    }
    if (a.kind_option) {
        // The driver takes its reset kind from the option string of a connect.
        if (!target_.reconnect(a.kind_option, error)) return fail("reset: " + error);
    }
    return target_.reset("reset", a.halt);
}

int Commands::step(const Words& args) {
    uint32_t count;
    std::string error;
    if (!parse_step_args(args, count, error)) return usage_failure("step: " + error);
    // The zeroed address only fills the argument; where the core ended up is read from
    // session_.pc() afterwards.
    agdi_addr a{};
    if (session_.api().go_step(AG_GO_STEP, count, &a) != 0) return driver_failed("step");
    out::line("step: pc %s", symbols_.describe(session_.pc()).c_str());
    out::field("pc", JsonValue::number(session_.pc()));
    return EXIT_OK;
}

// Reports itself as "run"; the method that reports as "go" is start.
int Commands::go(const Words& args) {
    RunArgs a;
    std::string error;
    if (!parse_run_args(args, a, error)) return usage_failure("run: " + error);
    // A time-out given with the command wins over the session's default, and 0 means no limit.
    const uint32_t timeout_s = a.timeout_s.value_or(run_timeout_s_);
    std::optional<uint32_t> until;
    if (a.until) {
        uint32_t address;
        if (!address_of("run", *a.until, address)) return EXIT_USAGE;
        until = address;
    }
    if (target_.run().running()) return fail("run: the target is running already; use \"wait\"");
    // The run-to takes a breakpoint of its own at the address: where "break"
    // would get none, the run would never stop there.
    if (until && !target_.points().breakpoint_at(*until)) {
        // A trial: the breakpoint is placed to learn whether one is possible and removed again,
        // which leaves its place free for the run-to. A null result with a driver error pending is
        // reported as that error, otherwise as no breakpoint being possible.
        agdi_bp* probe = target_.place_breakpoint(*until);
        if (!probe && (session_.exit_requested() || !session_.error_text().empty()))
            return driver_failed("run");
        if (!probe)
            return fail(plat::format_text("run: --until %s: no breakpoint can stop the target there "
                                          "(all comparators in use, or the address cannot take "
                                          "one)",
                                          symbols_.describe(*until).c_str()));
        target_.remove_breakpoint(probe);
    }
    // Cleared before the start so that wait_for_halt, which tests this flag, sees a failure of
    // this run and not of an earlier one.
    session_.target_info().run_flags &= ~TI_RUN_TO_FAILED;
    if (timeout_s)
        out::line("run: running (halt within %u s expected)", timeout_s);
    else
        out::line("run: running until the target halts");
    // The wait may be long, and without the flush the line above could sit in a buffer when output
    // goes to a pipe.
    std::fflush(stdout);
    if (!a.semihosting) {
        target_.start_run(until ? AG_GO_RUN_TO : AG_GO_RUN, until.value_or(0));
        return wait_for_halt("run", timeout_s, true, until);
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
        // Each pass resumes the program after a served request, with the run-to asked for anew.
        target_.start_run(until ? AG_GO_RUN_TO : AG_GO_RUN, until.value_or(0));
        // The time-out counts the whole run, the requests served included.
        const auto spent = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - started);
        // Never less than 1 once a limit is set, because wait_for_halt takes 0 as no limit. With a
        // limit of 10 s, 3.9 s spent count as 3 and leave 7; 10 s spent leave 1.
        const uint32_t left =
            timeout_s == 0 ? 0
                           : static_cast<uint32_t>(
                                 std::max<int64_t>(1, int64_t{timeout_s} - spent.count()));
        // Set by the callback below. It stays none when the halt was no request, and also when an
        // interrupt, a time-out or an error ends the wait before the callback is called; the
        // returned status then stands.
        auto outcome = Semihosting::Outcome::none;
        const int status = wait_for_halt("run", left, true, until, [&] {
            outcome = semihost.serve();
            return outcome != Semihosting::Outcome::none;
        });
        switch (outcome) {
        case Semihosting::Outcome::none:
            return status;
        case Semihosting::Outcome::served:
            // Continues the outer loop, not the switch, so the target is started again.
            continue;
        case Semihosting::Outcome::exited:
            out::line("run: the program exited with status %d (semihosting)",
                      semihost.exit_code());
            out::field("exit_code", JsonValue::number(static_cast<uint32_t>(semihost.exit_code())));
            // The program's own exit code becomes the status of the command.
            return semihost.exit_code();
        case Semihosting::Outcome::failed:
            return fail("run: " + semihost.error());
        }
        return status;
    }
}

// Does not wait, so the target is still running when the command ends; commands that need a halted
// core are held back by check_halted.
int Commands::start(const Words&) {
    if (target_.run().running()) return fail("go: the target is running already");
    target_.start_run(AG_GO_RUN);
    out::line("go: running");
    out::field("running", JsonValue::boolean(true));
    return EXIT_OK;
}

int Commands::wait(const Words& args) {
    RunArgs a;
    std::string error;
    if (!parse_wait_args(args, a, error)) return usage_failure("wait: " + error);
    // With the target already halted there is nothing to wait for: the pc is reported and the
    // command succeeds, without a search for the cause.
    if (!target_.run().running()) {
        const uint32_t pc = target_.read_pc();
        out::line("wait: halted at pc %s", symbols_.describe(pc).c_str());
        out::field("pc", JsonValue::number(pc));
        return EXIT_OK;
    }
    // The false leaves the target running at a time-out, so another wait can follow.
    return wait_for_halt("wait", a.timeout_s.value_or(run_timeout_s_), false, std::nullopt);
}

// A timeout_s of 0 waits without limit. At a time-out the target is stopped if stop_at_timeout is
// set, but the command fails either way. After a halt without error at_request is called once;
// when it returns true the halt counts as dealt with and nothing is reported here, which leaves
// the report to the caller.
int Commands::wait_for_halt(const char* what, uint32_t timeout_s, bool stop_at_timeout,
                            std::optional<uint32_t> until,
                            const std::function<bool()>& at_request) {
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
                // Ends the process without destructors or exit handlers and does not flush the
                // streams, hence the explicit flush of stderr just before.
                std::_Exit(EXIT_COMMAND_FAILED);
            }
            out::line("%s: interrupted; the target halted at pc %s", what,
                      symbols_.describe(target_.read_pc()).c_str());
            return plat::interrupt_exit_status(signal);
        }
        // Waits in short slices so that an interrupt is noticed within about 100 ms. Near the
        // deadline the slice shrinks: with 40 ms left it is 40 ms.
        auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(INTERRUPT_POLL);
        if (timeout_s) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Leaves the loop with ended still false, which is how the code below recognises a
            // time-out.
            if (left.count() <= 0) break;
            slice = std::min(slice, left);
        }
        ended = target_.run().wait(slice, result);
    }
    if (!ended) {
        if (!stop_at_timeout)
            return fail(plat::format_text("%s: no halt within %u s; the target is still running",
                                          what, timeout_s));
        // Remembers that the halt was forced, so that it is reported as a failure even though the
        // stop succeeded.
        stopped = true;
        if (!target_.run().stop(std::chrono::seconds(STOP_GRACE_S), result)) {
            std::fprintf(stderr, "probehost: %s: the target does not stop; giving up\n", what);
            std::fflush(stderr);
            std::_Exit(EXIT_COMMAND_FAILED);
        }
    }
    // A driver error comes before the time-out message, as the pc might not be readable after one.
    if (result != 0) return driver_failed(what);
    if (until && (session_.target_info().run_flags & TI_RUN_TO_FAILED))
        return fail(plat::format_text("%s: cannot run to 0x%08X (no breakpoint free there)", what,
                                      *until));
    // Returns before at_request, so a forced stop is not taken for a semihosting request.
    if (stopped)
        return fail(plat::format_text("%s: no halt within %u s; stopped at pc %s", what,
                                      timeout_s, symbols_.describe(target_.read_pc()).c_str()));
    if (at_request && at_request()) return EXIT_OK;
    Stop stop;
    if (!target_.read_stop(until, stop)) return driver_failed(what);
    // A vector catch with exception number 0 is not treated as a fault and goes on to the ordinary
    // report at the end.
    if (stop.cause == Stop::Cause::vector_catch && stop.exception != 0) {
        // A fault caught at its handler: named with its status registers.
        const HaltCause cause = target_.core_debug().halt_cause();
        // Collecting the cause goes through the driver too, so its exit request is checked before
        // the result is used.
        if (session_.exit_requested()) return driver_failed(what);
        const std::vector<std::string> lines = target_.core_debug().describe(cause, symbols_);
        out::field("pc", JsonValue::number(stop.pc));
        out::field("reason", JsonValue::string(stop_cause_word(stop.cause)));
        out::field("exception", JsonValue::string(exception_name(stop.exception)));
        out::field("fault", JsonValue::string(cause.name));
        out::field("cfsr", JsonValue::number(cause.status.cfsr));
        out::field("hfsr", JsonValue::number(cause.status.hfsr));
        out::line("%s: halted: %s", what,
                  lines.empty() ? exception_name(stop.exception).c_str() : lines.front().c_str());
        for (size_t i = 1; i < lines.size(); ++i)
            out::line("%s", lines[i].c_str());
        // The command fails although the halt itself went well, so a script can tell a fault from
        // a normal stop.
        return fail(plat::format_text("%s: the program faulted (%s)", what,
                                      exception_name(stop.exception).c_str()));
    }
    if (stop.cause == Stop::Cause::bkpt_instruction) {
        // The halfword is put together low byte first: BKPT 0xAB is 0xBEAB, stored as AB BE. If
        // the read fails or the instruction differs, the ordinary report below is used.
        uint8_t insn[2] = {};
        if (target_.read_memory(stop.pc, insn, 2) &&
            (insn[0] | insn[1] << 8) == SEMIHOSTING_BKPT) {
            out::line("%s: halted at a semihosting request (BKPT 0xAB) at pc %s; \"run "
                      "--semihosting\" serves them",
                      what, symbols_.describe(stop.pc).c_str());
            out::field("pc", JsonValue::number(stop.pc));
            out::field("reason", JsonValue::string(stop_cause_word(stop.cause)));
            return EXIT_OK;
        }
    }
    std::string why = describe_stop(stop, target_.points());
    // A halt elsewhere than at the --until address still succeeds; only the text says that the
    // address was not reached.
    if (until && stop.cause != Stop::Cause::until)
        why += (why.empty() ? "" : ", ") + std::string("before reaching --until ") +
               symbols_.describe(*until);
    out::line("%s: halted at pc %s%s%s", what, symbols_.describe(stop.pc).c_str(),
              why.empty() ? "" : ": ", why.c_str());
    out::field("pc", JsonValue::number(stop.pc));
    out::field("reason", JsonValue::string(stop_cause_word(stop.cause)));
    // The number 0 means there is no numbered point, and the field is left out.
    if (const unsigned n = stop.point ? target_.points().number_of(stop.point) : 0)
        out::field("point", JsonValue::number(n));
    // The exception is 0 here, since others have returned above.
    if (stop.cause == Stop::Cause::vector_catch)
        out::field("exception", JsonValue::string(exception_name(stop.exception)));
    return EXIT_OK;
}

int Commands::halt(const Words&) {
    if (target_.run().running()) {
        uint32_t result = 0;
        if (!target_.run().stop(std::chrono::seconds(STOP_GRACE_S), result))
            return fail("halt: the target does not stop");
        if (result != 0) return driver_failed("halt");
    } else {
        // A target that is already halted gets the stop directly through the driver, and the
        // command still reports its pc.
        agdi_addr a{};
        if (session_.api().go_step(AG_GO_STOP, 0, &a) != 0) return driver_failed("halt");
    }
    const uint32_t pc = target_.read_pc();
    out::line("halt: pc %s", symbols_.describe(pc).c_str());
    out::field("pc", JsonValue::number(pc));
    return EXIT_OK;
}

// Prints the failure itself, so a caller that gets false has only to return its status.
bool Commands::check_halted(const char* what) {
    if (!target_.run().running()) return true;
    fail(std::string(what) + ": the target is running; \"halt\" or \"wait\" first");
    return false;
}

// The session may end with the target still running, for instance after start or a wait that timed
// out. That case is closed through the run control, the halted one directly through the session.
void Commands::end_session() {
    if (target_.run().running())
        target_.run().disconnect_running();
    else
        session_.disconnect();
}

} // namespace probehost
