#pragma once
// Faults the bench can be told to inject (PROBESIM_FAULTS or
// probesim_set_faults). Syntax, one item or several separated by ',' or ';':
//   fail:<entry>:<n>       the n-th call (from 1) of an adapter entry point fails
//   fail:<entry>:<n>+      that call and every later one fail
//   short_read:<n>         every adapter_read delivers at most n bytes
//   short_answer:<k>[:<m>] the k-th command with an answer sends m bytes (default
//                          1) fewer than it announces
//   busy:<n>[:<k>]         n status polls report a full receive buffer: the next
//                          ones, or from the k-th status poll on (counted as
//                          fail:getBulkStatus counts)
//   absent                 no probe: adapter_connect finds no device
//   idcode[:<value>]       the debug port identifies with a wrong IDCODE
//                          (default 0x0BB11477, a Cortex-M0 debug port)
//   no_halt_after_reset    the core never halts again after a reset
// <entry> is an adapter entry point name with or without "adapter_" (any
// case). Numbers are decimal or 0x-prefixed hexadecimal.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace probesim {

enum class Entry : unsigned {
    Connect,
    Disconnect,
    Read,
    Write,
    SetTimeouts,
    FlushBulkBuffer,
    GetBulkStatus,
    GetInfo,
    Count
};

inline constexpr uint32_t WRONG_IDCODE_DEFAULT = 0x0BB11477;

// The entry point's name as fault lists and the call log write it
// ("getBulkStatus").
const char* entry_name(Entry entry);

class Faults {
  public:
    // Replaces the active list when `list` parses; otherwise keeps it and
    // describes the first bad item in `error`.
    bool set(std::string_view list, std::string* error);
    void clear();
    const std::string& text() const { return text_; }

    // Counts a call of the entry point; true when this call must fail.
    bool fail_call(Entry entry);
    // Calls of the entry point counted since the list was set: the n of
    // fail:<entry>:<n> for the call just counted.
    uint64_t calls(Entry entry) const { return calls_[static_cast<unsigned>(entry)]; }
    // Commands with an answer counted since the list was set: the k of
    // short_answer:<k> for the one just counted.
    uint64_t answered() const { return answered_; }
    // Largest number of bytes one adapter_read may deliver (0: no limit).
    uint32_t short_read_limit() const { return short_read_; }
    // Counts one command with an answer; the number of its bytes to drop.
    uint32_t answer_shortfall();
    // For the status poll just counted: true when it reports a full buffer
    // (consuming one of those polls).
    bool busy_poll();
    bool absent() const { return absent_; }
    bool wrong_idcode(uint32_t* value) const;
    bool no_halt_after_reset() const { return no_halt_; }

  private:
    struct FailRule {
        Entry entry;
        uint64_t nth;
        bool onwards;
    };
    struct ShortAnswer {
        uint64_t nth;
        uint32_t missing;
    };

    std::string text_;
    std::vector<FailRule> fail_;
    std::vector<ShortAnswer> short_answer_;
    uint64_t calls_[static_cast<unsigned>(Entry::Count)] = {};
    uint64_t answered_ = 0;
    uint32_t short_read_ = 0;
    uint64_t busy_ = 0;
    uint64_t busy_from_ = 1;
    bool absent_ = false;
    bool idcode_set_ = false;
    uint32_t idcode_ = 0;
    bool no_halt_ = false;
};

} // namespace probesim
