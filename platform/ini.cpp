// Private-profile files, read and written by our own module on every system.
// Windows' own functions rewrite the whole file (wine drops its blank lines);
// TOOLS.INI belongs to the IDE, so every line a write does not concern stays
// as it was, byte for byte.
#include "platform/ini.h"

#include "platform/fs.h"
#include "platform/text_compare.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

namespace {

enum class Load { Ok, Missing, Failed };

// The file as lines, each with its own line break (the last may have none),
// so that writing them back gives the file byte for byte.
struct IniText {
    std::vector<std::string> lines;
    std::string eol = "\r\n";
};

// Splits the text into lines, each with its own line break.
void split_lines(const std::string& all, IniText& text) {
    size_t nl = all.find('\n');
    if (nl != std::string::npos) text.eol = (nl > 0 && all[nl - 1] == '\r') ? "\r\n" : "\n";
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        end = end == std::string::npos ? all.size() : end + 1;
        text.lines.push_back(all.substr(start, end - start));
        start = end;
    }
}

Load load(const char* file, IniText& text) {
    FILE* f = std::fopen(file, "rb");
    if (!f) return errno == ENOENT || errno == ENOTDIR ? Load::Missing : Load::Failed;
    std::string all;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
        all.append(chunk, n);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return Load::Failed;
    split_lines(all, text);
    return Load::Ok;
}

// A failed save leaves the file as it was.
std::string joined(const IniText& text) {
    std::string all;
    for (const std::string& line : text.lines)
        all += line;
    return all;
}

bool save(const char* file, const IniText& text) {
    return replace_file(file, joined(text));
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool has_break(const std::string& line) {
    return !line.empty() && line.back() == '\n';
}

std::string_view content(const std::string& line) {
    std::string_view s(line);
    if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return s;
}

bool section_header(const std::string& line, std::string_view& name) {
    std::string_view s = trim(content(line));
    if (s.empty() || s.front() != '[') return false;
    size_t close = s.find(']');
    if (close == std::string_view::npos) return false;
    name = trim(s.substr(1, close - 1));
    return true;
}

// A "key=value" line; the key is what stands before the first "=".
bool key_line(const std::string& line, std::string_view& key, std::string_view& value) {
    std::string_view s = content(line);
    size_t eq = s.find('=');
    if (eq == std::string_view::npos) return false;
    key = trim(s.substr(0, eq));
    value = trim(s.substr(eq + 1));
    return !key.empty();
}

struct Place {
    long section = -1;      // header line, -1 when the section is missing
    size_t section_end = 0; // first line after the section
    long key = -1;          // line of the key, -1 when missing
};

Place locate(const IniText& text, const char* section, const char* key) {
    Place p;
    std::string_view name;
    for (size_t i = 0; i < text.lines.size(); ++i) {
        if (!section_header(text.lines[i], name) || !equal_ignoring_case(name, section)) continue;
        p.section = static_cast<long>(i);
        size_t j = i + 1;
        for (; j < text.lines.size() && !section_header(text.lines[j], name); ++j) {
            std::string_view k, v;
            if (p.key < 0 && key_line(text.lines[j], k, v) && equal_ignoring_case(k, key))
                p.key = static_cast<long>(j);
        }
        p.section_end = j;
        break;
    }
    return p;
}

size_t copy_out(std::string_view value, char* buf, size_t size) {
    size_t n = value.size() < size - 1 ? value.size() : size - 1;
    std::memcpy(buf, value.data(), n);
    buf[n] = '\0';
    return n;
}

// The value of `key` in `section` of `text` (null: no file), else `def`.
size_t read_value(const IniText* text, const char* section, const char* key, const char* def,
                  char* buf, size_t size) {
    if (text && section && key) {
        Place p = locate(*text, section, key);
        std::string_view k, v;
        if (p.key >= 0 && key_line(text->lines[static_cast<size_t>(p.key)], k, v)) {
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            return copy_out(v, buf, size);
        }
    }
    std::string_view d = def ? def : "";
    while (!d.empty() && is_blank(d.back()))
        d.remove_suffix(1);
    return copy_out(d, buf, size);
}

// A changed file ends with a line break, as text files should.
void end_with_break(IniText& text) {
    if (!text.lines.empty() && !has_break(text.lines.back())) text.lines.back() += text.eol;
}

// Applies a write to the lines; false when they stay as they were.
bool change_lines(IniText& text, const char* section, const char* key, const char* value) {
    Place p = locate(text, section, key);
    std::vector<std::string>& lines = text.lines;

    if (!value) {
        if (p.key < 0) return false;
        lines.erase(lines.begin() + p.key);
        return true;
    }

    std::string entry = std::string(key) + "=" + value;
    if (p.key >= 0) {
        std::string& line = lines[static_cast<size_t>(p.key)];
        std::string brk = line.substr(content(line).size());
        size_t at = line.find('=') + 1;
        while (at < line.size() && is_blank(line[at]))
            ++at;
        line = line.substr(0, at) + value + brk;
    } else if (p.section >= 0) {
        // After the section's last line that is not blank, so that blank
        // lines separating it from the next section stay where they are.
        size_t at = p.section_end;
        while (at > static_cast<size_t>(p.section) + 1 && trim(content(lines[at - 1])).empty())
            --at;
        if (!has_break(lines[at - 1])) lines[at - 1] += text.eol;
        lines.insert(lines.begin() + static_cast<long>(at), entry + text.eol);
    } else {
        if (!lines.empty() && !has_break(lines.back())) lines.back() += text.eol;
        lines.push_back("[" + std::string(section) + "]" + text.eol);
        lines.push_back(entry + text.eol);
    }
    return true;
}

bool edit(IniText& text, const char* section, const char* key, const char* value) {
    if (!change_lines(text, section, key, value)) return false;
    end_with_break(text);
    return true;
}

} // namespace

size_t profile_read(const char* file, const char* section, const char* key, const char* def,
                    char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    IniText text;
    const bool loaded = file && section && key && load(file, text) == Load::Ok;
    return read_value(loaded ? &text : nullptr, section, key, def, buf, size);
}

bool profile_write(const char* file, const char* section, const char* key, const char* value) {
    if (!file || !*file || !section || !key) return false;
    IniText text;
    Load state = load(file, text);
    // A file that exists but cannot be read must not be replaced.
    if (state == Load::Failed) return false;
    if (!edit(text, section, key, value)) return true;
    return save(file, text);
}

size_t profile_read_text(const std::string& file_text, const char* section, const char* key,
                         const char* def, char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    IniText text;
    split_lines(file_text, text);
    return read_value(&text, section, key, def, buf, size);
}

bool profile_write_text(std::string& file_text, const char* section, const char* key,
                        const char* value) {
    if (!section || !key) return false;
    IniText text;
    split_lines(file_text, text);
    if (edit(text, section, key, value)) file_text = joined(text);
    return true;
}

} // namespace plat
