#include "probehost/gdb/server.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/interrupt.h"
#include "probehost/base/output.h"
#include "probehost/target/core_debug.h"
#include "probehost/target/target_crc.h"

namespace probehost::gdb {

namespace {

// A client that starts a packet must finish it within this time, and take
// what is sent to it within the same.
constexpr int PACKET_TIME_LIMIT_MS = 10000;
// Waits that nothing ends look at interrupts this often.
constexpr int IDLE_POLL_MS = 200;
// A connection that comes while a client is served waits this long for that
// client's end before it is refused.
constexpr int HANDOVER_GRACE_MS = 1000;
// A refused client gets this long to send its first packet.
constexpr int REFUSE_WAIT_MS = 2000;
constexpr size_t RECEIVE_CHUNK = 4096;

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string error_reply(int code) {
    return plat::format_text("E%02x", code);
}

} // namespace


bool parse_server_options(const std::vector<std::string>& args, ServerOptions& options,
                          std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--once") {
            options.once = true;
            continue;
        }
        if (i + 1 >= args.size() || (a != "--port" && a != "--bind" && a != "--rtt-port")) {
            error = "usage: gdbserver [--port N] [--bind ADDR] [--once] [--rtt-port N]";
            return false;
        }
        const std::string& value = args[++i];
        if (a == "--port" || a == "--rtt-port") {
            uint32_t port = 0;
            if (!parse_number(value, port) || port > 0xFFFF) {
                error = "bad port \"" + value + "\": give 0 to 65535 (0 picks a free one)";
                return false;
            }
            (a == "--port" ? options.port : options.rtt_port) = static_cast<uint16_t>(port);
            if (a == "--rtt-port") options.rtt = true;
        } else {
            options.bind = value;
        }
    }
    return true;
}

Server::Server(Target& host, HostSession& session, uint32_t probe_buffer)
    : host_(host), session_(session), target_(host, session),
      // A memory read of one probe buffer fits one reply (two hex digits a byte).
      packet_size_(2 * size_t{probe_buffer}),
      semihost_(host,
                {[this](const std::string& text) {
                     std::fwrite(text.data(), 1, text.size(), stdout);
                     std::fflush(stdout);
                     if (client_) send_console(*client_, text);
                 },
                 // The server's console gives the target no input.
                 [](uint8_t*, size_t) -> size_t { return 0; }}),
      rtt_(host) {}

Server::~Server() {
    stop_doorman();
}

bool Server::listen(const ServerOptions& options) {
    options_ = options;
    std::string error;
    listener_ = plat::Socket::listen_tcp(options.bind, options.port, error);
    if (!listener_) {
        std::fprintf(stderr, "probehost: gdbserver: %s\n", error.c_str());
        return false;
    }
    if (options.rtt) {
        rtt_listener_ = plat::Socket::listen_tcp(options.bind, options.rtt_port, error);
        if (!rtt_listener_) {
            std::fprintf(stderr, "probehost: gdbserver: RTT port: %s\n", error.c_str());
            return false;
        }
    }
    if (!plat::is_loopback_address(options.bind))
        std::fprintf(stderr,
                     "probehost: gdbserver: warning: listening on %s: anyone who reaches this "
                     "port controls the target\n",
                     options.bind.c_str());
    std::printf("gdbserver: listening on %s:%u\n", options.bind.c_str(), listener_.local_port());
    if (rtt_listener_)
        std::printf("gdbserver: RTT on %s:%u after \"monitor rtt start\"\n",
                    options.bind.c_str(), rtt_listener_.local_port());
    std::fflush(stdout);
    return true;
}

int Server::interrupted() {
    const int signal = plat::interrupt_signal();
    // The breakpoints are armed only while the core runs and taken out at
    // every halt; the records go here, the rest with the session's end.
    const bool running = host_.run().running();
    if (!running) target_.remove_all_points();
    std::printf("gdbserver: %s: stopping; breakpoints and watchpoints removed, the target %s\n",
                signal == 15 ? "SIGTERM" : "interrupted", running ? "runs on" : "stays halted");
    std::fflush(stdout);
    return plat::interrupt_exit_status(signal);
}

