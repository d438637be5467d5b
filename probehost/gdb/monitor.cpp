// The GDB server's monitor commands ("monitor help" in GDB).
#include <cstdio>

#include "platform/console.h"
#include "probehost/gdb/server.h"
#include "probehost/target/core_debug.h"

namespace probehost::gdb {

namespace {

// Also printed after an unknown command, so a new command needs its line here as well as a branch
// in monitor().
const char* const MONITOR_HELP =
    "monitor commands:\n"
    "  help                 this text\n"
    "  reset [halt|init]    reset the target; it stays halted at its first instruction\n"
    "                       (init: the same, vector catch set up again)\n"
    "  reset run            reset the target and let it run\n"
    "  halt                 halt the target\n"
    "  erase                erase the whole flash\n"
    "  clock HZ             set the probe's SWD clock, 10000 to 10000000 Hz (the probe\n"
    "                       connects again: the target is reset and halts)\n"
    "  vector_catch [hard|mm|bus|usage|reset|all|none]...\n"
    "                       halt on these faults and on reset (default: hard)\n"
    "  semihosting enable|disable\n"
    "                       serve the program's BKPT 0xAB requests (default: disable)\n"
    "  rtt start [ADDR]|stop\n"
    "                       RTT channel 0 on the --rtt-port while the target runs\n"
    "  reg [NAME [VALUE]]   show the registers, one, or set one\n"
    "  mdw ADDR [COUNT]     show COUNT words of memory (default 1)\n"
    "  mww ADDR VALUE       write a word of memory\n"
    "GDB keeps registers it has read: after reset, reg or mww type\n"
    "\"maint flush register-cache\" (or flushregs).\n";

} // namespace

// Runs one command that query() has decoded from hex in a qRcmd packet. Each branch leaves its
// message in text and its result in ok. The message goes to GDB as console packets first, then the
// returned OK or E01 becomes the packet's reply in handle(). That function does not halt a running
// core for 'q' packets, so each branch that needs a halted core has to stop it itself.
std::string Server::monitor(Client& client, const std::string& command) {
    target_.forget_memory();
    target_.core_runs();
    std::vector<std::string> words;
    std::string text;
    bool ok = true;
    // The limits count the words after the name: is("mdw", 1, 2) accepts two or three words in
    // all. A known command with a wrong count matches no branch and ends as an unknown command.
    const auto is = [&](const char* name, size_t min_args, size_t max_args) {
        return words[0] == name && words.size() >= 1 + min_args && words.size() <= 1 + max_args;
    };
    // The empty check must come before any use of words[0], here and in the is() calls below. Text
    // that cannot be split gets the help and still replies OK.
    if (!split_words(command, words) || words.empty() || words[0] == "help") {
        text = MONITOR_HELP;
    } else if (is("reset", 0, 1) && (words.size() == 1 || words[1] == "halt" ||
                                     words[1] == "init" || words[1] == "run")) {
        // A run call still inside the driver has to return before the reset. If the core does not
        // stop within the time limit, stop_run() ends the whole process.
        stop_run();
        session_.clear_error_text();
        ok = session_.api().init(AG_INIT_RESET, nullptr) == 0 && !session_.exit_requested();
        // Forgotten even when the reset failed; with RTT still on, poll_rtt() looks for the
        // control block again during the next run.
        rtt_.forget();
        if (!ok) {
            text = "reset failed" +
                   (session_.error_text().empty() ? "" : ": " + session_.error_text()) + "\n";
        } else if (words.size() == 2 && words[1] == "run") {
            // Returns without waiting for a halt, so GDB still believes the core is halted. A
            // later continue joins this run, because resume() starts one only if none is running.
            // start_run() also sets the vector catches again.
            start_run();
            text = "reset: running\n";
        } else {
            if (words.size() == 2 && words[1] == "init") ok = host_.core_debug().apply();
            text = plat::format_text("reset: halted at pc 0x%08x\n", session_.pc());
        }
    } else if (is("halt", 0, 0)) {
        // An active run is ended through stop_run(), which waits for the driver's call to return;
        // without one, the stop request goes to the driver directly.
        if (host_.run().running()) {
            ok = stop_run();
        } else {
            agdi_addr a{};
            ok = session_.api().go_step(AG_GO_STOP, 0, &a) == 0;
        }
        text = ok ? plat::format_text("halted at pc 0x%08x\n", target_.pc()) : "halt failed\n";
    } else if (is("erase", 0, 0)) {
        stop_run();
        session_.clear_error_text();
        ok = host_.erase_all("erase") == EXIT_OK;
        text = ok ? "erase: the whole flash is erased\n"
                  : "erase failed: " + session_.error_text() + "\n";
    } else if (is("clock", 1, 1)) {
        stop_run();
        uint32_t hz = 0;
        std::string error;
        // The error stays empty when the number itself does not parse, which is how the message
        // below tells a bad number from a clock that set_clock() refused.
        ok = parse_number(words[1], hz) && host_.set_clock(hz, error);
        text = ok ? plat::format_text("clock: %u Hz; the target was reset and is halted at pc "
                                      "0x%08x\n",
                                      host_.map().clock_hz, session_.pc())
                  : "clock: " + (error.empty() ? "bad clock \"" + words[1] + "\"" : error) + "\n";
    } else if (words[0] == "vector_catch") {
        // Starts from the current set, and the parsed result is stored only if every word was
        // accepted.
        uint32_t bits = host_.core_debug().vector_catch();
        std::string error;
        ok = parse_vector_catch(std::vector<std::string>(words.begin() + 1, words.end()), bits,
                                error);
        if (ok) {
            host_.core_debug().set_vector_catch(bits);
            text = "vector_catch: " + vector_catch_text(bits) + "\n";
        } else {
            text = error + "\n";
        }
    } else if (is("semihosting", 0, 1)) {
        // Without an argument the setting is only reported. resume() reads it after the core
        // halts, so a change counts from the next halt.
        if (words.size() == 2 && (words[1] == "enable" || words[1] == "disable"))
            semihosting_ = words[1] == "enable";
        else if (words.size() == 2)
            ok = false;
        text = ok ? std::string("semihosting: ") + (semihosting_ ? "enabled" : "disabled") + "\n"
                  : "semihosting takes enable or disable\n";
    } else if (is("rtt", 1, 2) && (words[1] == "start" || words[1] == "stop")) {
        if (words[1] == "stop") {
            // The listener stays open, so a later start works on the same port.
            rtt_on_ = false;
            rtt_client_.close();
            text = "rtt: stopped\n";
        } else if (!rtt_listener_) {
            ok = false;
            text = "rtt: start the server with --rtt-port N first\n";
        } else {
            std::optional<uint32_t> address;
            uint32_t a = 0;
            std::string error;
            if (words.size() == 3 && !host_.symbols().resolve(words[2], a, error)) {
                ok = false;
                text = "rtt: " + error + "\n";
            } else {
                if (words.size() == 3) address = a;
                // The program may set its block up only once it runs: a
                // search that finds nothing now is tried again while it runs.
                rtt_on_ = true;
                // A given address without a control block turns RTT off again, since poll_rtt()
                // searches without any address and would not retry that one.
                if (rtt_.find(address, error))
                    text = plat::format_text("rtt: control block at 0x%08x, %u up and %u down "
                                             "channel(s); channel 0 on port %u\n",
                                             rtt_.address(), rtt_.up_count(), rtt_.down_count(),
                                             rtt_listener_.local_port());
                else if (address)
                    ok = false, rtt_on_ = false, text = error + "\n";
                else
                    text = error + "; searched again while the target runs\n";
            }
        }
    } else if (is("reg", 0, 2)) {
        text =
            target_.monitor_registers(std::vector<std::string>(words.begin() + 1, words.end()), ok);
    } else if (is("mdw", 1, 2)) {
        uint32_t address = 0, count = 1;
        std::string error;
        // The limit is one probe buffer: packet_size_ is twice the buffer and a word has 4 bytes.
        // With a buffer of 0x1000 bytes, packet_size_ is 8192 and COUNT may reach 1024.
        ok = host_.symbols().resolve(words[1], address, error) &&
             (words.size() == 2 ||
              (parse_number(words[2], count) && count > 0 && count <= packet_size_ / 8));
        if (!ok) {
            text = error.empty() ? "usage: mdw ADDR [COUNT] (COUNT 1 to " +
                                       std::to_string(packet_size_ / 8) + ")\n"
                                 : "mdw: " + error + "\n";
        } else {
            std::vector<uint8_t> bytes;
            // The alignment test comes first, so an address such as 0x20000002 is never read.
            ok = (address & 3) == 0 && target_.read_memory(address, 4 * count, bytes);
            if (!ok) {
                text = plat::format_text("mdw: cannot read %u word(s) at 0x%08x%s\n", count,
                                         address, (address & 3) ? " (not word-aligned)" : "");
            } else {
                // Four words a line: for a COUNT of 6, addresses are printed at i = 0 and 4, and
                // lines end after i = 3 and 5.
                for (uint32_t i = 0; i < count; ++i) {
                    if (i % 4 == 0) text += plat::format_text("0x%08x:", address + 4 * i);
                    // Memory bytes 78 56 34 12 show as 12345678.
                    text += plat::format_text(" %08x", get_le32(&bytes[4 * i]));
                    if (i % 4 == 3 || i + 1 == count) text += "\n";
                }
            }
        }
    } else if (is("mww", 2, 2)) {
        uint32_t address = 0, value = 0;
        std::string error;
        // Only resolve() fills error; a bad value or an unaligned address leaves it empty and gets
        // the general message below.
        ok = host_.symbols().resolve(words[1], address, error) && parse_number(words[2], value) &&
             (address & 3) == 0;
        uint8_t b[4];
        put_le32(b, value);
        if (ok) ok = target_.write_memory(address, b, 4);
        text = ok ? plat::format_text("0x%08x: %08x\n", address, value)
                  : "mww: " +
                        (error.empty() ? "cannot write a word there (give a word-aligned "
                                         "RAM or register address and a value)"
                                       : error) +
                        "\n";
    } else {
        // GDB shows an error reply only as "Protocol error with Rcmd": the
        // message and the help go to its console instead.
        text = "error: unknown monitor command \"" + command + "\"\n" + MONITOR_HELP;
    }
    std::fflush(stdout);
    // The text must go out before the final reply, which ends the command for GDB. If sending
    // fails the connection is unusable, and the empty result carries no status.
    if (!send_console(client, text)) return "";
    return ok ? "OK" : "E01";
}

} // namespace probehost::gdb
