#pragma once
// Helpers for running the console tools in-process: command lines, and the
// shared temporary folders and whole-file reads and writes.
#include <initializer_list>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/temp_dir.h"
#include "tests/common/test_files.h"

namespace tooltest {

// argv for a tool run; getopt may reorder the pointers, so each run gets its own.
class Args {
  public:
    Args(std::initializer_list<std::string> args) : Args(std::vector<std::string>(args)) {}
    explicit Args(std::vector<std::string> args) : store_(std::move(args)) {
        store_.insert(store_.begin(), "tool");
        for (std::string& s : store_)
            ptrs_.push_back(s.data());
        ptrs_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(store_.size()); }
    char** argv() { return ptrs_.data(); }

  private:
    std::vector<std::string> store_;
    std::vector<char*> ptrs_;
};

// What a tool printed and the status it ended with.
struct Outcome {
    std::string out;
    int status;
};

// Runs a tool's entry, int(int argc, char** argv, std::ostream& out), in-process.
template <typename Entry> Outcome run_tool(Entry entry, std::vector<std::string> args) {
    Args a(std::move(args));
    std::ostringstream out;
    const int status = entry(a.argc(), a.argv(), out);
    return {out.str(), status};
}

using ::read_file;
using ::TempDir;
using ::write_file;

} // namespace tooltest
