#pragma once
// ARM semihosting served by the host: a program that executes BKPT 0xAB with
// an operation number in r0 and its argument (usually a parameter block's
// address) in r1 halts; the host carries the operation out, puts the result
// in r0, moves the pc past the BKPT and lets the core run on.
//
// Only the console is served: ":tt" opens as standard input (modes "r",
// "rb", "r+", "r+b") or standard output (the others); the target opens no
// file of the host. Operations: SYS_OPEN, SYS_CLOSE, SYS_WRITEC, SYS_WRITE0,
// SYS_WRITE, SYS_READ, SYS_READC, SYS_ISERROR, SYS_ISTTY, SYS_FLEN,
// SYS_CLOCK, SYS_TIME, SYS_ERRNO, SYS_GET_CMDLINE, SYS_HEAPINFO, SYS_EXIT and
// SYS_EXIT_EXTENDED; another answers -1 with errno ENOSYS.
#include <cstdint>
#include <functional>
#include <string>

#include "probehost/target/target.h"

namespace probehost {

constexpr uint16_t SEMIHOSTING_BKPT = 0xBEAB;

class Semihosting {
  public:
    struct Console {
        // Text the program writes.
        std::function<void(const std::string&)> write;
        // Up to `size` bytes of input; 0 at the end of input.
        std::function<size_t(uint8_t* buffer, size_t size)> read;
    };
    enum class Outcome {
        none,   // the core is not halted at BKPT 0xAB
        served, // done; the pc is past the BKPT: resume the core
        exited, // SYS_EXIT or SYS_EXIT_EXTENDED; `exit_code` holds the status
        failed, // the driver failed; `error` says what
    };

    Semihosting(Target& target, Console console);

    // Serves the operation when the halted core stands at BKPT 0xAB.
    Outcome serve();
    int exit_code() const { return exit_code_; }
    const std::string& error() const { return error_; }
    // SYS_CLOCK counts from here; a new program starts at zero.
    void restart_clock();

  private:
    bool read_bytes(uint32_t address, uint32_t length, std::string& out);
    bool read_words(uint32_t address, uint32_t* words, uint32_t count);
    bool set_result(uint32_t value, uint32_t pc);
    // The operation's result; false after a driver failure.
    bool operate(uint32_t op, uint32_t arg, uint32_t& result);

    Target& target_;
    Console console_;
    uint64_t clock_start_us_ = 0;
    uint32_t errno_ = 0;
    int exit_code_ = 0;
    bool exited_ = false;
    std::string error_;
};

} // namespace probehost