int Server::serve() {
    std::string error;
    for (;;) {
        if (plat::interrupt_signal()) return interrupted();
        plat::Socket client;
        {
            std::lock_guard<std::mutex> lock(handover_lock_);
            client = std::move(handover_);
        }
        if (!client) client = listener_.accept(IDLE_POLL_MS, error);
        if (!client) {
            if (error.empty()) continue;
            std::fprintf(stderr, "probehost: gdbserver: %s\n", error.c_str());
            stop_run();
            return EXIT_COMMAND_FAILED;
        }
        // A target left running by the last client's detach halts for this one.
        if (!stop_run()) {
            std::fprintf(stderr, "probehost: gdbserver: the target does not halt\n");
            return EXIT_COMMAND_FAILED;
        }
        const std::string peer = client.peer_text();
        std::printf("gdbserver: client %s connected\n", peer.c_str());
        std::fflush(stdout);
        const Stopwatch& clock = host_.stopwatch();
        const uint64_t started = clock.now_us();
        start_doorman(peer);
        const After after = serve_client(client);
        stop_doorman();
        client.close();
        if (after == After::interrupted) return interrupted();
        target_.remove_all_points();
        target_.forget_memory();
        // A load the client did not finish is its own: the next client's
        // load must not program it.
        target_.drop_load();
        std::printf("gdbserver: client left after %.3f s of target work%s\n",
                    static_cast<double>(clock.now_us() - started) / 1e6,
                    clock.modelled ? " (modelled)" : "");
        std::fflush(stdout);
        if (session_.exit_requested()) {
            stop_run();
            std::fprintf(stderr, "probehost: gdbserver: the driver ended the session%s%s\n",
                         session_.error_text().empty() ? "" : ": ",
                         session_.error_text().c_str());
            return EXIT_COMMAND_FAILED;
        }
        // A run the driver failed ends the session.
        if (after == After::end) {
            stop_run();
            return EXIT_COMMAND_FAILED;
        }
        // A client that detached leaves the core running, also past the
        // session's end.
        if (options_.once) return EXIT_OK;
    }
}

void Server::start_doorman(const std::string& served) {
    doorman_on_ = true;
    doorman_ = std::thread([this, served] {
        std::string error;
        while (doorman_on_) {
            plat::Socket other = listener_.accept(IDLE_POLL_MS, error);
            if (!other) continue;
            // A client that reconnects comes while the server is still
            // noticing its last connection's end: it gets that long.
            const auto grace =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(HANDOVER_GRACE_MS);
            while (doorman_on_ && std::chrono::steady_clock::now() < grace)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!doorman_on_) {
                // The client left meanwhile: this one is the next.
                std::lock_guard<std::mutex> lock(handover_lock_);
                handover_ = std::move(other);
                return;
            }
            refuse(other, served);
        }
    });
}

void Server::refuse(plat::Socket& other, const std::string& served) {
    const std::string peer = other.peer_text();
    const std::string text = "the target is being debugged by " + served +
                             "; probehost serves one GDB client at a time";
    std::printf("gdbserver: client %s refused: %s\n", peer.c_str(), text.c_str());
    std::fflush(stdout);
    // GDB shows an "E." reply's text ("Remote failure reply: ..."): each
    // packet it sends gets one until it gives up, or for a short while.
    PacketReader reader(packet_size_);
    std::vector<PacketEvent> events;
    const std::string reply = "+" + frame_packet("E." + text);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(REFUSE_WAIT_MS);
    while (std::chrono::steady_clock::now() < deadline) {
        if (other.wait_readable(IDLE_POLL_MS) != plat::Socket::Wait::ready) continue;
        uint8_t buffer[RECEIVE_CHUNK];
        const long n = other.receive(buffer, sizeof buffer);
        if (n == 0 || n == -1) break;
        if (n < 0) continue;
        reader.feed(buffer, static_cast<size_t>(n), events);
        for (const PacketEvent& e : std::exchange(events, {}))
            if (e.kind == PacketEvent::Kind::packet &&
                !other.send_all(reinterpret_cast<const uint8_t*>(reply.data()), reply.size(),
                                REFUSE_WAIT_MS))
                return;
    }
}

void Server::stop_doorman() {
    doorman_on_ = false;
    if (doorman_.joinable()) doorman_.join();
}

bool Server::send_bytes(Client& client, const std::string& bytes) {
    return client.socket.send_all(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                  PACKET_TIME_LIMIT_MS);
}

// The framed packet is kept because a '-' from GDB asks for it again. Only the latest one is held:
// after a monitor command that is the final reply, not the "O" packet before it.
bool Server::send_packet(Client& client, const std::string& payload) {
    client.last_sent = frame_packet(payload);
    return send_bytes(client, client.last_sent);
}

