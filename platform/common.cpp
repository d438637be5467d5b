// Platform functions that are the same on every system.
#include "platform/clock.h"
#include "platform/clock_testing.h"
#include "platform/fs.h"
#include "platform/msgbox.h"
#include "platform/msgbox_testing.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <exception>

namespace plat {

namespace detail {
uint32_t system_tick_ms();
void system_sleep_ms(uint32_t ms);
void system_message_box(const char* caption, const char* text, BoxIcon icon);
} // namespace detail

namespace {
// Null selects the system's own function. The hooks are atomic so that one thread can replace them
// while another calls.
std::atomic<TickSource> g_tick_source{nullptr};
std::atomic<SleepHook> g_sleep_hook{nullptr};
std::atomic<MessageBoxHook> g_box_hook{nullptr};
} // namespace

uint32_t tick_ms() {
    // A single load into a local: testing and calling the global separately could call null if a
    // set came in between.
    TickSource src = g_tick_source.load();
    return src ? src() : detail::system_tick_ms();
}

void set_tick_source(TickSource source) {
    g_tick_source.store(source);
}

void sleep_ms(uint32_t ms) {
    if (SleepHook hook = g_sleep_hook.load()) {
        hook(ms);
        return;
    }
    detail::system_sleep_ms(ms);
}

void set_sleep_hook(SleepHook hook) {
    g_sleep_hook.store(hook);
}

void message_box(const char* caption, const char* text, BoxIcon icon) {
    if (MessageBoxHook hook = g_box_hook.load()) {
        hook(caption ? caption : "", text ? text : "", icon);
        return;
    }
    detail::system_message_box(caption ? caption : "", text ? text : "", icon);
}

void set_message_box_hook(MessageBoxHook hook) {
    g_box_hook.store(hook);
}

bool wildcard_match(const char* pattern, const char* name) {
    // Iterative match with one backtrack point for the last "*".
    const char* star = nullptr;
    // Where the name goes on after the last star. On a mismatch the star takes one more character
    // and matching restarts behind it: "*ab" on "aab" fails at the second "a", resumes there and
    // matches. A later star replaces the earlier one, whose part has already matched.
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' ||
                   (*pattern && std::tolower(static_cast<unsigned char>(*pattern)) ==
                                    std::tolower(static_cast<unsigned char>(*name)))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so only stars may remain, as they also match nothing: "a*" accepts "a".
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

bool read_whole_file(const std::string& path, std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // As many bytes as the file's length says, as the XML reader takes them:
    // a device that never ends (/dev/zero) reads as empty, a pipe fails, and
    // so does a folder, whose first read fails.
    bool ok = !(std::fgetc(f) == EOF && std::ferror(f)) && std::fseek(f, 0, SEEK_END) == 0;
    const long length = ok ? std::ftell(f) : -1;
    ok = length >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    std::string all;
    if (ok && length > 0) {
        try {
            // A length too large for memory makes resize throw; catching that lets the file still
            // be closed and the call return false.
            all.resize(static_cast<size_t>(length));
            ok = std::fread(all.data(), 1, all.size(), f) == all.size();
        } catch (const std::exception&) {
            ok = false;
        }
    }
    std::fclose(f);
    // The caller's bytes change only on success; an empty file succeeds and clears them.
    if (ok) bytes = std::move(all);
    return ok;
}

std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    // "/" counts as a separator on Windows too, so "a/" and "b" give "a/b" on every system.
    if (dir.back() == PATH_SEP || dir.back() == '/') return dir + name;
    return dir + PATH_SEP + name;
}

} // namespace plat
