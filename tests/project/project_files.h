#pragma once
// Texts of the host's project files as they are stored.
#include <string>

// The text with every line feed preceded by a carriage return.
std::string with_crlf(const std::string& text);
// The 8-bit text as UTF-16 little-endian bytes behind the 0xFF 0xFE mark.
std::string as_utf16(const std::string& text);
