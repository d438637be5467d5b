#include "probehost/base/progress.h"

#include <algorithm>

#include "platform/console.h"

namespace probehost {

namespace {

constexpr int BAR_WIDTH = 30;

int percent_of(int32_t low, int32_t high, int32_t position) {
    if (high <= low) return 100;
    int64_t p = (int64_t{position} - low) * 100 / (int64_t{high} - low);
    return static_cast<int>(p < 0 ? 0 : p > 100 ? 100 : p);
}

std::string bytes_text(int64_t bytes) {
    if (bytes < 1024) return plat::format_text("%lld B", static_cast<long long>(bytes));
    if (bytes < 1024 * 1024)
        return plat::format_text("%.1f KB", static_cast<double>(bytes) / 1024.0);
    return plat::format_text("%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

std::string time_text(double seconds) {
    const auto s = static_cast<unsigned long>(seconds + 0.999);
    if (s < 120) return plat::format_text("%lu s", s);
    return plat::format_text("%lu min %02lu s", s / 60, s % 60);
}

} // namespace

bool progress_style_named(const std::string& name, ProgressStyle& style) {
    static constexpr struct {
        const char* name;
        ProgressStyle style;
    } STYLES[] = {{"bar", ProgressStyle::bar},
                  {"lines", ProgressStyle::lines},
                  {"none", ProgressStyle::none}};
    for (const auto& s : STYLES)
        if (name == s.name) {
            style = s.style;
            return true;
        }
    return false;
}

void Progress::start(const char* label, int32_t low, int32_t high) {
    if (active_) end();
    started_.push_back({label ? label : "", int64_t{high} - low});
    // A note of work left undone, for the host's own summary.
    if (!shown() || started_.back().label == UNCHANGED_LABEL) return;
    active_ = true;
    label_ = label ? label : "";
    low_ = low;
    high_ = high;
    position_ = low;
    last_shown_ = -1;
    drawn_ = 0;
    started_us_ = clock_.now_us ? clock_.now_us() : 0;
    if (style_ == ProgressStyle::bar) {
        draw(low);
    } else {
        last_shown_ = 0;
        if (high > low)
            std::fprintf(out_, "%s: started (%d bytes)\n", label_.c_str(), high - low);
        else
            std::fprintf(out_, "%s: started\n", label_.c_str());
    }
    std::fflush(out_);
}

void Progress::step(int32_t position) {
    if (!active_) return;
    position_ = position;
    if (style_ == ProgressStyle::bar)
        draw(position);
    else
        tenth_line(position);
}

void Progress::end() {
    if (!active_) return;
    active_ = false;
    if (style_ == ProgressStyle::bar)
        std::fprintf(out_, "\n");
    else if (const int percent = percent_of(low_, high_, position_); percent < 100)
        std::fprintf(out_, "%s: ended at %d%%\n", label_.c_str(), percent);
    else
        std::fprintf(out_, "%s: done\n", label_.c_str());
    std::fflush(out_);
}

std::string Progress::rate_text(int64_t done) const {
    if (!clock_.now_us || done <= 0) return "";
    const uint64_t us = clock_.now_us() - started_us_;
    if (us == 0) return "";
    const double per_second = static_cast<double>(done) * 1e6 / static_cast<double>(us);
    const int64_t left = int64_t{high_} - low_ - done;
    std::string text = plat::format_text(", %.1f KB/s", per_second / 1024.0);
    if (left > 0) text += ", " + time_text(static_cast<double>(left) / per_second) + " left";
    return text;
}

void Progress::tenth_line(int32_t position) {
    const int tenth = percent_of(low_, high_, position) / 10;
    // The end says "done" by itself.
    if (high_ <= low_ || tenth <= last_shown_ || tenth >= 10) return;
    last_shown_ = tenth;
    const int64_t done = int64_t{position} - low_;
    std::fprintf(out_, "%s: %d%% (%lld of %d bytes%s)\n", label_.c_str(), tenth * 10,
                 static_cast<long long>(done), high_ - low_, rate_text(done).c_str());
    std::fflush(out_);
}

void Progress::draw(int32_t position) {
    const int percent = percent_of(low_, high_, position);
    if (percent == last_shown_) return;
    last_shown_ = percent;
    const int filled = percent * BAR_WIDTH / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(BAR_WIDTH - filled), '.');
    std::string text = plat::format_text("%-18s [%s] %3d%%", label_.c_str(), bar.c_str(), percent);
    if (high_ > low_) {
        const int64_t done = int64_t{position} - low_;
        text += "  " + bytes_text(done) + " of " + bytes_text(int64_t{high_} - low_);
        const std::string rate = rate_text(done);
        // The rate and the time left without the list's leading ", ".
        if (!rate.empty()) text += "  " + rate.substr(2);
    }
    // A shorter drawing blanks what the last one left behind.
    const size_t length = text.size();
    if (length < drawn_) text.append(drawn_ - length, ' ');
    drawn_ = length;
    std::fprintf(out_, "\r%s", text.c_str());
    std::fflush(out_);
}

} // namespace probehost
