#pragma once
// Whole-file writes and reads for test fixtures.
#include <filesystem>
#include <string>

// Writes `bytes` to `path`, making its folders first; false when the file
// could not be written.
bool write_file(const std::filesystem::path& path, const std::string& bytes);

// The whole file, or empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