bool Server::send_console(Client& client, const std::string& text) {
    // GDB takes console output in packets of its own size.
    constexpr size_t PIECE = 512;
    for (size_t at = 0; at < text.size(); at += PIECE)
        if (!send_packet(client, "O" + to_hex(std::string_view(text).substr(at, PIECE))))
            return false;
    return true;
}

Server::After Server::receive(Client& client, int timeout_ms) {
    const bool inside = client.reader.inside_packet();
    const int wait_ms = inside ? PACKET_TIME_LIMIT_MS : timeout_ms;
    const auto wait = client.socket.wait_readable(wait_ms);
    if (wait == plat::Socket::Wait::timeout) {
        if (inside && !plat::interrupt_signal()) {
            doorman_on_ = false; // the next connection is the next client
            std::printf("gdbserver: a packet did not end within %d s; dropping the client\n",
                        PACKET_TIME_LIMIT_MS / 1000);
            return After::leave;
        }
        return After::stay;
    }
    if (wait == plat::Socket::Wait::failed) return After::leave;
    std::vector<uint8_t> buffer(RECEIVE_CHUNK);
    const long n = client.socket.receive(buffer.data(), buffer.size());
    if (n == -2) return After::stay;
    if (n <= 0) return After::leave;
    std::vector<PacketEvent> events;
    client.reader.feed(buffer.data(), static_cast<size_t>(n), events);
    for (PacketEvent& e : events)
        client.events.push_back(std::move(e));
    return After::stay;
}

Server::After Server::serve_client(plat::Socket& socket) {
    Client client{socket, PacketReader(packet_size_), false, true, {}, {}, false, false};
    client_ = &client;
    struct Forget {
        Client*& c;
        ~Forget() { c = nullptr; }
    } forget{client_};
    for (;;) {
        if (plat::interrupt_signal()) return After::interrupted;
        if (client.events.empty()) {
            const After got = receive(client, IDLE_POLL_MS);
            if (got != After::stay) return got;
            continue;
        }
        PacketEvent e = std::move(client.events.front());
        client.events.pop_front();
        After after = After::stay;
        switch (e.kind) {
        case PacketEvent::Kind::ack:
            break;
        case PacketEvent::Kind::interrupt:
            // The core is halted between packets: GDB hears of the
            // interrupt at the next resume, as a stop of its own.
            client.pending_interrupt = true;
            break;
        case PacketEvent::Kind::nak:
            if (!client.no_ack && !client.last_sent.empty() &&
                !send_bytes(client, client.last_sent))
                return After::leave;
            break;
        case PacketEvent::Kind::bad_checksum:
        case PacketEvent::Kind::malformed:
            if (!client.no_ack && !send_bytes(client, "-")) return After::leave;
            break;
        case PacketEvent::Kind::oversized:
            if ((!client.no_ack && !send_bytes(client, "+")) ||
                !send_packet(client, error_reply(1)))
                return After::leave;
            break;
        case PacketEvent::Kind::packet: {
            if (!client.no_ack && !send_bytes(client, "+")) return After::leave;
            client.reply = true;
            const std::string reply = handle(client, e.payload, after);
            if (client.reply && !send_packet(client, reply)) return After::leave;
            if (session_.exit_requested()) return After::end;
            if (after != After::stay) return after;
            break;
        }
        }
    }
}

