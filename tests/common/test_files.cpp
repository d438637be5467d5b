/*
 * Writes and reads whole files in binary mode, so line endings and zero bytes pass unchanged.
 */
#include "tests/common/test_files.h"

#include <fstream>
#include <iterator>

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::error_code ec;
    // The error is dropped because without the folder the open fails, which the result reports.
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
