// Run control: reset, step, run, go, wait, halt.
#include "probehost/commands/commands.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "probehost/base/output.h"

namespace probehost {

namespace {

constexpr unsigned STOP_GRACE_S = 5;

} // namespace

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
    agdi_addr a{};
    if (session_.api().go_step(AG_GO_STEP, count, &a) != 0) return driver_failed("step");
    out::line("step: pc %s", symbols_.describe(session_.pc()).c_str());
    out::field("pc", JsonValue::number(session_.pc()));
    return EXIT_OK;
}

int Commands::go(const Words& args) {
    RunArgs a;
    std::string error;
    if (!parse_run_args(args, a, error)) return usage_failure("run: " + error);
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
    session_.target_info().run_flags &= ~TI_RUN_TO_FAILED;
    if (timeout_s)
        out::line("run: running (halt within %u s expected)", timeout_s);
    else
        out::line("run: running until the target halts");
    std::fflush(stdout);
    target_.start_run(until ? AG_GO_RUN_TO : AG_GO_RUN, until.value_or(0));
    return wait_for_halt("run", timeout_s, true, until);
}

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
    if (!target_.run().running()) {
        const uint32_t pc = target_.read_pc();
        out::line("wait: halted at pc %s", symbols_.describe(pc).c_str());
        out::field("pc", JsonValue::number(pc));
        return EXIT_OK;
    }
    return wait_for_halt("wait", a.timeout_s.value_or(run_timeout_s_), false, std::nullopt);
}

int Commands::wait_for_halt(const char* what, uint32_t timeout_s, bool stop_at_timeout,
                            std::optional<uint32_t> until) {
    uint32_t result = 0;
    bool stopped = false;
    if (!target_.run().wait(std::chrono::seconds(timeout_s), result)) {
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
    if (until && (session_.target_info().run_flags & TI_RUN_TO_FAILED))
        return fail(plat::format_text("%s: cannot run to 0x%08X (no breakpoint free there)", what,
                                      *until));
    if (stopped)
        return fail(plat::format_text("%s: no halt within %u s; stopped at pc %s", what,
                                      timeout_s, symbols_.describe(target_.read_pc()).c_str()));
    Stop stop;
    if (!target_.read_stop(until, stop)) return driver_failed(what);
    std::string why = describe_stop(stop, target_.points());
    if (until && stop.cause != Stop::Cause::until)
        why += (why.empty() ? "" : ", ") + std::string("before reaching --until ") +
               symbols_.describe(*until);
    out::line("%s: halted at pc %s%s%s", what, symbols_.describe(stop.pc).c_str(),
              why.empty() ? "" : ": ", why.c_str());
    out::field("pc", JsonValue::number(stop.pc));
    out::field("reason", JsonValue::string(stop_cause_word(stop.cause)));
    if (const unsigned n = stop.point ? target_.points().number_of(stop.point) : 0)
        out::field("point", JsonValue::number(n));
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
