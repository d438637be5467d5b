#pragma once
// A recursive lock with the semantics of a Windows critical section: the
// owning thread may enter again, and must leave as often as it entered.
#include <memory>

namespace plat {

class CriticalSection {
  public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void lock();
    void unlock();
    bool try_lock();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Holds a critical section for one scope.
class Guard {
  public:
    explicit Guard(CriticalSection& cs) : cs_(cs) { cs_.lock(); }
    ~Guard() { cs_.unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

  private:
    CriticalSection& cs_;
};

} // namespace plat
