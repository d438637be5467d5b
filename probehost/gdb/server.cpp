/*
 * Serves one GDB client at a time over TCP and turns its packets into calls on the target. serve
 * accepts a connection, halts a core that still runs and hands the socket to serve_client, which
 * cuts the received bytes into events and passes good packets to handle; q, Q and v packets go on
 * to query and v_packet. The reply text comes back to serve_client, which frames and sends it
 * unless client.reply was cleared. The After value travels back the same way and tells serve
 * whether to take another client or end.
 */
#include "probehost/gdb/server.h"

#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "probehost/base/output.h"

namespace probehost::gdb {

namespace {

// A client that starts a packet must finish it within this time, and take
// what is sent to it within the same.
constexpr int PACKET_TIME_LIMIT_MS = 10000;
constexpr size_t RECEIVE_CHUNK = 4096;

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string error_reply(int code) {
    return plat::format_text("E%02x", code);
}

} // namespace


// Options are written as they are parsed, so some may already be changed when this returns false,
// and a repeated option keeps its last value. The bind address is not checked here; a bad one
// shows up in listen.
bool parse_server_options(const std::vector<std::string>& args, ServerOptions& options,
                          std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--once") {
            options.once = true;
            continue;
        }
        if (i + 1 >= args.size() || (a != "--port" && a != "--bind")) {
            error = "usage: gdbserver [--port N] [--bind ADDR] [--once]";
            return false;
        }
        const std::string& value = args[++i];
        if (a == "--port") {
            uint32_t port = 0;
            if (!parse_number(value, port) || port > 0xFFFF) {
                error = "bad port \"" + value + "\": give 0 to 65535 (0 picks a free one)";
                return false;
            }
            options.port = static_cast<uint16_t>(port);
        } else {
            options.bind = value;
        }
    }
    return true;
}

// A probe buffer of 4096 bytes gives a packet size of 8192, which the packet reader, the
// PacketSize answer and the limits on reads and transfers share. The host and session are held by
// reference and must outlive the server.
Server::Server(Target& host, HostSession& session, uint32_t probe_buffer)
    : host_(host), session_(session), target_(host, session),
      // A memory read of one probe buffer fits one reply (two hex digits a byte).
      packet_size_(2 * size_t{probe_buffer}) {}

bool Server::listen(const ServerOptions& options) {
    options_ = options;
    std::string error;
    listener_ = plat::Socket::listen_tcp(options.bind, options.port, error);
    if (!listener_) {
        std::fprintf(stderr, "probehost: gdbserver: %s\n", error.c_str());
        return false;
    }
    if (!plat::is_loopback_address(options.bind))
        std::fprintf(stderr,
                     "probehost: gdbserver: warning: listening on %s: anyone who reaches this "
                     "port controls the target\n",
                     options.bind.c_str());
    // The port is read back from the socket because port 0 lets the system choose one. The flush
    // lets a program that waits on a pipe see the line at once.
    std::printf("gdbserver: listening on %s:%u\n", options.bind.c_str(), listener_.local_port());
    std::fflush(stdout);
    return true;
}

