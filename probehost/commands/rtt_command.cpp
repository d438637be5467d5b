// "rtt": the program's RTT up channel on standard output while it runs,
// standard input to its down channel 0.
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/console.h"
#include "platform/interrupt.h"
#include "probehost/base/output.h"
#include "probehost/commands/commands.h"
#include "probehost/target/rtt.h"

namespace probehost {

namespace {

// How long the search for the control block goes on while the program
// starts up, and how often the channels are looked at.
constexpr auto FIND_TIME_LIMIT = std::chrono::seconds(10);
constexpr auto POLL = std::chrono::milliseconds(10);

// Standard input on a thread of its own: nothing waits for a line that may
// never come. The thread blocks in the read and is left behind at the end.
class InputQueue {
  public:
    InputQueue() : state_(std::make_shared<State>()) {
        std::thread([state = state_] {
            for (;;) {
                const int c = std::getc(stdin);
                std::lock_guard<std::mutex> lock(state->mutex);
                if (c == EOF) {
                    state->ended = true;
                    return;
                }
                state->bytes.push_back(static_cast<char>(c));
            }
        }).detach();
    }
    std::string& pending() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        while (!state_->bytes.empty()) {
            held_ += state_->bytes.front();
            state_->bytes.pop_front();
        }
        return held_;
    }

  private:
    struct State {
        std::mutex mutex;
        std::deque<char> bytes;
        bool ended = false;
    };
    std::shared_ptr<State> state_;
    std::string held_;
};

} // namespace

int Commands::rtt(const Words& args) {
    static const char* const USAGE =
        "usage: rtt [--channel N] [--timeout SECONDS] [--address ADDR]";
    uint32_t channel = 0, timeout_s = 0;
    std::optional<uint32_t> address;
    for (size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return usage_failure(USAGE);
        const std::string& value = args[i + 1];
        std::string error;
        uint32_t a = 0;
        if (args[i] == "--channel") {
            if (!parse_number(value, channel)) return usage_failure("rtt: bad channel \"" + value + "\"");
        } else if (args[i] == "--timeout") {
            if (!parse_number(value, timeout_s)) return usage_failure("rtt: bad time-out \"" + value + "\"");
        } else if (args[i] == "--address") {
            if (!address_of("rtt", value, a)) return EXIT_USAGE;
            address = a;
        } else {
            return usage_failure(USAGE);
        }
    }
    Rtt rtt(target_);
    if (!target_.run().running()) target_.start_run(AG_GO_RUN);
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    // The program sets its control block up after its start: look again
    // while it starts.
    while (!rtt.find(address, error)) {
        if (const int signal = plat::interrupt_signal()) return plat::interrupt_exit_status(signal);
        if (session_.exit_requested() || address ||
            std::chrono::steady_clock::now() - started > FIND_TIME_LIMIT ||
            !target_.run().running())
            return fail(error + (address ? "" : " (searched for 10 s while the target ran)"));
        std::this_thread::sleep_for(POLL);
    }
    std::string text;
    if (!rtt.read_up(channel, text, error)) return fail(error);
    out::info("rtt: control block at 0x%08X; up channel %u to standard output, standard input to "
              "down channel 0; %s",
              rtt.address(), channel,
              timeout_s ? plat::format_text("for %u s", timeout_s).c_str()
                        : "until the target halts or Ctrl-C");
    out::field("address", JsonValue::number(rtt.address()));
    std::FILE* stream = out::json() ? stderr : stdout;
    InputQueue input;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    for (;;) {
        if (!text.empty()) {
            std::fwrite(text.data(), 1, text.size(), stream);
            std::fflush(stream);
        }
        std::string& pending = input.pending();
        if (!pending.empty() && rtt.down_count() > 0) {
            size_t taken = 0;
            if (!rtt.write_down(0, pending, taken, error)) return fail(error);
            pending.erase(0, taken);
        }
        if (const int signal = plat::interrupt_signal()) return plat::interrupt_exit_status(signal);
        const bool running = target_.run().running();
        if (timeout_s && std::chrono::steady_clock::now() > deadline) {
            out::info("rtt: %u s passed; the target %s", timeout_s,
                      running ? "runs on" : "is halted");
            return EXIT_OK;
        }
        if (!running) break;
        std::this_thread::sleep_for(POLL);
        if (!rtt.read_up(channel, text, error)) return fail(error);
    }
    // The last words before the halt.
    if (!rtt.read_up(channel, text, error)) return fail(error);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    return wait_for_halt("rtt", 1, true, std::nullopt);
}

} // namespace probehost
