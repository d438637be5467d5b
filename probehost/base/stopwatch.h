#pragma once
// The time work takes: under --sim the bench's modelled time, so that a figure
// means the same on every machine; otherwise the wall clock.
#include <cstdint>
#include <functional>

namespace probehost {

struct Stopwatch {
    std::function<uint64_t()> now_us;
    bool modelled = false;
};

} // namespace probehost
