// The platform layer on Windows.
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "platform/lock.h"
#include "platform/msgbox.h"

#include <windows.h>

#include <algorithm>

namespace plat {

// --- libraries ---------------------------------------------------------

bool set_library_dir(const char* dir) {
    // A null dir restores the system's default search order; an empty string takes the current
    // directory out of it.
    return SetDllDirectoryA(dir) != 0;
}

LibHandle load_library(const char* path) {
    if (!path) return nullptr;
    return reinterpret_cast<LibHandle>(LoadLibraryA(path));
}

void* resolve(LibHandle lib, const char* name) {
    if (!lib || !name) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

void free_library(LibHandle lib) {
    if (lib) FreeLibrary(static_cast<HMODULE>(lib));
}

std::string last_library_error() {
    // GetLastError belongs to the calling thread and is overwritten by later system calls, so ask
    // on the thread that called load_library, directly after it failed.
    return "LoadLibrary failed with error " + std::to_string(GetLastError());
}

std::string shared_library_name(const std::string& base) {
    return base + ".dll";
}

// --- lock --------------------------------------------------------------

struct CriticalSection::Impl {
    CRITICAL_SECTION cs;
};

CriticalSection::CriticalSection() : impl_(new Impl) {
    // A Windows critical section lets its owner enter again by itself, so no attribute is needed.
    InitializeCriticalSection(&impl_->cs);
}
CriticalSection::~CriticalSection() {
    DeleteCriticalSection(&impl_->cs);
}
void CriticalSection::lock() {
    EnterCriticalSection(&impl_->cs);
}
void CriticalSection::unlock() {
    LeaveCriticalSection(&impl_->cs);
}
bool CriticalSection::try_lock() {
    // Succeeds for the thread that already owns the section too, and each success needs its own
    // unlock.
    return TryEnterCriticalSection(&impl_->cs) != 0;
}

// --- time --------------------------------------------------------------

namespace detail {

void system_sleep_ms(uint32_t ms) {
    Sleep(ms);
}

uint32_t system_tick_ms() {
    // GetTickCount wraps to 0 after about 49.7 days, so measure intervals as unsigned 32-bit
    // differences.
    return static_cast<uint32_t>(GetTickCount());
}

void system_message_box(const char* caption, const char* text, BoxIcon icon) {
    UINT kind = icon == BoxIcon::Error     ? MB_ICONERROR
                : icon == BoxIcon::Warning ? MB_ICONWARNING
                                           : MB_ICONINFORMATION;
    MessageBoxA(nullptr, text, caption, MB_OK | kind);
}

} // namespace detail

// --- files -------------------------------------------------------------

bool file_exists(const char* path) {
    if (!path) return false;
    DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool dir_exists(const char* path) {
    if (!path) return false;
    DWORD a = GetFileAttributesA(path);
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included; without the first
    // test a missing path would pass as a directory.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<DirEntry> list_dir(const std::string& dir, const std::string& pattern) {
    std::vector<DirEntry> out;
    WIN32_FIND_DATAA fd;
    // The system does the pattern matching. This call already delivers the first entry, hence the
    // do-while, and it also fails when nothing matches, which gives an empty list.
    HANDLE h = FindFirstFileA(join_path(dir, pattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        std::string name = fd.cFileName;
        if (name == "." || name == "..") continue;
        out.push_back({name, (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return out;
}

// Gives equal text for paths that lead to the same directory through links or other spellings, by
// asking the system for the opened handle's final path. Empty when the path can't be opened or
// isn't a directory.
std::string dir_identity(const std::string& path) {
    // Backup semantics is what lets CreateFile open a directory; the handle
    // ends at the link's target, so its final path is the real directory.
    HANDLE h = CreateFileA(path.empty() ? "." : path.c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    // Closes the handle on each of the returns that follow; it is set up only after the handle is
    // known to be valid.
    struct closer {
        HANDLE h;
        ~closer() { CloseHandle(h); }
    } close_on_return{h};
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    // The NT volume name exists for every volume; a drive letter may not.
    const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_NT;
    std::wstring name(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), flags);
    // On success n leaves out the terminator and is below the buffer size; when the buffer is too
    // short, n is the size needed with the terminator. A path of 300 characters gives 301 first,
    // then 300 in a buffer of 301.
    if (n >= name.size()) {
        name.resize(n);
        n = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), flags);
    }
    if (n == 0 || n >= name.size()) return {};
    // The UTF-16 bytes are copied as they are, two per character, so the text contains zero bytes.
    // Compare it as a whole std::string, not as a C string.
    return std::string(reinterpret_cast<const char*>(name.data()), n * sizeof(wchar_t));
}

bool replace_file(const std::string& path, const std::string& bytes) {
    if (path.empty()) return false;
    const size_t cut = path.find_last_of("\\/");
    // The separator is kept because "C:\x.ini" must give "C:\"; a bare "C:" would mean the current
    // directory of that drive.
    const std::string dir = cut == std::string::npos ? "." : path.substr(0, cut + 1);
    char temp[MAX_PATH];
    // With 0 as its number the call picks an unused name and creates the file, which is why even a
    // failed open below ends in DeleteFileA. Using the target's own directory keeps the move on
    // one volume.
    if (GetTempFileNameA(dir.c_str(), "tvx", 0, temp) == 0) return false;
    HANDLE h = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    bool ok = h != INVALID_HANDLE_VALUE;
    for (size_t done = 0; ok && done < bytes.size();) {
        // WriteFile takes a 32-bit count, so the data goes out in pieces of at most 1 GiB: 2.5 GiB
        // takes three writes.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        ok = WriteFile(h, bytes.data() + done, chunk, &written, nullptr) && written == chunk;
        done += written;
    }
    if (h != INVALID_HANDLE_VALUE) {
        // Flush and close stand before ok so that they run after a failed write too. The file was
        // opened without sharing, so it must be closed before it can be moved or deleted.
        ok = FlushFileBuffers(h) && ok;
        ok = CloseHandle(h) && ok;
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists. The target keeps
    // its old content until this step, so an earlier failure leaves it untouched.
    ok = ok && MoveFileExA(temp, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) DeleteFileA(temp);
    return ok;
}

std::string program_dir() {
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof(buf));
    // A result equal to the buffer size means the path was cut, so it is treated like a failure
    // and the current directory is returned.
    if (n == 0 || n >= sizeof(buf)) return ".";
    std::string p(buf, n);
    size_t cut = p.find_last_of("\\/");
    return cut == std::string::npos ? "." : p.substr(0, cut);
}

} // namespace plat
