// The GDB server's run control (c, s, vCont, the interrupt byte, detach),
// with semihosting and RTT served while the core runs.
#include <chrono>
#include <cstdio>

#include "platform/console.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/library.h"
#include "probehost/gdb/server.h"
#include "probehost/target/core_debug.h"
#include "usblink/adapter_entry.h"

namespace probehost {

namespace gdb {

namespace {

constexpr int RUN_POLL_MS = 5;
constexpr int HALT_REPEAT_MS = 50;
constexpr auto STOP_TIME_LIMIT = std::chrono::seconds(5);
// RTT moves data this often while the core runs.
constexpr auto RTT_POLL = std::chrono::milliseconds(20);
constexpr size_t RTT_CHUNK = 1024;
// A probe whose library does not tell its buffer takes at least this much.
constexpr uint32_t FALLBACK_PROBE_BUFFER = 0x1000;

} // namespace

void Server::request_halt() {
    agdi_addr a{};
    session_.api().go_step(AG_GO_STOP, 0, &a);
}

void Server::start_run() {
    // The driver's resets clear DEMCR's catches: they go back before each run.
    host_.core_debug().apply();
    host_.run().start(AG_GO_RUN);
}

// The driver's result is fetched but not passed on; callers learn only whether the run has come
// back. With no run in progress this is a short wait. A core that will not stop within the limit
// ends the process here, so it does not show up as a false return.
bool Server::stop_run() {
    TargetRun& run = host_.run();
    uint32_t result = 0;
    if (!run.running()) return run.wait(std::chrono::milliseconds(1), result);
    if (!run.stop(STOP_TIME_LIMIT, result)) {
        // The driver's run call never returns: nothing can use it again.
        std::fprintf(stderr, "probehost: gdbserver: the target does not stop; giving up\n");
        std::fflush(stderr);
        // _Exit skips destructors and atexit handlers, which could touch the driver while its call
        // is still pending. It need not flush streams either, hence the fflush before it.
        std::_Exit(EXIT_COMMAND_FAILED);
    }
    return true;
}

void Server::poll_rtt() {
    if (!rtt_on_ || !rtt_listener_) return;
    std::string error;
    if (!rtt_client_) {
        rtt_client_ = rtt_listener_.accept(0, error);
        if (rtt_client_) {
            std::printf("gdbserver: RTT client %s connected\n", rtt_client_.peer_text().c_str());
            std::fflush(stdout);
        }
    }
    if (!rtt_.found() && !rtt_.find(std::nullopt, error)) return;
    std::string up;
    if (rtt_client_ && rtt_.read_up(0, up, error) && !up.empty() &&
        !rtt_client_.send_all(reinterpret_cast<const uint8_t*>(up.data()), up.size(), 1000))
        rtt_client_.close();
    if (!rtt_client_ || rtt_.down_count() == 0) return;
    uint8_t buffer[RTT_CHUNK];
    if (rtt_client_.wait_readable(0) != plat::Socket::Wait::ready) return;
    const long n = rtt_client_.receive(buffer, sizeof buffer);
    if (n == 0 || n == -1) {
        std::printf("gdbserver: RTT client left\n");
        std::fflush(stdout);
        rtt_client_.close();
        return;
    }
    // What the buffer has no room for now is dropped: the RTT port is a
    // terminal, not a file transfer.
    size_t taken = 0;
    if (n > 0) rtt_.write_down(0, std::string(reinterpret_cast<char*>(buffer), n), taken, error);
}

std::string Server::resume(Client& client, bool step, After& after) {
    // An interrupt that came while the core was halted is this resume's stop.
    for (auto it = client.events.begin(); it != client.events.end();)
        if (it->kind == PacketEvent::Kind::interrupt) {
            client.pending_interrupt = true;
            it = client.events.erase(it);
        } else {
            ++it;
        }
    if (client.pending_interrupt) {
        client.pending_interrupt = false;
        if (host_.run().running()) stop_run();
        return plat::format_text("T%02x%s", INT_SIGNAL, STOP_THREAD_PART);
    }
    target_.forget_memory();
    target_.core_runs();
    session_.clear_error_text();
    if (step) {
        agdi_addr a{};
        if (!target_.arm_watchpoints_for_step() || session_.api().go_step(AG_GO_STEP, 1, &a) != 0 ||
            session_.exit_requested()) {
            after = After::end;
            return "E01";
        }
        return "T" + target_.stop_reason(true) + STOP_THREAD_PART;
    }
    for (;;) {
        if (!host_.run().running()) start_run();
        bool interrupted = false;
        auto last_halt = std::chrono::steady_clock::now();
        auto last_rtt = last_halt;
        TargetRun& run = host_.run();
        while (run.running()) {
            const After got = receive(client, RUN_POLL_MS);
            const auto now = std::chrono::steady_clock::now();
            // A halt that came before the run had started the core is undone
            // by the start: ask again until the run returns.
            if (interrupted && now - last_halt > std::chrono::milliseconds(HALT_REPEAT_MS)) {
                request_halt();
                last_halt = now;
            }
            if (got != After::stay) {
                // The client went away: the core halts for the next one.
                stop_run();
                client.reply = false;
                after = After::leave;
                return "";
            }
            if (plat::interrupt_signal()) {
                // The server ends; the core runs on without it.
                client.reply = false;
                after = After::interrupted;
                return "";
            }
            if (now - last_rtt > RTT_POLL) {
                poll_rtt();
                last_rtt = now;
            }
            for (auto it = client.events.begin(); it != client.events.end();) {
                if (it->kind != PacketEvent::Kind::interrupt) {
                    // In all-stop mode GDB sends nothing else while the target
                    // runs: the rest waits for the stop.
                    ++it;
                    continue;
                }
                it = client.events.erase(it);
                if (!interrupted) {
                    interrupted = true;
                    request_halt();
                    last_halt = now;
                }
            }
        }
        uint32_t run_result = 0;
        run.wait(std::chrono::milliseconds(0), run_result);
        if (run_result != 0 || session_.exit_requested()) {
            after = After::end;
            return "E01";
        }
        poll_rtt();
        if (interrupted) return plat::format_text("T%02x%s", INT_SIGNAL, STOP_THREAD_PART);
        if (semihosting_) {
            switch (semihost_.serve()) {
            case Semihosting::Outcome::none:
                break;
            case Semihosting::Outcome::served:
                continue;
            case Semihosting::Outcome::exited:
                std::printf("gdbserver: the program exited with status %d (semihosting)\n",
                            semihost_.exit_code());
                std::fflush(stdout);
                client.exited = true;
                return plat::format_text("W%02x", semihost_.exit_code() & 0xFF);
            case Semihosting::Outcome::failed:
                send_console(client, semihost_.error() + "\n");
                break;
            }
        }
        return stopped(client);
    }
}

std::string Server::stopped(Client& client) {
    const HaltCause cause = host_.core_debug().halt_cause();
    if (cause.vector_catch) {
        std::string text;
        for (const std::string& line : host_.core_debug().describe(cause, host_.symbols()))
            text += "caught: " + line + "\n";
        std::printf("gdbserver: %s", text.c_str());
        std::fflush(stdout);
        send_console(client, text);
        const uint32_t signal = cause.exception == 0 ? TRAP_SIGNAL : FAULT_SIGNAL;
        return plat::format_text("T%02x%s", signal, STOP_THREAD_PART);
    }
    return "T" + target_.stop_reason(false) + STOP_THREAD_PART;
}

// The library is opened here only for this question, and the number is returned by value before
// `adapter` goes out of scope. A missing function, a return of 0 or a capacity of 0 leads to the
// fallback of 4096 bytes.
uint32_t probe_buffer_size(const std::string& driver_dir) {
    const std::string path = plat::join_path(driver_dir, plat::shared_library_name("usblink"));
    plat::Library adapter(path.c_str());
    const auto get_info = adapter.function<adapter_getInfo_fn>("adapter_getInfo");
    uint32_t capacity = 0, second = 0;
    if (!get_info || get_info(0, &capacity, &second) == 0 || capacity == 0)
        return FALLBACK_PROBE_BUFFER;
    return capacity;
}

} // namespace gdb

} // namespace probehost
