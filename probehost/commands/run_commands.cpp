// Run control: reset, step, run, go, wait, halt.
#include "probehost/commands/commands.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "probehost/base/output.h"

namespace probehost {

namespace {

// Bounds in seconds how long reset, halt and a timed-out run wait for the core to obey a stop
// request.
constexpr unsigned STOP_GRACE_S = 5;

} // namespace

// Parses all options before touching the target, so a usage error leaves it as it was. A running
// target is stopped first, then reconnected if a kind was given, then reset.
int Commands::reset(const std::vector<std::string>& args) {
    static const char* const USAGE = "usage: reset [--halt] [--kind hw|vector|system]";
    bool halt = false;
    const char* kind = nullptr;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--halt") {
            halt = true;
        } else if (args[i] == "--kind" && i + 1 < args.size()) {
            // The pre-increment consumes the option's value, so the loop does not read it as an
            // option of its own.
            kind = reset_option(args[++i]);
            if (!kind) return fail("reset: --kind takes hw, vector or system, not \"" + args[i] + "\"");
        } else {
            return fail(USAGE);
        }
    }
    if (target_.run().running()) {
        // Only whether the stop came in time matters here; the run's own result is dropped because
        // the reset follows anyway.
        uint32_t ignored = 0;
        if (!target_.run().stop(std::chrono::seconds(STOP_GRACE_S), ignored))
            return fail("reset: the target does not stop");
    }
    if (kind) {
        // The driver takes its reset kind from the option string of a connect.
        std::string error;
        // Must come before the reset below, which would otherwise still use the kind of the
        // earlier connect.
        if (!target_.reconnect(kind, error)) return fail("reset: " + error);
    }
    return target_.reset("reset", halt);
}

int Commands::step(const std::vector<std::string>& args) {
    uint32_t count = 1;
    // Without an argument the count stays 1. Zero is refused along with text that is no number.
    if (!args.empty() && (!parse_number(args[0], count) || count == 0))
        return fail("bad step count \"" + args[0] + "\"");
    agdi_addr a{};
    if (session_.api().go_step(AG_GO_STEP, count, &a) != 0) return driver_failed("step");
    out::line("step: pc %s", symbols_.describe(session_.pc()).c_str());
    out::field("pc", JsonValue::number(session_.pc()));
    return EXIT_OK;
}

// "run [--until ADDR] [--timeout S]" and "wait [--timeout S]" options.
struct RunOptions {
    bool until = false;
    // Holds an address only when `until` is set; go passes a null pointer to wait_for_halt
    // otherwise.
    uint32_t target = 0;
    uint32_t timeout_s = 0;
};

// Options come as name and value pairs, hence the step of two, and a name without its value gets
// the usage text. A repeated option overrides the earlier one.
int Commands::go(const std::vector<std::string>& args) {
    RunOptions o;
    o.timeout_s = run_timeout_s_;
    std::string error;
    for (size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return fail("usage: run [--until ADDR] [--timeout SECONDS]");
        if (args[i] == "--until") {
            if (!symbols_.resolve(args[i + 1], o.target, error)) return fail(error);
            o.until = true;
        } else if (args[i] == "--timeout") {
            if (!parse_number(args[i + 1], o.timeout_s))
                return fail("bad time-out \"" + args[i + 1] + "\"");
        } else {
            return fail("usage: run [--until ADDR] [--timeout SECONDS]");
        }
    }
    if (target_.run().running()) return fail("run: the target is running already; use \"wait\"");
    // The flag belongs to one run. Cleared before the start, it can only report this run when
    // wait_for_halt tests it.
    session_.target_info().run_flags &= ~TI_RUN_TO_FAILED;
    if (o.timeout_s)
        out::line("run: running (halt within %u s expected)", o.timeout_s);
    else
        out::line("run: running until the target halts");
    // The wait below can block for long; without the flush a piped reader would not see the
    // message until later.
    std::fflush(stdout);
    target_.run().start(o.until ? AG_GO_RUN_TO : AG_GO_RUN, o.target);
    return wait_for_halt("run", o.timeout_s, true, o.until ? &o.target : nullptr);
}

