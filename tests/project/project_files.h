#pragma once
// A scratch folder with the host's project files for one test.
#include <filesystem>
#include <string>

class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Full path of a file in the folder.
    std::string path(const std::string& name) const;
    // Writes the bytes as they are (no line end translation).
    std::string write(const std::string& name, const std::string& bytes) const;

  private:
    std::filesystem::path dir_;
};

// The text with every line feed preceded by a carriage return.
std::string with_crlf(const std::string& text);
// The 8-bit text as UTF-16 little-endian bytes behind the 0xFF 0xFE mark.
std::string as_utf16(const std::string& text);
