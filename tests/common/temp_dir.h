#pragma once
// A fresh folder in the system's temporary folder for one fixture, removed
// with the object.
#include <filesystem>
#include <string>

class TempDir {
  public:
    // `tag` begins the folder's name; a number per run and per folder follows.
    explicit TempDir(const std::string& tag);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` in the folder; "/" in `name` becomes the platform's
    // separator.
    std::string file(const std::string& name) const;
    // Writes `bytes` (as they are) to `name` in the folder, making its
    // folders; returns the path.
    std::string write(const std::string& name, const std::string& bytes) const;

  private:
    std::filesystem::path path_;
};
