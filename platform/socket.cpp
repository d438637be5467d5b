/*
 * Implements IPv4 TCP sockets once for Winsock and POSIX, over a small set of helpers that each
 * platform defines in its own way. A server gets a listener from listen_tcp, takes connections
 * from it with accept, and moves bytes with receive and send_all. Both listener and connections
 * are made non-blocking, so waiting happens in poll_one under a time limit and not inside the
 * socket calls. Error codes come from the system's last-error value, so they are read before
 * another call can change it.
 */
#include "platform/socket.h"

#include <chrono>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace plat {

namespace {

#ifdef _WIN32
using pollfd_t = WSAPOLLFD;
int poll_one(pollfd_t* p, int timeout_ms) {
    return WSAPoll(p, 1, timeout_ms);
}
bool would_block() {
    return WSAGetLastError() == WSAEWOULDBLOCK;
}
bool interrupted() {
    return false;
}
void close_handle(uintptr_t h) {
    closesocket(static_cast<SOCKET>(h));
}
std::string last_socket_error() {
    return "Winsock error " + std::to_string(WSAGetLastError());
}
// Winsock needs WSAStartup before the first call; once per process.
bool start_winsock() {
    // A function-local static is initialised once even when several threads arrive together. The
    // result is kept, so a failed start is reported again to later callers.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
void set_non_blocking(uintptr_t h) {
    u_long on = 1;
    ioctlsocket(static_cast<SOCKET>(h), FIONBIO, &on);
}
constexpr int SEND_FLAGS = 0;
#else
using pollfd_t = pollfd;
int poll_one(pollfd_t* p, int timeout_ms) {
    return ::poll(p, 1, timeout_ms);
}
bool would_block() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}
bool interrupted() {
    return errno == EINTR;
}
void close_handle(int h) {
    ::close(h);
}
std::string last_socket_error() {
    return std::strerror(errno);
}
bool start_winsock() {
    return true;
}
void set_non_blocking(int h) {
    // Reads the current flags first so that setting O_NONBLOCK keeps the others.
    fcntl(h, F_SETFL, fcntl(h, F_GETFL) | O_NONBLOCK);
}
// A peer that went away must give an error, not SIGPIPE.
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#endif

bool parse_ipv4(const std::string& address, in_addr& out) {
    // inet_pton returns 1 only for a complete dotted address; no name lookup takes place, so
    // "localhost" is refused.
    return inet_pton(AF_INET, address.c_str(), &out) == 1;
}

} // namespace

bool is_loopback_address(const std::string& address) {
    in_addr a{};
    return parse_ipv4(address, a) && (ntohl(a.s_addr) >> 24) == 127;
}

Socket Socket::listen_tcp(const std::string& address, uint16_t port, std::string& error) {
    if (!start_winsock()) {
        error = "cannot start Winsock";
        return {};
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (!parse_ipv4(address, sa.sin_addr)) {
        error = "\"" + address + "\" is not an IPv4 address";
        return {};
    }
    // A failed call returns the very value of INVALID on either platform, so the test below sees
    // an empty Socket. From here on, s closes the handle on every early return.
    Socket s(static_cast<Handle>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
    if (!s) {
        error = "cannot create a socket: " + last_socket_error();
        return {};
    }
#ifdef _WIN32
    // Windows' SO_REUSEADDR would let a second server share the port.
    BOOL exclusive = TRUE;
    setsockopt(static_cast<SOCKET>(s.handle_), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
#else
    // A port left in TIME_WAIT by the last client is free to listen on again.
    int on = 1;
    // Has to come before bind, which is where the address is checked for being in use.
    setsockopt(s.handle_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
    if (::bind(s.handle_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        // The message is built before the return destroys s, since closing the handle could change
        // the last error.
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " +
                last_socket_error();
        return {};
    }
    if (::listen(s.handle_, 1) != 0) {
        error = "cannot listen: " + last_socket_error();
        return {};
    }
    // A client may vanish between the poll and the accept call; on a blocking listener that accept
    // would then wait without limit.
    set_non_blocking(s.handle_);
    return s;
}

uint16_t Socket::local_port() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // Asks the system rather than remembering the requested port, so a listener opened with port 0
    // reports the one it was given.
    if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

Socket Socket::accept(int timeout_ms, std::string& error) const {
    error.clear();
    if (wait_readable(timeout_ms) != Wait::ready) return {};
    Socket c(static_cast<Handle>(::accept(handle_, nullptr, nullptr)));
    if (!c) {
        // A pending connection that is gone by now is no error: the result is empty and the
        // message stays empty, as on a time-out.
        if (!would_block()) error = "accept failed: " + last_socket_error();
        return {};
    }
    // The new socket can't be relied on to inherit the listener's non-blocking mode, so it is set
    // again.
    set_non_blocking(c.handle_);
    // Packets are small and answered one by one: send each at once.
    int on = 1;
    setsockopt(c.handle_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return c;
}

std::string Socket::peer_text() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(handle_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return "?";
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(sa.sin_port));
}

Socket::Wait Socket::wait_readable(int timeout_ms) const {
    pollfd_t p{};
    p.fd = handle_;
    p.events = POLLIN;
    const int r = poll_one(&p, timeout_ms);
    if (r == 0) return Wait::timeout;
    // A signal ends the wait early and is reported as a time-out, so a time-out may come before
    // timeout_ms has passed.
    if (r < 0) return interrupted() ? Wait::timeout : Wait::failed;
    // Errors and hang-ups also wake the poll and count as ready; the accept or receive that
    // follows reports what happened.
    return Wait::ready;
}

long Socket::receive(uint8_t* buffer, size_t size) {
    const auto n = ::recv(handle_, reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
    if (n >= 0) return static_cast<long>(n);
    // An interrupted call counts as nothing there, so -2 means try again later and -1 that the
    // connection failed.
    return would_block() || interrupted() ? -2 : -1;
}

bool Socket::send_all(const uint8_t* data, size_t size, int timeout_ms) {
    // One deadline covers the whole transfer. With 100 ms allowed and 70 ms used, the next poll
    // may wait 30 ms; a fresh limit for each round would let a slow reader stretch the call.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (size > 0) {
        // Sending is tried before any waiting, so data that fits the system's buffer goes out even
        // with a timeout_ms of 0. A partial send moves data forward and goes round again.
        const auto n = ::send(handle_, reinterpret_cast<const char*>(data), static_cast<int>(size),
                              SEND_FLAGS);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && !would_block() && !interrupted()) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // The duration is cut to whole milliseconds, so less than 1 ms left counts as expired.
        // Part of the data may already have been sent.
        if (left <= 0) return false;
        pollfd_t p{};
        p.fd = handle_;
        p.events = POLLOUT;
        // A poll that times out or is interrupted isn't judged here: the loop tries one more send,
        // and the deadline test above ends it.
        if (poll_one(&p, static_cast<int>(left)) < 0 && !interrupted()) return false;
    }
    return true;
}

void Socket::close() {
    if (handle_ != INVALID) close_handle(handle_);
    // Forgetting the handle makes a second close, or the destructor after it, do nothing; the
    // system may have given the same number to another socket by then.
    handle_ = INVALID;
}

} // namespace plat
