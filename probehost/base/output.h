#pragma once
// What probehost prints. Text: a command's result lines on standard output,
// the chatter around them (connect, progress, the driver's status lines) on
// standard output unless -q, extra detail with -v, errors on standard error.
// --json: one JSON object per command on standard output, holding its result
// lines, its fields and its error; the chatter goes to standard error.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace probehost {

enum class Verbosity { quiet, normal, verbose };

// One JSON value, already written out.
class JsonValue {
  public:
    static JsonValue string(const std::string& text);
    static JsonValue number(uint64_t value);
    static JsonValue boolean(bool value);
    static JsonValue array(const std::vector<JsonValue>& items);
    static JsonValue object(const std::vector<std::pair<std::string, JsonValue>>& fields);
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

namespace out {

void configure(Verbosity verbosity, bool json);
bool json();
Verbosity verbosity();

// A line of a command's result (printf format, no newline).
void line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Chatter: left out under -q; on standard error under --json.
void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Detail shown only under -v (standard error under --json).
void detail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// An error line on standard error ("probehost: ..."); under --json it also
// becomes the current command's "error".
void error(const std::string& message);
// The message of the last error line, "" before the first.
std::string last_error();

// The JSON object of one command: begin, fields, end (prints it).
void begin(const std::string& command, const std::vector<std::string>& args);
void field(const std::string& key, JsonValue value);
void end(int status);

// Where chatter goes: standard output, or standard error under --json.
std::FILE* chatter_stream();

} // namespace out

} // namespace probehost
