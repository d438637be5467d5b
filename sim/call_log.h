#pragma once
// The call log (PROBESIM_CALL_LOG): one line per adapter call, per command
// with an answer and per mark, appended to a file in the order they happen,
// so that a test can put a fault at any call a clean run made and knows
// which step of the run made it. Lines:
//   <entry> <n>[ failed]   the n-th call of the entry point, as
//                          fail:<entry>:<n> counts it (" failed": a fault
//                          made it fail)
//   answer <k>             the k-th command with an answer, as
//                          short_answer:<k> counts it
//   mark <text>            probesim_mark(text)
#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/faults.h"

namespace probesim {

class CallLog {
  public:
    CallLog() = default;
    ~CallLog();
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

    // Appends to `path` from now on; "" logs nothing. False when the file
    // cannot be opened (nothing is logged then).
    bool open(const std::string& path);
    const std::string& path() const { return path_; }

    void call(Entry entry, uint64_t n, bool failed);
    void answer(uint64_t k);
    void mark(const char* text);

  private:
    void line(const std::string& text);

    std::string path_;
    std::FILE* file_ = nullptr;
};

} // namespace probesim