std::string Server::handle(Client& client, const std::string& packet, After& after) {
    if (packet.empty()) return "";
    const std::string_view args = std::string_view(packet).substr(1);
    // After "monitor reset run" the core runs while GDB thinks it halted:
    // what reads or changes its state halts it first. Memory is read live.
    const char kind = packet[0];
    if (host_.run().running() && kind != 'm' && kind != 'c' && kind != 'q' && kind != 'v' &&
        kind != 'D')
        stop_run();
    switch (kind) {
    case '?':
        if (client.exited) return "W00";
        return "T" + target_.stop_reason(false) + STOP_THREAD_PART;
    case '!':
        return "OK";
    case 'g':
        return target_.read_registers();
    case 'G':
        return target_.write_registers(args) ? "OK" : error_reply(1);
    case 'p': {
        const auto n = parse_hex32(args);
        if (!n) return error_reply(1);
        const auto v = target_.read_register(*n);
        return v ? *v : error_reply(1);
    }
    case 'P': {
        const size_t eq = args.find('=');
        const auto n = parse_hex32(args.substr(0, eq));
        if (!n || eq == std::string_view::npos) return error_reply(1);
        return target_.write_register(*n, args.substr(eq + 1)) ? "OK" : error_reply(1);
    }
    case 'm': {
        const auto al = parse_address_length(args);
        if (!al || !al->rest.empty()) return error_reply(1);
        // A reply may carry fewer bytes than asked for; GDB asks again.
        const uint32_t length = std::min<uint32_t>(al->length, packet_size_ / 2);
        std::vector<uint8_t> bytes;
        if (!target_.read_memory(al->address, length, bytes)) return error_reply(1);
        return to_hex(bytes.data(), bytes.size());
    }
    case 'M':
    case 'X': {
        const auto al = parse_address_length(args);
        if (!al) return error_reply(1);
        std::vector<uint8_t> bytes;
        if (packet[0] == 'M') {
            auto decoded = from_hex(al->rest);
            if (!decoded) return error_reply(1);
            bytes = std::move(*decoded);
        } else {
            bytes.assign(al->rest.begin(), al->rest.end());
        }
        if (bytes.size() != al->length) return error_reply(1);
        return target_.write_memory(al->address, bytes.data(), al->length) ? "OK"
                                                                            : error_reply(1);
    }
    case 'Z':
    case 'z': {
        const size_t comma = args.find(',');
        const auto type = parse_hex32(args.substr(0, comma));
        const auto al = comma == std::string_view::npos
                            ? std::nullopt
                            : parse_address_length(args.substr(comma + 1), ';');
        if (!type || !al || *type > 4) return error_reply(1);
        const bool ok = packet[0] == 'Z' ? target_.insert_point(*type, al->address, al->length)
                                         : target_.remove_point(*type, al->address, al->length);
        return ok ? "OK" : error_reply(1);
    }
    case 'c':
    case 'C':
    case 's':
    case 'S':
        // A resume address is not supported: GDB sets the pc with P first.
        if (packet[0] == 'c' || packet[0] == 's') {
            if (!args.empty()) return error_reply(1);
        }
        return resume(client, packet[0] == 's' || packet[0] == 'S', after);
    case 'H':
    case 'T':
        return "OK";
    case 'D':
        // The core goes on without the debugger; the next client halts it.
        target_.remove_all_points();
        target_.forget_memory();
        if (!host_.run().running()) start_run();
        after = After::leave;
        return "OK";
    case 'k':
        // GDB waits for no reply. The server stays: the target is reset and
        // halts, for the next "run" or client.
        client.reply = false;
        client.exited = restart_halted("kill");
        return "";
    case 'q':
    case 'Q':
        if (packet == "QStartNoAckMode") {
            // The ack of this packet's reply is the last one.
            send_packet(client, "OK");
            client.no_ack = true;
            client.reply = false;
            return "";
        }
        return query(client, packet);
    case 'v':
        return v_packet(client, packet, after);
    default:
        return "";
    }
}

bool Server::restart_halted(const char* what) {
    if (!stop_run()) return false;
    target_.remove_all_points();
    target_.forget_memory();
    session_.clear_error_text();
    const bool ok = session_.api().init(AG_INIT_RESET, nullptr) == 0 && !session_.exit_requested();
    if (ok)
        std::printf("gdbserver: %s: the target was reset and is halted at pc 0x%08x\n", what,
                    session_.pc());
    else
        std::printf("gdbserver: %s: the reset failed%s%s\n", what,
                    session_.error_text().empty() ? "" : ": ", session_.error_text().c_str());
    semihost_.restart_clock();
    rtt_.forget();
    std::fflush(stdout);
    return ok;
}

std::string Server::query(Client& client, const std::string& packet) {
    if (starts_with(packet, "qSupported"))
        return plat::format_text("PacketSize=%x;qXfer:features:read+;qXfer:memory-map:read+;"
                                 "QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+",
                                 static_cast<unsigned>(packet_size_));
    if (packet == "qAttached") return "1";
    if (packet == "qC") return "QC1";
    if (packet == "qfThreadInfo") return "m1";
    if (packet == "qsThreadInfo") return "l";
    if (starts_with(packet, "qSymbol")) return "OK";
    if (starts_with(packet, "qCRC:")) {
        const auto al = parse_address_length(std::string_view(packet).substr(5));
        if (!al || !al->rest.empty()) return error_reply(1);
        uint32_t crc = 0;
        std::string error;
        target_.forget_memory();
        if (!target_crc32(host_, al->address, al->length, crc, error)) {
            std::printf("gdbserver: qCRC: %s\n", error.c_str());
            std::fflush(stdout);
            return error_reply(1);
        }
        return plat::format_text("C%08x", crc);
    }
    if (starts_with(packet, "qRcmd,")) {
        const auto text = from_hex(std::string_view(packet).substr(6));
        if (!text) return error_reply(1);
        return monitor(client, std::string(text->begin(), text->end()));
    }
    if (starts_with(packet, "qXfer:")) {
        // qXfer:OBJECT:read:ANNEX:OFFSET,LENGTH
        std::vector<std::string> parts;
        size_t at = 0;
        for (int i = 0; i < 4; ++i) {
            const size_t colon = packet.find(':', at);
            if (colon == std::string::npos) return error_reply(1);
            parts.push_back(packet.substr(at, colon - at));
            at = colon + 1;
        }
        const auto al = parse_address_length(std::string_view(packet).substr(at));
        if (parts[2] != "read" || !al || !al->rest.empty()) return error_reply(1);
        return transfer(parts[1], parts[3], al->address, al->length);
    }
    return "";
}

