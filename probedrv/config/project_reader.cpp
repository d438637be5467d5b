/*
 * Turns the path of a project file into a device name kept in one static buffer.
 * read_project_device swaps the path's extension for "dep", takes the project and target names
 * from that file's first line, then gives the target name to the XML reader or, when there is no
 * .uvproj, to the .Uv2 text reader. The path-taking readers only fetch bytes and pass them to
 * their _text twins, which do the parsing. Both project readers end in set_project_device and
 * return nothing, so the outcome shows only in project_device_name.
 */
#include "probedrv/config/project_reader.h"
#include "probedrv/config/project_reader_testing.h"

#include "probedrv/base/fixed_text.h"
#include "platform/fs.h"
#include "platform/text_codec.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace probedrv {

namespace {

char project_device[PROJECT_DEVICE_SIZE];

// The longest first-line part of a dependency file that is read.
constexpr size_t DEP_LINE_MAX = 511;

bool set_project_device(const std::string& name) {
    // c_str() would end at an embedded zero and store a shortened name, so such a name is refused
    // before the copy.
    if (name.find('\0') != std::string::npos) return false;
    return copy_text(project_device, name.c_str());
}

// Text of a quoted name: from just after `open` up to the next quote or the end.
std::string quoted_from(const std::string& line, size_t open, size_t& close) {
    // `close` becomes npos when the quote is never closed; the name then runs to the end of the
    // line, and the caller must not search on from `close`.
    close = line.find('\'', open + 1);
    size_t end = close == std::string::npos ? line.size() : close;
    return line.substr(open + 1, end - open - 1);
}

// A missing element and one without text both give "", so the result can go straight into strcmp
// or a std::string.
const char* element_text(const tinyxml2::XMLElement* e) {
    const char* t = e ? e->GetText() : nullptr;
    return t ? t : "";
}

} // namespace

const char* project_device_name() {
    return project_device;
}

void reset_project_device() {
    project_device[0] = '\0';
}

int read_dependency_file(const char* path, char (&project_name)[PROJECT_NAME_SIZE],
                         char (&target_name)[PROJECT_NAME_SIZE]) {
    if (!path || !plat::file_exists(path)) return 0;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    // The first part and the one byte that tells whether it ended there.
    char head[DEP_LINE_MAX + 1];
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return read_dependency_text(std::string_view(head, n), project_name, target_name);
}

int read_dependency_text(std::string_view text, char (&project_name)[PROJECT_NAME_SIZE],
                         char (&target_name)[PROJECT_NAME_SIZE]) {
    // A colon ends the part as well as a newline: "P 'App', T 'Rel': x" is cut before the colon
    // and yields App and Rel. A colon inside a name therefore cuts that name.
    auto ends_line = [](char c) { return c == ':' || c == '\n'; };
    const size_t scan = std::min(text.size(), DEP_LINE_MAX);
    size_t length = 0;
    while (length < scan && !ends_line(text[length]))
        ++length;
    // A first part longer than the line buffer would be read cut; refuse it.
    if (length == DEP_LINE_MAX && text.size() > DEP_LINE_MAX && !ends_line(text[DEP_LINE_MAX]))
        return 0;
    const std::string line(text.substr(0, length));

    std::string project, target;
    size_t open = line.find('\'');
    // A line without quotes leaves both names empty and still counts as success.
    if (open != std::string::npos) {
        size_t close;
        project = quoted_from(line, open, close);
        if (close != std::string::npos) {
            open = line.find('\'', close + 1);
            if (open != std::string::npos) target = quoted_from(line, open, close);
        }
    }
    // Both names are checked before either is copied, so a refusal leaves both output fields
    // untouched. The longest name that fits has 63 characters, plus the terminator.
    if (project.size() >= PROJECT_NAME_SIZE || target.size() >= PROJECT_NAME_SIZE) return 0;
    if (project.find('\0') != std::string::npos || target.find('\0') != std::string::npos) return 0;
    copy_text(project_name, project.c_str());
    copy_text(target_name, target.c_str());
    return 1;
}

void read_uvproj(const char* path, const char* target_name) {
    if (!path || !target_name) return;
    std::string bytes;
    if (!plat::read_whole_file(path, bytes)) return;
    read_uvproj_text(bytes, target_name);
}

