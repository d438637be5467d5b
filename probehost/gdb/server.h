#pragma once
// probehost's GDB server: GDB's remote serial protocol over TCP, one client
// at a time, onto the connected session's driver.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "probehost/target/target.h"
#include "probehost/gdb/packets.h"
#include "probehost/gdb/gdb_target.h"
#include "probehost/session/session.h"

namespace probehost::gdb {

constexpr uint16_t DEFAULT_PORT = 3333;
// The stop reply's signal after the interrupt byte: SIGINT.
constexpr uint32_t INT_SIGNAL = 2;
// Stop replies name the one thread.
constexpr const char* STOP_THREAD_PART = "thread:1;";

struct ServerOptions {
    std::string bind = "127.0.0.1";
    uint16_t port = DEFAULT_PORT;
    bool once = false;
};

// The words after "gdbserver"; false with a message for anything else.
bool parse_server_options(const std::vector<std::string>& args, ServerOptions& options,
                          std::string& error);

// The bytes the probe takes in one exchange, as its adapter library in
// `driver_dir` tells them.
uint32_t probe_buffer_size(const std::string& driver_dir);

class Server {
  public:
    // `probe_buffer`: bytes the probe takes in one exchange; it sizes the
    // packets GDB may send.
    Server(Target& host, HostSession& session, uint32_t probe_buffer);
    // Opens the listening socket and says where on standard output; false
    // after a message on standard error.
    bool listen(const ServerOptions& options);
    uint16_t port() const { return listener_.local_port(); }
    // Serves clients until one leaves under --once, a client sends "k", or
    // the driver ends the session. An exit status.
    int serve();

  private:
    enum class After { stay, leave, end };
    struct Client {
        plat::Socket& socket;
        PacketReader reader;
        bool no_ack = false;
        bool reply = true; // cleared for a packet that gets none ("k")
        std::string last_sent;
        std::vector<PacketEvent> events;
    };
    After serve_client(plat::Socket& socket);
    // The reply to one packet ("" for none), and what the connection does next.
    std::string handle(Client& client, const std::string& packet, After& after);
    std::string query(Client& client, const std::string& packet);
    std::string v_packet(Client& client, const std::string& packet, After& after);
    // Sends the command's output as an "O" packet; the final reply.
    std::string monitor(Client& client, const std::string& command);
    std::string transfer(const std::string& object, const std::string& annex, uint32_t offset,
                         uint32_t length);
    // Runs until the core halts, GDB interrupts (0x03) or the client goes;
    // the stop reply.
    std::string resume(Client& client, bool step, After& after);
    // The core runs through the session's TargetRun: AG_GoStep returns at
    // the halt.
    void start_run();
    // Halts a running core and waits for the run to return; false when the
    // core did not stop.
    bool stop_run();
    // AG_GoStep's stop, from the server's thread while the run waits.
    void request_halt();
    bool send_packet(Client& client, const std::string& payload);
    bool send_bytes(Client& client, const std::string& bytes);

    Target& host_;
    HostSession& session_;
    GdbTarget target_;
    size_t packet_size_;
    ServerOptions options_;
    plat::Socket listener_;
};

} // namespace probehost::gdb
