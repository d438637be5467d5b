#pragma once
// Dynamic libraries loaded at run time by full path (Windows LoadLibraryA,
// POSIX dlopen).
#include <string>

namespace plat {

using LibHandle = void*;

// Sets the directory searched for libraries that a loaded library imports
// (Windows SetDllDirectoryA). POSIX has no per-process equivalent; it records
// the directory and succeeds.
bool set_library_dir(const char* dir);
LibHandle load_library(const char* path);
void* resolve(LibHandle lib, const char* name);
void free_library(LibHandle lib);
// Text of the last load failure, for messages and tests.
std::string last_library_error();
// Why load_library(path) just failed, in one line for a user; call it right
// after the failure, on the same thread. `path` may be a bare name, which the
// system searches for. Windows: a file that is not there, or a library it
// imports that cannot be found, is named with the folders the system searched
// ("usblink.dll needs lmusbdll.dll, which Windows did not find in C:\Keil_v5\UV4,
// ..."); a file built for the other word size says so; else the system's
// text. POSIX: the dynamic loader's text, which names the file it missed.
std::string library_failure_text(const char* path);

// File name of a shared library with the given base name ("usblink" ->
// "usblink.dll" or "usblink.so").
std::string shared_library_name(const std::string& base);

// Owns one loaded library.
class Library {
  public:
    Library() = default;
    explicit Library(const char* path) : handle_(load_library(path)) {}
    ~Library() { reset(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    Library(Library&& other) noexcept : handle_(other.release()) {}
    Library& operator=(Library&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = other.release();
        }
        return *this;
    }
    explicit operator bool() const { return handle_ != nullptr; }
    LibHandle get() const { return handle_; }
    void* symbol(const char* name) const { return handle_ ? resolve(handle_, name) : nullptr; }
    template <typename Fn> Fn function(const char* name) const {
        return reinterpret_cast<Fn>(symbol(name));
    }
    LibHandle release() {
        LibHandle h = handle_;
        handle_ = nullptr;
        return h;
    }
    void reset() {
        if (handle_) free_library(handle_);
        handle_ = nullptr;
    }

  private:
    LibHandle handle_ = nullptr;
};

} // namespace plat
