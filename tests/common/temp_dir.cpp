/*
 * Gives each fixture its own folder, named from the tag, a random number drawn once per run and a
 * serial that grows with each object.
 */
#include "tests/common/temp_dir.h"

#include <atomic>
#include <random>

#include "tests/common/test_files.h"

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& tag) {
    static const unsigned run = std::random_device{}();
    static std::atomic<unsigned> serial{0};
    path_ = fs::temp_directory_path() /
            (tag + "_" + std::to_string(run) + "_" + std::to_string(serial++));
    // Clears leftovers of the same name; with the error code a failure here does not throw.
    std::error_code ec;
    fs::remove_all(path_, ec);
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const {
    return (path_ / fs::path(name).make_preferred()).string();
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
    const std::string p = file(name);
    write_file(p, bytes);
    return p;
}
