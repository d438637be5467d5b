#pragma once
// --timing: where a session's time goes. Spans in order (the connect, each
// command, the disconnect), and within each span the driver's erase,
// program, verify and reset calls; under --sim with the USB transfers the
// bench counted for each. Printed as chatter at the end of the session.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace probehost {

// USB transfers of the probe link: bulk OUT (each takes at least one 1 ms
// frame), bulk IN, and control transfers (status polls and flush requests,
// one frame each).
struct LinkCounts {
    uint64_t out = 0;
    uint64_t in = 0;
    uint64_t control = 0;
};

class Timing {
  public:
    // `now_us` is the session's clock; `counts` fills the link's transfers
    // so far and is empty when nothing counts them (a real probe).
    Timing(std::function<uint64_t()> now_us, std::function<LinkCounts()> counts, bool modelled)
        : now_us_(std::move(now_us)), counts_(std::move(counts)), modelled_(modelled) {}

    // A span of the session; the one before it ends.
    void begin(const std::string& name);
    void end();
    // A driver call inside the current span (ignored outside one; nested
    // calls count towards the outer one).
    void part_begin(const char* name);
    void part_end();

    // "time: NAME SECONDS s (O OUT, I IN, C control)" per span, its parts
    // indented beneath it with the rest of the span as "other", then the
    // total.
    std::vector<std::string> lines() const;

  private:
    struct Mark {
        uint64_t us = 0;
        LinkCounts counts;
    };
    struct Part {
        std::string name;
        Mark spent;
    };
    struct Span {
        std::string name;
        Mark spent;
        std::vector<Part> parts;
    };
    Mark now() const;

    std::function<uint64_t()> now_us_;
    std::function<LinkCounts()> counts_;
    bool modelled_;
    std::vector<Span> spans_;
    bool open_ = false;
    Mark span_start_;
    int part_depth_ = 0;
    std::string part_name_;
    Mark part_start_;
};

} // namespace probehost
