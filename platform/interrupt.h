#pragma once
// Ctrl-C and SIGTERM for console programs that must stop cleanly: the
// handler only records the request; the program looks at it on its normal
// path (between commands, in its waiting loops) and shuts down from there.
// A second request while the first is being served ends the process at once
// with a line on standard error, for a program that is stuck.

namespace plat {

// Installs the handlers (SIGINT and SIGTERM; under Windows the console's
// Ctrl-C, Ctrl-Break and close events). `second_request_text` is written to
// standard error before a second request ends the process; it must outlive
// the process (a literal).
void catch_interrupts(const char* second_request_text);

// The first request's signal number (SIGINT 2, SIGTERM 15; Windows' console
// events count as SIGINT, its close event as SIGTERM), 0 when none came.
// Safe from any thread.
int interrupt_signal();

// The exit status of a program that stopped for that signal (130, 143).
inline int interrupt_exit_status(int signal) {
    return 128 + signal;
}

// Forgets a request (tests).
void clear_interrupt_for_testing();

} // namespace plat
