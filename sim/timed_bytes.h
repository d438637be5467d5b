#pragma once
// A byte queue that remembers when each byte became available: command bytes
// by their arrival at the probe, answer bytes by the time they were produced.
#include "sim/time_model.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace probesim {

class TimedBytes {
  public:
    void push(const uint8_t* data, size_t n, ns_t when) {
        if (n == 0) return;
        bytes_.insert(bytes_.end(), data, data + n);
        pushed_ += n;
        marks_.emplace_back(pushed_, when);
    }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    uint8_t at(size_t i) const { return bytes_[i]; }
    // When byte i (counted from the front) became available.
    ns_t time_of(size_t i) const {
        uint64_t absolute = pushed_ - bytes_.size() + i;
        for (const auto& [end, when] : marks_) {
            if (absolute < end) return when;
        }
        return marks_.empty() ? 0 : marks_.back().second;
    }
    // Removes n bytes from the front, copying them to `out` when given.
    void pop(size_t n, uint8_t* out = nullptr) {
        for (size_t i = 0; i < n && !bytes_.empty(); ++i) {
            if (out) out[i] = bytes_.front();
            bytes_.pop_front();
        }
        uint64_t first = pushed_ - bytes_.size();
        while (!marks_.empty() && marks_.front().first <= first)
            marks_.pop_front();
    }
    // Removes up to n bytes from the back.
    void drop_back(size_t n) {
        for (size_t i = 0; i < n && !bytes_.empty(); ++i) {
            bytes_.pop_back();
            --pushed_;
        }
        while (!marks_.empty() && marks_.back().first > pushed_) {
            ns_t when = marks_.back().second;
            marks_.pop_back();
            if (marks_.empty() || marks_.back().first < pushed_) marks_.emplace_back(pushed_, when);
        }
    }
    void clear() {
        pop(bytes_.size());
        marks_.clear();
    }

  private:
    std::deque<uint8_t> bytes_;
    std::deque<std::pair<uint64_t, ns_t>> marks_; // (end offset, time)
    uint64_t pushed_ = 0;
};

} // namespace probesim
