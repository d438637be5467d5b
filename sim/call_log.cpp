/*
 * Keeps one append stream open between calls and writes every entry through the private line(),
 * which needs file_ to be non-null, so each public writer tests it first.
 */
#include "sim/call_log.h"

namespace probesim {

CallLog::~CallLog() {
    // Closes the stream: an open file never has an empty path, so the shortcut in open() cannot
    // match.
    open("");
}

bool CallLog::open(const std::string& path) {
    // Only an open stream counts as a match; after a failed open the same path is tried again.
    if (file_ && path == path_) return true;
    if (file_) std::fclose(file_);
    file_ = nullptr;
    path_ = path;
    if (path.empty()) return true;
    file_ = std::fopen(path.c_str(), "a");
    return file_ != nullptr;
}

void CallLog::call(Entry entry, uint64_t n, bool failed) {
    if (!file_) return;
    line(std::string(entry_name(entry)) + " " + std::to_string(n) + (failed ? " failed" : ""));
}

void CallLog::answer(uint64_t k) {
    if (file_) line("answer " + std::to_string(k));
}

void CallLog::mark(const char* text) {
    if (file_) line(std::string("mark ") + (text ? text : ""));
}

void CallLog::line(const std::string& text) {
    // Written through at once: a run that dies still leaves the calls it made.
    std::fputs(text.c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}

} // namespace probesim
