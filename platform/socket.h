#pragma once
// TCP sockets over IPv4 (POSIX sockets, Winsock 2). A Socket owns one
// handle; connections are non-blocking underneath, and every wait takes a
// time limit, so a peer that stops reading or writing never holds the caller.
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

class Socket {
  public:
    Socket() = default;
    ~Socket() { close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID; }
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = other.handle_;
            other.handle_ = INVALID;
        }
        return *this;
    }
    explicit operator bool() const { return handle_ != INVALID; }

    // A socket listening on `address` (dotted IPv4) and `port` (0: the
    // system picks one). Empty with a message in `error` when the address is
    // not IPv4 or the port cannot be had.
    static Socket listen_tcp(const std::string& address, uint16_t port, std::string& error);
    // The port a listening socket was bound to; 0 when unknown.
    uint16_t local_port() const;
    // Waits up to `timeout_ms` (-1: without limit) for a connection. Empty on
    // time-out, and also on failure with a message in `error`.
    Socket accept(int timeout_ms, std::string& error) const;
    // "a.b.c.d:port" of the peer of a connection.
    std::string peer_text() const;

    enum class Wait { ready, timeout, failed };
    // Waits until bytes (or the peer's close) can be received.
    Wait wait_readable(int timeout_ms) const;
    // Receives what is there, at most `size` bytes, without waiting: the
    // count, 0 when the peer closed, -1 on failure, -2 when nothing is there.
    long receive(uint8_t* buffer, size_t size);
    // Sends every byte, waiting at most `timeout_ms` in all; false on
    // failure or time-out.
    bool send_all(const uint8_t* data, size_t size, int timeout_ms);
    void close();

  private:
#ifdef _WIN32
    using Handle = uintptr_t;
    static constexpr Handle INVALID = ~Handle{0};
#else
    using Handle = int;
    static constexpr Handle INVALID = -1;
#endif
    explicit Socket(Handle h) : handle_(h) {}
    Handle handle_ = INVALID;
};

// True for addresses in 127.0.0.0/8 (dotted IPv4).
bool is_loopback_address(const std::string& address);

} // namespace plat
