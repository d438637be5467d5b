#pragma once
// Helpers for the console tools: printf-style output to a stream, and
// getopt_long state that can be started afresh for every run in one process.
#include <getopt.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace plat {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline std::string
format_text(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), fmt, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}

// getopt_long keeps its position in globals; optind 0 makes both glibc and
// mingw-w64 start over, including their argument permutation state.
inline void reset_getopt() {
    optind = 0;
    opterr = 1;
    optarg = nullptr;
}

} // namespace plat
