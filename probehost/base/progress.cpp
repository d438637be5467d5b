/*
 * Shows one job at a time, as a bar on a terminal or as plain lines elsewhere. start opens a job,
 * step moves its position and end closes it; a start while a job is active ends that one first.
 * Calls to step or end without an active job do nothing.
 */
#include "probehost/base/progress.h"

namespace probehost {

namespace {

constexpr int BAR_WIDTH = 40;

int percent_of(int32_t low, int32_t high, int32_t position) {
    // An empty range counts as complete, which also avoids dividing by zero.
    if (high <= low) return 100;
    // The 64-bit arithmetic keeps the product with 100 from overflowing. Low 1000, high 3000 and
    // position 1500 give 500 * 100 / 2000 = 25.
    int64_t p = (int64_t{position} - low) * 100 / (int64_t{high} - low);
    return static_cast<int>(p < 0 ? 0 : p > 100 ? 100 : p);
}

} // namespace

void Progress::start(const char* label, int32_t low, int32_t high) {
    if (active_) end();
    // Recorded before the checks below, so jobs that are not shown still reach take_started.
    started_.push_back({label ? label : "", int64_t{high} - low});
    // A note of work left undone, for the host's own summary.
    if (!out_ || started_.back().label == UNCHANGED_LABEL) return;
    active_ = true;
    done_line_ = false;
    label_ = label ? label : "";
    low_ = low;
    high_ = high;
    position_ = low;
    // No percentage equals -1, so the first draw always prints.
    last_percent_ = -1;
    if (terminal_)
        draw(low);
    else if (high > low)
        std::fprintf(out_, "%s: started (%d bytes)\n", label_.c_str(), high - low);
    else
        std::fprintf(out_, "%s: started\n", label_.c_str());
    std::fflush(out_);
}

void Progress::step(int32_t position) {
    if (!active_ || !out_) return;
    position_ = position;
    if (terminal_) draw(position);
}

void Progress::end() {
    if (!active_ || !out_) return;
    active_ = false;
    if (terminal_)
        std::fprintf(out_, "\n");
    else if (const int percent = percent_of(low_, high_, position_); percent < 100)
        std::fprintf(out_, "%s: ended at %d%%\n", label_.c_str(), percent);
    else {
        std::fprintf(out_, "%s: done\n", label_.c_str());
        done_line_ = true;
    }
    std::fflush(out_);
}

void Progress::draw(int32_t position) {
    const int percent = percent_of(low_, high_, position);
    // Many steps fall within one percent; redrawing them would repeat the same bar.
    if (percent == last_percent_) return;
    last_percent_ = percent;
    // 25 percent fills 10 of the 40 places.
    const int filled = percent * BAR_WIDTH / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(BAR_WIDTH - filled), '.');
    // The carriage return without a newline overwrites the bar in place; end supplies the newline.
    std::fprintf(out_, "\r%-18s [%s] %3d%%", label_.c_str(), bar.c_str(), percent);
    std::fflush(out_);
}

} // namespace probehost
