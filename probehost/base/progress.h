#pragma once
// Progress of long driver work (erase, download) as the driver reports it
// through the host callback: a bar redrawn in place on a terminal, one line
// per start and end otherwise.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace probehost {

// The driver's job without work that counts the bytes of sectors a flash
// left alone: recorded, never shown.
inline constexpr const char* UNCHANGED_LABEL = "Unchanged";

class Progress {
  public:
    // A null `out` prints nothing but still counts the jobs started.
    Progress(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}
    void start(const char* label, int32_t low, int32_t high);
    void step(int32_t position);
    void end();

    // The jobs started since the last take, with their totals.
    struct Started {
        std::string label;
        int64_t total;
    };
    std::vector<Started> take_started() { return std::exchange(started_, {}); }
    // True once after a job's "done" line (plain output): the driver's own
    // status line that follows says the same and is left out.
    bool take_done_line() { return std::exchange(done_line_, false); }

  private:
    void draw(int32_t position);

    std::FILE* out_;
    bool terminal_;
    bool active_ = false;
    std::string label_;
    int32_t low_ = 0;
    int32_t high_ = 0;
    int32_t position_ = 0;
    int last_percent_ = -1;
    bool done_line_ = false;
    std::vector<Started> started_;
};

} // namespace probehost
