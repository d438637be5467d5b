#pragma once
// probehost's GDB server: GDB's remote serial protocol over TCP, one client
// at a time, onto the connected session's driver. A second client that
// connects while one is served is refused at once with a message.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "probehost/gdb/gdb_target.h"
#include "probehost/gdb/packets.h"
#include "probehost/session/session.h"
#include "probehost/target/rtt.h"
#include "probehost/target/semihosting.h"
#include "probehost/target/target.h"

namespace probehost::gdb {

constexpr uint16_t DEFAULT_PORT = 3333;
// Stop replies' signals: SIGINT after the interrupt byte, SIGTRAP for
// breakpoints, steps and a reset catch, SIGSEGV for a caught fault.
constexpr uint32_t INT_SIGNAL = 2;
constexpr uint32_t TRAP_SIGNAL = 5;
constexpr uint32_t FAULT_SIGNAL = 11;
// Stop replies name the one thread.
constexpr const char* STOP_THREAD_PART = "thread:1;";

struct ServerOptions {
    std::string bind = "127.0.0.1";
    uint16_t port = DEFAULT_PORT;
    bool once = false;
    // A TCP port for RTT (up and down channel 0; 0 picks a free one).
    bool rtt = false;
    uint16_t rtt_port = 0;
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
    ~Server();
    // Opens the listening sockets and says where on standard output; false
    // after a message on standard error.
    bool listen(const ServerOptions& options);
    uint16_t port() const { return listener_.local_port(); }
    // Serves clients until one leaves under --once, the driver ends the
    // session, or an interrupt (SIGINT, SIGTERM) comes: then breakpoints and
    // watchpoints are out and the core runs on or stays halted as it was.
    // An exit status.
    int serve();

  private:
    enum class After { stay, leave, end, interrupted };
    struct Client {
        plat::Socket& socket;
        PacketReader reader;
        bool no_ack = false;
        bool reply = true; // cleared for a packet that gets none ("k")
        std::string last_sent;
        std::deque<PacketEvent> events;
        // An interrupt byte that came while the core was halted: the next
        // resume reports it instead of running.
        bool pending_interrupt = false;
        // The program ended (exit through semihosting, kill): a run starts it.
        bool exited = false;
    };
    After serve_client(plat::Socket& socket);
    // Reads what the client sent within `timeout_ms` into its events;
    // After::stay, or what ends the connection.
    After receive(Client& client, int timeout_ms);
    // The reply to one packet ("" for none), and what the connection does next.
    std::string handle(Client& client, const std::string& packet, After& after);
    std::string query(Client& client, const std::string& packet);
    std::string v_packet(Client& client, const std::string& packet, After& after);
    // Sends the command's output as "O" packets; the final reply.
    std::string monitor(Client& client, const std::string& command);
    std::string transfer(const std::string& object, const std::string& annex, uint32_t offset,
                         uint32_t length);
    // Runs until the core halts, GDB interrupts (0x03) or the client goes;
    // the stop reply. Semihosting requests are served on the way.
    std::string resume(Client& client, bool step, After& after);
    // The stop reply of a run that ended by itself.
    std::string stopped(Client& client);
    // Resets the target, halted ("k", vKill, vRun); false after a message.
    bool restart_halted(const char* what);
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
    // Text for GDB's console while the core runs or a monitor command works.
    bool send_console(Client& client, const std::string& text);
    // Refuses connections while a client is served, on a thread of its own.
    void start_doorman(const std::string& served);
    void stop_doorman();
    // Answers each packet of a refused client with the reason, briefly.
    void refuse(plat::Socket& other, const std::string& served);
    // Moves RTT data between the target and the RTT port's client.
    void poll_rtt();
    // The end after an interrupt: the exit status, after saying what was done.
    int interrupted();

    Target& host_;
    HostSession& session_;
    GdbTarget target_;
    size_t packet_size_;
    ServerOptions options_;
    plat::Socket listener_;
    std::thread doorman_;
    std::atomic<bool> doorman_on_{false};
    // A connection the doorman took after the client had left.
    std::mutex handover_lock_;
    plat::Socket handover_;
    Client* client_ = nullptr; // the one served, for the console
    bool semihosting_ = false;
    Semihosting semihost_;
    plat::Socket rtt_listener_;
    plat::Socket rtt_client_;
    Rtt rtt_;
    bool rtt_on_ = false;
};

} // namespace probehost::gdb
