/*
 * Measures spans and the parts within them as differences between two readings of a running clock
 * and, where available, running transfer counters. begin() and end() bracket a span, part_begin()
 * and part_end() a part of the open span, and lines() turns the stored differences into text. One
 * span is open at a time.
 */
#include "probehost/session/timing.h"

#include "platform/console.h"

namespace probehost {

namespace {

// The fields are unsigned, so `a` must be the later reading or the larger sum.
LinkCounts minus(const LinkCounts& a, const LinkCounts& b) {
    return {a.out - b.out, a.in - b.in, a.control - b.control};
}

void add(LinkCounts& a, const LinkCounts& b) {
    a.out += b.out;
    a.in += b.in;
    a.control += b.control;
}

} // namespace

Timing::Mark Timing::now() const {
    Mark m;
    m.us = now_us_();
    if (counts_) m.counts = counts_();
    return m;
}

void Timing::begin(const std::string& name) {
    end();
    spans_.push_back({name, {}, {}});
    span_start_ = now();
    open_ = true;
}

void Timing::end() {
    if (!open_) return;
    if (part_depth_ > 0) {
        // Dropping to depth 1 lets a single part_end() close the outer part, however deeply the
        // calls were nested.
        part_depth_ = 1;
        part_end();
    }
    const Mark m = now();
    Span& s = spans_.back();
    s.spent.us = m.us - span_start_.us;
    s.spent.counts = minus(m.counts, span_start_.counts);
    open_ = false;
}

void Timing::part_begin(const char* name) {
    // Only the outermost call takes a name and a start; inner ones just raise the depth.
    if (!open_ || part_depth_++ > 0) return;
    part_name_ = name;
    part_start_ = now();
}

void Timing::part_end() {
    if (!open_ || part_depth_ == 0 || --part_depth_ > 0) return;
    const Mark m = now();
    std::vector<Part>& parts = spans_.back().parts;
    Part* p = nullptr;
    // Parts of the same name share an entry: erases of 2 s and 3 s in one span show as a single 5
    // s.
    for (Part& q : parts)
        if (q.name == part_name_) p = &q;
    if (!p) {
        parts.push_back({part_name_, {}});
        p = &parts.back();
    }
    p->spent.us += m.us - part_start_.us;
    add(p->spent.counts, minus(m.counts, part_start_.counts));
}

std::vector<std::string> Timing::lines() const {
    auto text = [this](const std::string& indent, const std::string& name, const Mark& m) {
        std::string line = plat::format_text("time: %s%s %.6f s", indent.c_str(), name.c_str(),
                                             static_cast<double>(m.us) / 1e6);
        if (counts_)
            line += plat::format_text(" (%llu OUT, %llu IN, %llu control)",
                                      static_cast<unsigned long long>(m.counts.out),
                                      static_cast<unsigned long long>(m.counts.in),
                                      static_cast<unsigned long long>(m.counts.control));
        return line;
    };
    std::vector<std::string> out;
    Mark total;
    for (const Span& s : spans_) {
        out.push_back(text("", s.name, s.spent));
        total.us += s.spent.us;
        add(total.counts, s.spent.counts);
        if (s.parts.empty()) continue;
        // What the parts leave over: a 10 s span with 4 s of erase and 5 s of program shows 1 s as
        // "other".
        Mark rest = s.spent;
        for (const Part& p : s.parts) {
            out.push_back(text("  ", p.name, p.spent));
            rest.us -= p.spent.us;
            rest.counts = minus(rest.counts, p.spent.counts);
        }
        out.push_back(text("  ", "other", rest));
    }
    // The total adds up the spans, so time between them is not in it.
    out.push_back(text("", "total", total) + (modelled_ ? " (modelled)" : ""));
    return out;
}

} // namespace probehost
