// The GDB server's run control (c, s, vCont, the interrupt byte, detach)
// and its monitor commands.
#include <chrono>
#include <cstdio>

#include "platform/console.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "probehost/gdb/server.h"
#include "usblink/adapter_entry.h"

namespace probehost {

namespace gdb {

namespace {

// Each wait for client bytes in resume lasts at most this long, so the loop notices the end of a
// run soon after it comes.
constexpr int RUN_POLL_MS = 5;
constexpr int HALT_REPEAT_MS = 50;
constexpr auto STOP_TIME_LIMIT = std::chrono::seconds(5);
constexpr size_t RECEIVE_CHUNK = 4096;
// A probe whose library does not tell its buffer takes at least this much.
constexpr uint32_t FALLBACK_PROBE_BUFFER = 0x1000;

const char* const MONITOR_HELP =
    "monitor commands:\n"
    "  help          this text\n"
    "  reset         reset the target; it stays halted at its first instruction\n"
    "  reset halt    the same\n"
    "  halt          halt the target\n"
    "  erase         erase the whole flash\n"
    "  clock HZ      set the probe's SWD clock, 10000 to 10000000 Hz (the probe\n"
    "                connects again: the target is reset and halts)\n";

} // namespace

void Server::request_halt() {
    agdi_addr a{};
    session_.api().go_step(AG_GO_STOP, 0, &a);
}

void Server::start_run() {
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

// Remembered memory is dropped first, since running code may change it. A step is one driver call;
// a run goes on in the background while the loop watches the socket and the run in turn. The text
// returned is the stop reply for serve_client to send, and `after` changes only when the
// connection or the session is over.
std::string Server::resume(Client& client, bool step, After& after) {
    target_.forget_memory();
    target_.core_runs();
    session_.clear_error_text();
    if (step) {
        agdi_addr a{};
        if (session_.api().go_step(AG_GO_STEP, 1, &a) != 0 || session_.exit_requested()) {
            after = After::end;
            return "E01";
        }
        return std::string("T05") + STOP_THREAD_PART;
    }
    start_run();
    bool interrupted = false;
    auto last_halt = std::chrono::steady_clock::now();
    std::vector<uint8_t> buffer(RECEIVE_CHUNK);
    TargetRun& run = host_.run();
    while (run.running()) {
        const auto wait = client.socket.wait_readable(RUN_POLL_MS);
        // A halt that came before the run had started the core is undone by
        // the start: ask again until the run returns.
        if (interrupted && std::chrono::steady_clock::now() - last_halt >
                               std::chrono::milliseconds(HALT_REPEAT_MS)) {
            request_halt();
            last_halt = std::chrono::steady_clock::now();
        }
        if (wait == plat::Socket::Wait::timeout) continue;
        const long n = wait == plat::Socket::Wait::ready
                           ? client.socket.receive(buffer.data(), buffer.size())
                           : -1;
        // -2 counts as nothing read this time. A result of 0 or another negative value means the
        // client is gone, and so does a failed wait, which became -1 above.
        if (n == -2) continue;
        if (n <= 0) {
            // The client went away: the core halts for the next one.
            stop_run();
            client.reply = false;
            after = After::leave;
            return "";
        }
        client.reader.feed(buffer.data(), static_cast<size_t>(n), client.events);
        std::vector<PacketEvent> events = std::exchange(client.events, {});
        for (const PacketEvent& e : events) {
            // Only the first interrupt byte asks for a halt here; the timed repeat above covers
            // the rest.
            if (e.kind == PacketEvent::Kind::interrupt && !interrupted) {
                interrupted = true;
                request_halt();
                last_halt = std::chrono::steady_clock::now();
            }
            // In all-stop mode GDB sends nothing else while the target runs.
        }
    }
    uint32_t run_result = 0;
    // running() is false by now, so no waiting time is needed: the call fetches the driver's
    // result.
    run.wait(std::chrono::milliseconds(0), run_result);
    if (run_result != 0 || session_.exit_requested()) {
        after = After::end;
        return "E01";
    }
    // An interrupt wins over whatever else stopped the core: the reply is "T02thread:1;".
    if (interrupted) return plat::format_text("T%02x%s", INT_SIGNAL, STOP_THREAD_PART);
    return "T" + target_.stop_reason() + STOP_THREAD_PART;
}

// Each branch sets `text` and `ok`. The text goes to GDB as hex in an "O" packet and the result
// follows as the reply, so a failed command yields both its message and E01.
std::string Server::monitor(Client& client, const std::string& command) {
    target_.forget_memory();
    target_.core_runs();
    std::vector<std::string> words;
    std::string text;
    bool ok = true;
    if (!split_words(command, words) || words.empty() || words[0] == "help") {
        text = MONITOR_HELP;
    } else if (words[0] == "reset" && (words.size() == 1 || (words.size() == 2 && words[1] == "halt"))) {
        session_.clear_error_text();
        ok = session_.api().init(AG_INIT_RESET, nullptr) == 0 && !session_.exit_requested();
        text = ok ? plat::format_text("reset: halted at pc 0x%08x\n", session_.pc())
                  : "reset failed\n";
    } else if (words[0] == "halt" && words.size() == 1) {
        agdi_addr a{};
        ok = session_.api().go_step(AG_GO_STOP, 0, &a) == 0;
        text = ok ? plat::format_text("halted at pc 0x%08x\n", target_.pc()) : "halt failed\n";
    } else if (words[0] == "erase" && words.size() == 1) {
        session_.clear_error_text();
        ok = host_.erase_all("erase") == EXIT_OK;
        text = ok ? "erase: the whole flash is erased\n"
                  : "erase failed: " + session_.error_text() + "\n";
    } else if (words[0] == "clock" && words.size() == 2) {
        uint32_t hz = 0;
        std::string error;
        // `error` stays empty when the number itself does not parse, so "clock abc" answers with:
        // bad clock "abc". A refusal by set_clock shows its own text if it gave one.
        ok = parse_number(words[1], hz) && host_.set_clock(hz, error);
        text = ok ? plat::format_text("clock: %u Hz; the target was reset and is halted at pc "
                                      "0x%08x\n",
                                      host_.map().clock_hz, session_.pc())
                  : "clock: " + (error.empty() ? "bad clock \"" + words[1] + "\"" : error) + "\n";
    } else {
        ok = false;
        text = "unknown monitor command \"" + command + "\"; \"monitor help\" lists them\n";
    }
    std::fflush(stdout);
    if (!send_packet(client, "O" + to_hex(text))) return "";
    return ok ? "OK" : "E01";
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