std::string Server::transfer(const std::string& object, const std::string& annex, uint32_t offset,
                             uint32_t length) {
    std::string document;
    if (object == "features" && annex == "target.xml")
        document = target_.target_xml();
    else if (object == "memory-map" && annex.empty())
        document = target_.memory_map_xml();
    else
        return object == "features" || object == "memory-map" ? error_reply(0) : "";
    if (offset >= document.size()) return "l";
    // The escapes may double some bytes: a part never fills the packet.
    const size_t n = std::min<size_t>({length, document.size() - offset, packet_size_ / 2});
    const char mark = offset + n >= document.size() ? 'l' : 'm';
    return mark + escape_binary(std::string_view(document).substr(offset, n));
}

std::string Server::v_packet(Client& client, const std::string& packet, After& after) {
    if (packet == "vCont?") return "vCont;c;C;s;S;t";
    if (starts_with(packet, "vCont;")) {
        // One thread: the first action decides; "t" stops a core that is
        // halted already.
        const char action = packet.size() > 6 ? packet[6] : '\0';
        if (action == 'c' || action == 'C') return resume(client, false, after);
        if (action == 's' || action == 'S') {
            if (host_.run().running()) stop_run();
            return resume(client, true, after);
        }
        if (action == 't') return "OK";
        return error_reply(1);
    }
    // Extended-remote: "run" and "kill" restart the program on the same
    // connection; "attach" takes the core as it is.
    if (starts_with(packet, "vRun;")) {
        if (!restart_halted("run")) return error_reply(1);
        client.exited = false;
        return plat::format_text("T%02x%s", TRAP_SIGNAL, STOP_THREAD_PART);
    }
    if (starts_with(packet, "vKill;")) {
        client.exited = restart_halted("kill");
        return client.exited ? "OK" : error_reply(1);
    }
    if (starts_with(packet, "vAttach;")) {
        if (!stop_run()) return error_reply(1);
        client.exited = false;
        return "T" + target_.stop_reason(false) + STOP_THREAD_PART;
    }
    if (starts_with(packet, "vFlashErase:")) {
        const auto al = parse_address_length(std::string_view(packet).substr(12));
        if (!al || !al->rest.empty()) return error_reply(1);
        return target_.flash_erase(al->address, al->length) ? "OK" : error_reply(1);
    }
    if (starts_with(packet, "vFlashWrite:")) {
        const std::string_view rest = std::string_view(packet).substr(12);
        const size_t colon = rest.find(':');
        const auto address = parse_hex32(rest.substr(0, colon));
        if (!address || colon == std::string_view::npos) return error_reply(1);
        const std::string_view data = rest.substr(colon + 1);
        return target_.flash_write(*address, reinterpret_cast<const uint8_t*>(data.data()),
                                   data.size())
                   ? "OK"
                   : "E.memtype";
    }
    if (packet == "vFlashDone") {
        if (target_.flash_done()) return "OK";
        // The reason is on the server's console. An "O" packet is no reply
        // GDB takes here (it would read it as the OK and the error as the
        // reply to its next packet); a textual error is, and newer GDBs show
        // it ("Error finishing flash operation" in gdb 13).
        std::string why = out::last_error();
        for (char& c : why)
            if (c == '#' || c == '$' || c == '}' || c == '*' || static_cast<uint8_t>(c) < 0x20)
                c = '?';
        return "E." + why;
    }
    if (packet == "vMustReplyEmpty") return "";
    return "";
}

} // namespace probehost::gdb
