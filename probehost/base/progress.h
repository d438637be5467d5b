#pragma once
// Progress of long work: the driver's jobs (erase, program, verify) as its
// host callback reports them, and the host's own (long reads, read-back
// verifies). On a terminal a bar redrawn in place with the bytes, the rate and
// the time left; otherwise a line at the start, at every tenth of the work and
// at the end.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "probehost/base/stopwatch.h"

namespace probehost {

// The driver's job without work that counts the bytes of sectors a flash
// left alone: recorded, never shown.
inline constexpr const char* UNCHANGED_LABEL = "Unchanged";

enum class ProgressStyle { bar, lines, none };

// "bar", "lines" or "none"; false for another word.
bool progress_style_named(const std::string& name, ProgressStyle& style);

class Progress {
  public:
    // A null `out` prints nothing but still counts the jobs started. A bar on
    // a terminal, lines otherwise.
    Progress(std::FILE* out, bool terminal)
        : out_(out), style_(terminal ? ProgressStyle::bar : ProgressStyle::lines) {}
    void set_style(ProgressStyle style) { style_ = style; }
    // The clock that rates and the time left are measured with; without one
    // they are left out.
    void set_clock(Stopwatch clock) { clock_ = std::move(clock); }

    void start(const char* label, int32_t low, int32_t high);
    void step(int32_t position);
    void end();

    // The jobs started since the last take, with their totals and whether
    // they ran to their end.
    struct Started {
        std::string label;
        int64_t total;
    };
    std::vector<Started> take_started() { return std::exchange(started_, {}); }

  private:
    bool shown() const { return out_ && style_ != ProgressStyle::none; }
    void draw(int32_t position);
    void tenth_line(int32_t position);
    // ", 12.3 KB/s, 4 s left" as far as the clock tells.
    std::string rate_text(int64_t done) const;

    std::FILE* out_;
    ProgressStyle style_;
    Stopwatch clock_;
    bool active_ = false;
    std::string label_;
    int32_t low_ = 0;
    int32_t high_ = 0;
    int32_t position_ = 0;
    int last_shown_ = -1; // percent (bar) or tenth (lines) last shown
    size_t drawn_ = 0;    // characters of the bar's last drawing
    uint64_t started_us_ = 0;
    std::vector<Started> started_;
};

} // namespace probehost