void read_uvproj_text(const std::string& bytes, const char* target_name) {
    if (!target_name || bytes.empty()) return;

    std::string text;
    // FF FE marks UTF-16 little endian; the two mark bytes are skipped so that they don't become
    // part of the converted text. Bytes without the mark are parsed as they stand.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        text = plat::utf16le_to_ansi(reinterpret_cast<const unsigned char*>(bytes.data()) + 2,
                                     bytes.size() - 2);
    } else {
        text = bytes;
    }
    // The text ends at its first zero, as the parser sees it; a much shorter
    // text than the file means the conversion went wrong.
    size_t text_len = std::strlen(text.c_str());
    // UTF-16 takes about two bytes per character, and 40 is slack: a 2000-byte file must give at
    // least 980 characters. Unmarked UTF-16 stops at the zero half of its first ASCII character
    // and is refused here unless the file is tiny.
    if (2 * text_len + 40 < bytes.size()) return;

    tinyxml2::XMLDocument doc;
    if (doc.Parse(text.c_str(), text_len) != tinyxml2::XML_SUCCESS) return;
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (!root) return;
    const tinyxml2::XMLElement* targets = root->FirstChildElement("Targets");
    if (!targets) return;

    for (const tinyxml2::XMLElement* target = targets->FirstChildElement("Target"); target;
         target = target->NextSiblingElement("Target")) {
        const tinyxml2::XMLElement* name = target->FirstChildElement("TargetName");
        if (!name || std::strcmp(element_text(name), target_name) != 0) continue;
        // Each lookup in a parent continues after the previous find there.
        const tinyxml2::XMLElement* option = name->NextSiblingElement("TargetOption");
        const tinyxml2::XMLElement* common =
            option ? option->FirstChildElement("TargetCommonOption") : nullptr;
        const tinyxml2::XMLElement* device = common ? common->FirstChildElement("Device") : nullptr;
        if (device) set_project_device(element_text(device));
        // The first target of that name settles the search, even when it has no Device element.
        return;
    }
}

void read_uv2(const char* path, const char* target_name) {
    if (!path || !target_name) return;
    std::string bytes;
    if (!plat::read_whole_file(path, bytes)) return;
    read_uv2_text(bytes, target_name);
}

void read_uv2_text(const std::string& bytes, const char* target_name) {
    if (!target_name || bytes.empty()) return;
    // This is a plain substring search: the name also matches inside a longer word, and the first
    // hit decides where the search for the device starts.
    size_t at = bytes.find(target_name);
    if (at == std::string::npos) return;
    static constexpr char marker[] = "Device (";
    at = bytes.find(marker, at);
    if (at == std::string::npos) return;
    // sizeof counts the terminator, hence the minus one: `at` moves 8 characters on, to the first
    // one after the parenthesis.
    at += sizeof marker - 1;
    size_t end = bytes.find(')', at);
    if (end == std::string::npos) return;
    std::string name = bytes.substr(at, end - at);
    // The name stands on the line of its "Device (".
    if (name.find_first_of("\r\n") != std::string::npos) return;
    set_project_device(name);
}

void read_project_device(const char* project_path) {
    if (!project_path) return;
    std::string path = project_path;
    size_t sep = path.rfind(plat::PATH_SEP);
    size_t dot = path.rfind('.');
    // Without an extension in the file name there is no dependency file to form.
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return;
    std::string dep = path.substr(0, dot + 1) + "dep";
    if (dep.size() >= PROJECT_PATH_SIZE) return;

    char project_name[PROJECT_NAME_SIZE] = "";
    char target_name[PROJECT_NAME_SIZE] = "";
    if (!read_dependency_file(dep.c_str(), project_name, target_name)) return;

    std::string folder = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
    std::string uvproj = folder + project_name + ".uvproj";
    std::string uv2 = folder + project_name + ".Uv2";
    // One length check covers both paths, since ".Uv2" is shorter than ".uvproj".
    if (uvproj.size() >= PROJECT_PATH_SIZE) return;
    // An existing .uvproj wins for good: if it yields no device, the .Uv2 file is not tried.
    if (plat::file_exists(uvproj.c_str())) {
        read_uvproj(uvproj.c_str(), target_name);
    } else if (plat::file_exists(uv2.c_str())) {
        read_uv2(uv2.c_str(), target_name);
    }
}

} // namespace probedrv
