#pragma once
// File system queries the driver and tools need.
#include <string>
#include <vector>

namespace plat {

// The separator that cuts and joins paths: "\" on Windows, "/" on POSIX.
#if defined(_WIN32)
constexpr char PATH_SEP = '\\';
#else
constexpr char PATH_SEP = '/';
#endif

bool file_exists(const char* path);
bool dir_exists(const char* path);

struct DirEntry {
    std::string name; // without the directory
    bool is_dir;
};

// Entries of `dir` whose names match `pattern` ("*" and "?" wildcards; case
// is ignored as on Windows). "." and ".." are never listed. An unreadable
// or missing directory gives an empty list.
std::vector<DirEntry> list_dir(const std::string& dir, const std::string& pattern);

// A key for the directory `path` leads to: equal for every path that reaches
// the same directory (through links, "..", another spelling), different for
// different directories while both exist. POSIX: device and inode from stat.
// Windows: the final path of a handle opened on the directory. Empty when
// `path` is not a directory or cannot be opened. The key is only for
// comparing; it is not a path to open.
std::string dir_identity(const std::string& path);

// Wildcard match as list_dir applies it.
bool wildcard_match(const char* pattern, const char* name);

// dir + separator + name, without doubling a separator already at the end.
std::string join_path(const std::string& dir, const std::string& name);

// Directory of the running program (for tools that keep files beside them).
std::string program_dir();

// Reads the whole file into `bytes`: as many bytes as its length says. false
// when it cannot be opened, its length cannot be told, or it reads short.
bool read_whole_file(const std::string& path, std::string& bytes);

// Saves `bytes` as the file `path` without ever leaving it in part: they go
// into a new file in the same folder, which then replaces `path` in one
// rename (a symbolic link is followed; the file keeps its permission bits).
// false when anything failed (a full disk, a size limit, a folder that takes
// no new file); `path` is then as it was, no new file is left behind, and
// `why`, when given, holds the system's reason ("No space left on device").
bool replace_file(const std::string& path, const std::string& bytes, std::string* why = nullptr);

// The system's text for the error of the last failed call (errno on POSIX,
// GetLastError on Windows), without a line break.
std::string last_system_error_text();

} // namespace plat
