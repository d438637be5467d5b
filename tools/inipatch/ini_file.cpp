/*
 * Reads and writes the keys of one INI file through the platform's profile calls. Each call passes
 * the stored path again, so nothing read is kept between calls.
 */
#include "tools/inipatch/ini_file.h"

#include "platform/ini.h"

#include <vector>

namespace {
constexpr size_t READ_STEP = 512;
// A default no stored value can equal, so that getting it back means the key
// is absent.
constexpr const char* ABSENT = "{6B1F0C2E-93D4-4A57-8E21-C5D0F7A3B948}";
} // namespace

std::string CIni::read(const char* section, const char* key, const char* def) const {
    std::vector<char> buf(READ_STEP);
    for (;;) {
        size_t n = plat::profile_read(path_.c_str(), section, key, def, buf.data(), buf.size());
        // A count that fills the buffer may mean a cut value: 511 from 512 bytes leads to another
        // read with 1024, even if the value was exactly 511 long.
        if (n < buf.size() - 1) return std::string(buf.data(), n);
        buf.resize(buf.size() + READ_STEP);
    }
}

bool CIni::exists(const char* section, const char* key) const {
    return read(section, key, ABSENT) != ABSENT;
}

bool CIni::write(const char* section, const char* key, const char* value) const {
    return plat::profile_write(path_.c_str(), section, key, value);
}

bool CIni::remove(const char* section, const char* key) const {
    return plat::profile_write(path_.c_str(), section, key, nullptr);
}