// One turn of the loop is one client. Its points, remembered memory and unfinished load are
// cleared before the next accept. The driver's end is checked before the After value, so it gives
// the failure status even when the client sent "k".
int Server::serve() {
    std::string error;
    for (;;) {
        plat::Socket client = listener_.accept(-1, error);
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
        std::printf("gdbserver: client %s connected\n", client.peer_text().c_str());
        std::fflush(stdout);
        const Stopwatch& clock = host_.stopwatch();
        const uint64_t started = clock.now_us();
        const After after = serve_client(client);
        client.close();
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
        // A client that detached leaves the core running, also past the
        // session's end; one that killed the session leaves it halted.
        if (after == After::end) return stop_run() ? EXIT_OK : EXIT_COMMAND_FAILED;
        if (options_.once) return EXIT_OK;
    }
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

// Returns when the connection fails or closes, or when a packet ends it. Events of the same batch
// that stand behind that packet are dropped.
Server::After Server::serve_client(plat::Socket& socket) {
    Client client{socket, PacketReader(packet_size_), false, true, {}, {}};
    std::vector<uint8_t> buffer(RECEIVE_CHUNK);
    for (;;) {
        const bool inside = client.reader.inside_packet();
        // Between packets the wait has no limit, so an idle GDB may stay connected. Once a '$' has
        // come the sender owes the rest, and the wait is bounded.
        const auto wait = socket.wait_readable(inside ? PACKET_TIME_LIMIT_MS : -1);
        if (wait == plat::Socket::Wait::timeout) {
            if (inside) {
                std::printf("gdbserver: a packet did not end within %d s; dropping the client\n",
                            PACKET_TIME_LIMIT_MS / 1000);
                return After::leave;
            }
            continue;
        }
        if (wait == plat::Socket::Wait::failed) return After::leave;
        const long n = socket.receive(buffer.data(), buffer.size());
        if (n == -2) continue;
        if (n <= 0) return After::leave;
        client.reader.feed(buffer.data(), static_cast<size_t>(n), client.events);
        // The batch is moved out of client.events because handle may reach resume, which feeds the
        // same reader and fills client.events again while this loop still walks its own batch.
        std::vector<PacketEvent> events = std::exchange(client.events, {});
        for (PacketEvent& e : events) {
            After after = After::stay;
            switch (e.kind) {
            case PacketEvent::Kind::ack:
            case PacketEvent::Kind::interrupt: // the core is halted already
                break;
            case PacketEvent::Kind::nak:
                if (!client.no_ack && !client.last_sent.empty() &&
                    !send_bytes(client, client.last_sent))
                    return After::leave;
                break;
            case PacketEvent::Kind::bad_checksum:
            case PacketEvent::Kind::malformed:
                // '-' makes GDB send the packet again. In no-ack mode the damaged packet is passed
                // over without an answer.
                if (!client.no_ack && !send_bytes(client, "-")) return After::leave;
                break;
            case PacketEvent::Kind::oversized:
                // Acknowledged although its bytes were dropped: a '-' would only bring the same
                // long packet again. The error reply then answers it.
                if ((!client.no_ack && !send_bytes(client, "+")) ||
                    !send_packet(client, error_reply(1)))
                    return After::leave;
                break;
            case PacketEvent::Kind::packet: {
                if (!client.no_ack && !send_bytes(client, "+")) return After::leave;
                // Set anew for each packet, since handling the one before may have cleared it.
                client.reply = true;
                const std::string reply = handle(client, e.payload, after);
                if (client.reply && !send_packet(client, reply)) return After::leave;
                // Checked after the reply has gone out, so GDB still gets the answer to the packet
                // during which the driver ended the session.
                if (session_.exit_requested()) return After::end;
                if (after != After::stay) return after;
                break;
            }
            }
        }
    }
}

// The first byte chooses the command, and `args` is a view into `packet`. An empty reply is the
// protocol's way to say a packet is not supported, so unknown commands return "", while bad
// arguments or a failed target call give E01.
std::string Server::handle(Client& client, const std::string& packet, After& after) {
    if (packet.empty()) return "";
    const std::string_view args = std::string_view(packet).substr(1);
    switch (packet[0]) {
    case '?':
        return "T" + target_.stop_reason() + STOP_THREAD_PART;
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
        // Without '=' `eq` is npos, and npos + 1 would wrap to 0 and parse the whole text, hence
        // the test first. The value comes low byte first: "Pf=00010008" sets register 15 to
        // 0x08000100.
        const auto v = eq == std::string_view::npos ? std::nullopt
                                                     : parse_hex_le32(args.substr(eq + 1));
        if (!n || !v) return error_reply(1);
        return target_.write_register(*n, *v) ? "OK" : error_reply(1);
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
        // M carries hex digits, X raw bytes whose escapes PacketReader has already undone. In both
        // cases the decoded count must equal the stated length, or nothing is written.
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
        // "Z0,8000100,2" gives type 0, address 0x8000100 and length 2. The ';' separator splits
        // anything after the length off into `rest`, which is not used here.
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
        // The points are removed above while the core is still halted; the clean-up in serve comes
        // only after this start.
        start_run();
        after = After::leave;
        return "OK";
    case 'k':
        client.reply = false;
        after = After::end;
        return "";
    case 'q':
    case 'Q':
        if (packet == "QStartNoAckMode") {
            // The ack of this packet's reply is the last one.
            send_packet(client, "OK");
            client.no_ack = true;
            // The OK has gone out already; without this, serve_client would send an empty second
            // reply.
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
    if (starts_with(packet, "qRcmd,")) {
        const auto text = from_hex(std::string_view(packet).substr(6));
        if (!text) return error_reply(1);
        return monitor(client, std::string(text->begin(), text->end()));
    }
    if (starts_with(packet, "qXfer:")) {
        // qXfer:OBJECT:read:ANNEX:OFFSET,LENGTH
        std::vector<std::string> parts;
        size_t at = 0;
        // Takes the four fields before the numbers. "qXfer:memory-map:read::0,400" gives "qXfer",
        // "memory-map", "read" and an empty annex, and leaves `at` on "0,400".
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

// GDB fetches a document in parts, with growing offsets, until one is marked 'l'. The document is
// built anew for each request, so its text must stay the same between them. An unknown annex of a
// known object gives E00, an unknown object the empty reply.
std::string Server::transfer(const std::string& object, const std::string& annex, uint32_t offset,
                             uint32_t length) {
    std::string document;
    if (object == "features" && annex == "target.xml")
        document = GdbTarget::target_xml();
    else if (object == "memory-map" && annex.empty())
        document = target_.memory_map_xml();
    else
        return object == "features" || object == "memory-map" ? error_reply(0) : "";
    if (offset >= document.size()) return "l";
    // The escapes may double some bytes: a part never fills the packet.
    const size_t n = std::min<size_t>({length, document.size() - offset, packet_size_ / 2});
    // 'm' says that more follows, 'l' that this part is the last. With 5000 bytes and parts of
    // 4096, offset 0 gives 'm' and offset 4096 gives the remaining 904 bytes with 'l'. Offsets
    // count document bytes before escaping.
    const char mark = offset + n >= document.size() ? 'l' : 'm';
    return mark + escape_binary(std::string_view(document).substr(offset, n));
}

std::string Server::v_packet(Client& client, const std::string& packet, After& after) {
    if (packet == "vCont?") return "vCont;c;C;s;S;t";
    if (starts_with(packet, "vCont;")) {
        // One thread: the first action decides; "t" stops a core that is
        // halted already.
        const char action = packet.size() > 6 ? packet[6] : '\0';
        // Only the letter is read, not a signal number or thread id behind it: "vCont;s:1;c" is a
        // step.
        if (action == 'c' || action == 'C') return resume(client, false, after);
        if (action == 's' || action == 'S') return resume(client, true, after);
        if (action == 't') return "OK";
        return error_reply(1);
    }
    if (starts_with(packet, "vFlashErase:")) {
        const auto al = parse_address_length(std::string_view(packet).substr(12));
        if (!al || !al->rest.empty()) return error_reply(1);
        return target_.flash_erase(al->address, al->length) ? "OK" : error_reply(1);
    }
    if (starts_with(packet, "vFlashWrite:")) {
        const std::string_view rest = std::string_view(packet).substr(12);
        // The first colon ends the address. Later ones belong to the data, which is binary and may
        // hold any byte value, so the search must not start from the end.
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
        // frame_packet sends its payload as given, so bytes that GDB would read as framing, an
        // escape or a run length are replaced here, and control characters with them.
        for (char& c : why)
            if (c == '#' || c == '$' || c == '}' || c == '*' || static_cast<uint8_t>(c) < 0x20)
                c = '?';
        return "E." + why;
    }
    if (packet == "vMustReplyEmpty") return "";
    return "";
}

} // namespace probehost::gdb
