#pragma once
// A private-profile file bound to one path.
#include <string>

class CIni {
  public:
    void set_path(std::string path) { path_ = std::move(path); }
    const std::string& path() const { return path_; }

    // The whole value, however long, or `def` when the key is missing.
    std::string read(const char* section, const char* key, const char* def = "") const;
    bool exists(const char* section, const char* key) const;
    bool write(const char* section, const char* key, const char* value) const;
    bool remove(const char* section, const char* key) const;

  private:
    std::string path_;
};
