#include "platform/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace plat {

namespace {

// Lock-free, so the handler may touch them (checked below).
std::atomic<int> g_signal{0};
const char* g_second_text = "";

static_assert(std::atomic<int>::is_always_lock_free);

constexpr int SIGNAL_INT = 2;
constexpr int SIGNAL_TERM = 15;

// Only async-signal-safe work here: a lock-free atomic, write() and _Exit().
void note(int signal) {
    int expected = 0;
    if (g_signal.compare_exchange_strong(expected, signal)) return;
#if defined(_WIN32)
    _write(2, g_second_text, static_cast<unsigned>(std::strlen(g_second_text)));
#else
    const ssize_t ignored = write(2, g_second_text, std::strlen(g_second_text));
    (void)ignored;
#endif
    std::_Exit(128 + signal);
}

#if defined(_WIN32)
BOOL WINAPI console_handler(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        note(SIGNAL_INT);
        return TRUE;
    case CTRL_CLOSE_EVENT:
        note(SIGNAL_TERM);
        // Windows ends the process when the handler returns: give the main
        // path its time to disconnect.
        Sleep(5000);
        return TRUE;
    default:
        return FALSE;
    }
}

void on_signal(int signal) {
    std::signal(signal, on_signal);
    note(signal == SIGTERM ? SIGNAL_TERM : SIGNAL_INT);
}
#else
void on_signal(int signal) {
    note(signal == SIGTERM ? SIGNAL_TERM : SIGNAL_INT);
}
#endif

} // namespace

void catch_interrupts(const char* second_request_text) {
    g_second_text = second_request_text;
#if defined(_WIN32)
    SetConsoleCtrlHandler(console_handler, TRUE);
    std::signal(SIGTERM, on_signal);
#else
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // Reads and writes in progress (the probe's link, files) go on; the
    // waiting loops look at the request within their poll interval.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

int interrupt_signal() {
    return g_signal.load();
}

void clear_interrupt_for_testing() {
    g_signal.store(0);
}

} // namespace plat