// Returns as soon as the run is started. A later "wait" or "halt" picks up the outcome.
int Commands::start(const std::vector<std::string>&) {
    if (target_.run().running()) return fail("go: the target is running already");
    target_.run().start(AG_GO_RUN);
    out::line("go: running");
    return EXIT_OK;
}

int Commands::wait(const std::vector<std::string>& args) {
    uint32_t timeout_s = run_timeout_s_;
    // Accepts either no arguments or exactly the option with its value.
    if (!args.empty() && (args.size() != 2 || args[0] != "--timeout"))
        return fail("usage: wait [--timeout SECONDS]");
    if (!args.empty() && !parse_number(args[1], timeout_s))
        return fail("bad time-out \"" + args[1] + "\"");
    // A target that is not running counts as success at once, so a script may call "wait" after
    // the core has already halted.
    if (!target_.run().running()) {
        const uint32_t pc = target_.read_pc();
        out::line("wait: halted at pc %s", symbols_.describe(pc).c_str());
        out::field("pc", JsonValue::number(pc));
        return EXIT_OK;
    }
    return wait_for_halt("wait", timeout_s, false, nullptr);
}

// Shared end of "run" and "wait". On a time-out, go asks for the target to be stopped, while wait
// leaves it running so that it can be waited for again. Outcomes are tested in order: driver
// error, refused run-to address, time-out, normal halt.
int Commands::wait_for_halt(const char* what, uint32_t timeout_s, bool stop_at_timeout,
                            const uint32_t* run_to) {
    uint32_t result = 0;
    bool stopped = false;
    if (!target_.run().wait(std::chrono::seconds(timeout_s), result)) {
        if (!stop_at_timeout)
            return fail(plat::format_text("%s: no halt within %u s; the target is still running",
                                          what, timeout_s));
        stopped = true;
        if (!target_.run().stop(std::chrono::seconds(STOP_GRACE_S), result)) {
            std::fprintf(stderr, "probehost: %s: the target does not stop; giving up\n", what);
            // _Exit runs no destructors or exit handlers and need not flush streams, so the
            // message is pushed out by hand first.
            std::fflush(stderr);
            std::_Exit(EXIT_COMMAND_FAILED);
        }
    }
    if (result != 0) return driver_failed(what);
    if (run_to && (session_.target_info().run_flags & TI_RUN_TO_FAILED))
        return fail(plat::format_text("%s: cannot run to 0x%08X (no breakpoint free there)", what,
                                      *run_to));
    // A halt forced by the time-out still fails the command, but it names the place where the core
    // was caught.
    if (stopped)
        return fail(plat::format_text("%s: no halt within %u s; stopped at pc %s", what,
                                      timeout_s, symbols_.describe(target_.read_pc()).c_str()));
    out::line("%s: halted at pc %s", what, symbols_.describe(session_.pc()).c_str());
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
        // With no run in progress on the host's side, the stop request goes straight to the
        // driver.
        if (session_.api().go_step(AG_GO_STOP, 0, &a) != 0) return driver_failed("halt");
    }
    const uint32_t pc = target_.read_pc();
    out::line("halt: pc %s", symbols_.describe(pc).c_str());
    out::field("pc", JsonValue::number(pc));
    return EXIT_OK;
}

// Reports the failure itself, so a caller only has to return when it gets false.
bool Commands::check_halted(const char* what) {
    if (!target_.run().running()) return true;
    fail(std::string(what) + ": the target is running; \"halt\" or \"wait\" first");
    return false;
}

// The disconnect has to match the run state: a run in progress is ended through the run object, an
// idle session directly.
void Commands::end_session() {
    if (target_.run().running())
        target_.run().disconnect_running();
    else
        session_.disconnect();
}

} // namespace probehost
