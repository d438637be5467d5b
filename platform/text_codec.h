#pragma once
// Conversion of UTF-16 text (as the host saves some project files) into the
// driver's 8-bit text.
#include <cstddef>
#include <string>

namespace plat {

// Converts little-endian UTF-16 bytes (without their byte order mark) into
// 8-bit text in the ANSI code page. Windows: WideCharToMultiByte with CP_ACP
// and no best-fit mapping, so characters the code page lacks become its
// default character ('?' in the usual code pages). POSIX: Windows-1252 of our own,
// one output byte per UTF-16 code unit; every code unit that Windows-1252
// cannot hold (including each half of a surrogate pair) becomes '?'.
// A trailing odd byte is ignored. A zero code unit is kept as a zero byte.
std::string utf16le_to_ansi(const unsigned char* bytes, size_t size);

} // namespace plat
