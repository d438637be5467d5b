/*
 * Formats the program's messages and routes them to standard output, standard error or a JSON
 * object. One process-wide State holds the mode and the command in progress. Under --json, begin
 * opens a command, line, field and error add to it, and end prints the whole object as a single
 * line. In text mode nothing is gathered, so begin and end print nothing and lines go out at once.
 */
#include "probehost/base/output.h"

#include <cstdarg>

#include "platform/console.h"

namespace probehost {

namespace {

std::string escaped(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20)
                out += plat::format_text("\\u%04X", c);
            else
                out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Formats in two passes: the first measures, the second writes. A va_list cannot be used again
// after vsnprintf has walked it, so the first pass works on a copy. An empty result and a format
// error both give "".
std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return "";
    // The extra byte is room for the terminating zero that vsnprintf writes; the resize below
    // drops it again.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

struct State {
    Verbosity verbosity = Verbosity::normal;
    bool json = false;
    bool open = false;
    std::vector<std::pair<std::string, JsonValue>> fields;
    std::vector<JsonValue> lines;
    std::string error;
    std::string last_error; // of any command, also outside one
};

// The static is built on first use, so output also works from code that runs before main.
State& state() {
    static State s;
    return s;
}

} // namespace

JsonValue JsonValue::string(const std::string& text) {
    JsonValue v;
    v.text_ = escaped(text);
    return v;
}

JsonValue JsonValue::number(uint64_t value) {
    JsonValue v;
    v.text_ = std::to_string(value);
    return v;
}

JsonValue JsonValue::boolean(bool value) {
    JsonValue v;
    v.text_ = value ? "true" : "false";
    return v;
}

JsonValue JsonValue::array(const std::vector<JsonValue>& items) {
    JsonValue v;
    v.text_ = "[";
    // The items are JSON text already and are joined unescaped; escaping them again would turn
    // nested values into strings.
    for (size_t i = 0; i < items.size(); ++i)
        v.text_ += (i ? "," : "") + items[i].text_;
    v.text_ += "]";
    return v;
}

JsonValue JsonValue::object(const std::vector<std::pair<std::string, JsonValue>>& fields) {
    JsonValue v;
    v.text_ = "{";
    for (size_t i = 0; i < fields.size(); ++i)
        v.text_ += (i ? "," : "") + escaped(fields[i].first) + ":" + fields[i].second.text_;
    v.text_ += "}";
    return v;
}

namespace out {

void configure(Verbosity verbosity, bool json) {
    // A full reset: it also drops an open command and the last error, so call this before the
    // first begin.
    state() = State{};
    state().verbosity = verbosity;
    state().json = json;
}

bool json() {
    return state().json;
}

Verbosity verbosity() {
    return state().verbosity;
}

std::FILE* chatter_stream() {
    return state().json ? stderr : stdout;
}

void line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = vformat(format, args);
    va_end(args);
    // Under --json a line outside begin and end goes to standard error, which keeps standard
    // output to whole JSON objects.
    if (state().json && state().open) {
        state().lines.push_back(JsonValue::string(text));
        return;
    }
    std::fprintf(state().json ? stderr : stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

void chatter(bool shown, const char* format, va_list args) {
    if (!shown) return;
    const std::string text = vformat(format, args);
    std::fprintf(chatter_stream(), "%s\n", text.c_str());
    std::fflush(chatter_stream());
}

void info(const char* format, ...) {
    va_list args;
    va_start(args, format);
    chatter(state().verbosity != Verbosity::quiet, format, args);
    va_end(args);
}

void detail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    chatter(state().verbosity == Verbosity::verbose, format, args);
    va_end(args);
}

std::string last_error() {
    return state().last_error;
}

void error(const std::string& message) {
    state().last_error = message;
    // Flushing standard output first keeps the error after the result lines already printed when
    // both streams reach the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "probehost: %s\n", message.c_str());
    std::fflush(stderr);
    // The first error of a command is the one its object reports; later ones are still printed and
    // replace last_error.
    if (state().open && state().error.empty()) state().error = message;
}

void begin(const std::string& command, const std::vector<std::string>& args) {
    State& s = state();
    // Staying closed in text mode is what turns field and end into no-ops there.
    s.open = s.json;
    s.fields.clear();
    s.lines.clear();
    s.error.clear();
    if (!s.json) return;
    std::vector<JsonValue> words;
    for (const std::string& a : args)
        words.push_back(JsonValue::string(a));
    s.fields.push_back({"command", JsonValue::string(command)});
    s.fields.push_back({"args", JsonValue::array(words)});
}

void field(const std::string& key, JsonValue value) {
    if (state().open) state().fields.push_back({key, std::move(value)});
}

void end(int status) {
    State& s = state();
    if (!s.open) return;
    // Closed before printing, so a second end prints nothing.
    s.open = false;
    s.fields.push_back({"ok", JsonValue::boolean(status == 0)});
    // The cast needs a status that is not negative: -1 would print as 18446744073709551615.
    s.fields.push_back({"status", JsonValue::number(static_cast<uint64_t>(status))});
    if (!s.lines.empty()) s.fields.push_back({"output", JsonValue::array(s.lines)});
    if (!s.error.empty()) s.fields.push_back({"error", JsonValue::string(s.error)});
    std::fprintf(stdout, "%s\n", JsonValue::object(s.fields).text().c_str());
    std::fflush(stdout);
    s.fields.clear();
    s.lines.clear();
}

} // namespace out

} // namespace probehost
