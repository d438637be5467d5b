#pragma once
// Private-profile (INI) files with the semantics of Windows'
// GetPrivateProfileStringA / WritePrivateProfileStringA, by our own module on
// every system: section and key names compare without regard to case, values
// are written byte for byte, and a write changes only the line it concerns,
// leaving comments, blank lines, line breaks, other sections and order as they
// were; a file a write changed ends with a line break.
#include <cstddef>
#include <string>

namespace plat {

// Copies the value of `key` in `section` (surrounding blanks and one pair of
// matching quotes removed) into `buf`, or `def` when the file, section or key
// is missing. At most size - 1 characters are copied and the text is always
// terminated; the result is the number copied, size - 1 when the value was
// cut, so a caller can grow its buffer and read again.
size_t profile_read(const char* file, const char* section, const char* key, const char* def,
                    char* buf, size_t size);

// Writes `key`=`value` into `section`, creating the file and the section when
// needed. A null `value` deletes the key (a missing key is no error).
bool profile_write(const char* file, const char* section, const char* key, const char* value);

// The two operations over a file's text in memory: the value read
// from it, and the text a write would save (unchanged when nothing changes).
// A text that is empty stands for a missing file.
size_t profile_read_text(const std::string& file_text, const char* section, const char* key,
                         const char* def, char* buf, size_t size);
bool profile_write_text(std::string& file_text, const char* section, const char* key,
                        const char* value);

} // namespace plat
