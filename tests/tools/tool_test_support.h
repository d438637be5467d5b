#pragma once
// Helpers for running the console tools in-process: command lines, temporary
// folders and whole-file reads and writes.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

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

class TempDir {
  public:
    explicit TempDir(const std::string& tag) {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                (tag + "_" + std::to_string(++counter) + "_" +
                 std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

using ::read_file;
using ::write_file;

} // namespace tooltest
