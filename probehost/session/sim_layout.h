#pragma once
// --sim: a temporary driver directory laid out as an installation would be:
// the driver library, the bench library under the adapter library's file
// name, and the global configuration pointing at the toolkit of this build.
// The bench is configured for the chosen board before the driver connects.
#include <cstdint>
#include <string>

#include "platform/library.h"
#include "probehost/session/timing.h"

namespace probehost {

class SimLayout {
  public:
    SimLayout() = default;
    ~SimLayout();
    SimLayout(const SimLayout&) = delete;
    SimLayout& operator=(const SimLayout&) = delete;

    // Builds the directory from the files beside this program (`source_dir`)
    // and selects `board`.
    bool create(const std::string& source_dir, const std::string& board, std::string& error);
    const std::string& dir() const { return dir_; }
    // Device name of a board ("lm3s6965" -> "LM3S6965").
    static std::string device_of(const std::string& board);
    // The bench's modelled time since it was configured.
    bool has_modelled_time() const;
    uint64_t modelled_us() const;
    // The USB transfers the bench counted since it was configured.
    LinkCounts link_counts() const;
    // Notes a step of the session in the bench's call log (PROBESIM_CALL_LOG).
    void mark(const std::string& text) const;

  private:
    std::string dir_;
    // Holds the bench loaded so that its state lives across the driver's
    // connects and disconnects.
    plat::Library bench_;
};

} // namespace probehost
