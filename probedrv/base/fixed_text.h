#pragma once
// Copies into the driver's fixed text fields. A text that does not fit is
// refused: the copy fails and the field keeps what it held. Nothing is ever
// cut, so a path or name is either whole or not taken at all.
#include <cstddef>
#include <cstring>

namespace probedrv {

inline bool copy_text(char* dst, size_t capacity, const char* src) {
    if (!dst || capacity == 0 || !src) return false;
    size_t len = std::strlen(src);
    if (len >= capacity) return false;
    std::memmove(dst, src, len + 1);
    return true;
}

template <size_t N> inline bool copy_text(char (&dst)[N], const char* src) {
    return copy_text(dst, N, src);
}

} // namespace probedrv
