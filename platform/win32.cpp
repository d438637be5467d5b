// The platform layer on Windows.
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "platform/lock.h"
#include "platform/msgbox.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace plat {

namespace {

// The system's text for an error code, without the line break it ends with.
std::string error_text(DWORD code) {
    char* text = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address in
    // `text`, hence the cast and the LocalFree below. Without FORMAT_MESSAGE_IGNORE_INSERTS a
    // message holding %1 would look for arguments that nobody passes.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = n && text ? std::string(text, n) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out;
}

} // namespace

// --- libraries ---------------------------------------------------------

bool set_library_dir(const char* dir) {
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

// Windows counts loads per module, so each successful load_library needs its own free_library; the
// module is unmapped when the count reaches zero.
void free_library(LibHandle lib) {
    if (lib) FreeLibrary(static_cast<HMODULE>(lib));
}

std::string last_library_error() {
    return "LoadLibrary failed with error " + std::to_string(GetLastError());
}

namespace {

std::string folder_of(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? "." : path.substr(0, cut);
}

// Where LoadLibrary looks for a library given by name, and for the libraries a
// library imports, in its order (safe search mode): the program's folder, the
// folder SetDllDirectory set, the system folders, the current folder when no
// such folder is set, then PATH.
std::string search_places() {
    std::string places;
    std::vector<std::string> seen;
    // The program's folder is often the one SetDllDirectory set too.
    auto add = [&](const std::string& place) {
        for (const std::string& s : seen)
            if (lstrcmpiA(s.c_str(), place.c_str()) == 0) return;
        seen.push_back(place);
        places += place + ", ";
    };
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    // A path cut to fit returns the full buffer size, and the folder calls below return the size
    // they need, so n < sizeof buf refuses both; 0 means failure. Such a place is left out of the
    // text.
    if (n > 0 && n < sizeof buf) add(folder_of(std::string(buf, n)));
    const DWORD dll_dir = GetDllDirectoryA(sizeof buf, buf);
    if (dll_dir > 0 && dll_dir < sizeof buf) add(std::string(buf, dll_dir));
    n = GetSystemDirectoryA(buf, sizeof buf);
    if (n > 0 && n < sizeof buf) add(std::string(buf, n));
    n = GetWindowsDirectoryA(buf, sizeof buf);
    if (n > 0 && n < sizeof buf) add(std::string(buf, n));
    n = GetCurrentDirectoryA(sizeof buf, buf);
    if (dll_dir == 0 && n > 0 && n < sizeof buf) add(std::string(buf, n));
    return places + "or the folders on PATH";
}

// The libraries a file mapped as an image resource imports; every offset is
// checked against the image's size.
std::vector<std::string> imports_of(HMODULE mapped) {
    // The handle of a resource mapping carries flags in its low bits.
    const auto* base = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(mapped) &
                                                        ~static_cast<uintptr_t>(3));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return {};
    // The 32-bit layout serves for the first look: Signature, FileHeader and OptionalHeader.Magic
    // sit at the same offsets in 64-bit headers, and Magic then tells which layout holds the
    // import directory.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return {};
    IMAGE_DATA_DIRECTORY dir{};
    DWORD image_size = 0;
    if (nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        image_size = nt->OptionalHeader.SizeOfImage;
    } else if (nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        const auto* nt64 = reinterpret_cast<const IMAGE_NT_HEADERS64*>(nt);
        dir = nt64->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        image_size = nt64->OptionalHeader.SizeOfImage;
    }
    std::vector<std::string> names;
    // The table ends at a descriptor whose Name is 0. With an unknown Magic or no import
    // directory, VirtualAddress is 0 and the loop does not run. Because the file is mapped as an
    // image, these addresses are plain offsets from `base`.
    for (DWORD at = dir.VirtualAddress;
         at != 0 && at + sizeof(IMAGE_IMPORT_DESCRIPTOR) <= image_size;
         at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + at);
        if (d->Name == 0 || d->Name >= image_size) break;
        const char* name = reinterpret_cast<const char*>(base + d->Name);
        names.emplace_back(name, strnlen(name, image_size - d->Name));
    }
    return names;
}

// True when the system finds the library by name as it would for an import.
bool findable(const std::string& name) {
    if (GetModuleHandleA(name.c_str())) return true;
    // Mapping as a data file runs no code of the library and does not load its own imports, so the
    // answer concerns this one file.
    HMODULE h = LoadLibraryExA(name.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (h) FreeLibrary(h);
    return h != nullptr;
}

} // namespace

std::string library_failure_text(const char* path) {
    // Read first, because the string building and system calls below may change the last error.
    // The caller must likewise call this straight after the failed load.
    const DWORD code = GetLastError();
    if (!path) return "no library named";
    const std::string file = path;
    const bool bare_name = file.find_first_of("\\/") == std::string::npos;
    if (code == ERROR_BAD_EXE_FORMAT)
        return file + " is not a library for this " + std::to_string(sizeof(void*) * 8) +
               "-bit program";
    if (code != ERROR_MOD_NOT_FOUND)
        return "cannot load " + file + ": " + error_text(code) + " (error " + std::to_string(code) +
               ")";
    // Mapped as a resource, the file is found without its imports.
    HMODULE mapped =
        LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
    // Imports play no part in this mapping, so failure here is taken to mean that the file itself
    // is missing. A bare name was searched for, so the message lists the places.
    if (!mapped) {
        if (bare_name) return file + " was not found in " + search_places();
        return "there is no " + file;
    }
    std::string missing;
    for (const std::string& name : imports_of(mapped)) {
        if (!findable(name)) {
            missing = name;
            break;
        }
    }
    FreeLibrary(mapped);
    const std::string shown = bare_name ? file : file.substr(file.find_last_of("\\/") + 1);
    // Reached when each direct import is findable, for instance when the gap lies in the imports
    // of one of them.
    if (missing.empty())
        return "cannot load " + file + ": a library it needs was not found (error 126)";
    return shown + " needs " + missing + ", which Windows did not find in " + search_places();
}

std::string shared_library_name(const std::string& base) {
    return base + ".dll";
}

// --- lock --------------------------------------------------------------

struct CriticalSection::Impl {
    CRITICAL_SECTION cs;
};

// The section lives on the heap and keeps one address for life: Windows forbids moving or copying
// a CRITICAL_SECTION once it is initialised.
CriticalSection::CriticalSection() : impl_(new Impl) {
    InitializeCriticalSection(&impl_->cs);
}
CriticalSection::~CriticalSection() {
    DeleteCriticalSection(&impl_->cs);
}
// The owning thread may enter again without blocking, but other threads get in only after as many
// unlock calls as there were successful locks, try_lock included.
void CriticalSection::lock() {
    EnterCriticalSection(&impl_->cs);
}
void CriticalSection::unlock() {
    LeaveCriticalSection(&impl_->cs);
}
bool CriticalSection::try_lock() {
    return TryEnterCriticalSection(&impl_->cs) != 0;
}

// --- time --------------------------------------------------------------

namespace detail {

void system_sleep_ms(uint32_t ms) {
    Sleep(ms);
}

uint32_t system_tick_ms() {
    // Wraps to 0 after about 49.7 days. Unsigned 32-bit subtraction still gives the elapsed time
    // across the wrap: 0x10 - 0xFFFFFFF0 is 0x20, so 32 ms.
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
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // pass as a directory.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<DirEntry> list_dir(const std::string& dir, const std::string& pattern) {
    std::vector<DirEntry> out;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(join_path(dir, pattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        std::string name = fd.cFileName;
        // In a do-while, continue goes to the condition, so FindNextFileA still moves on.
        if (name == "." || name == "..") continue;
        out.push_back({name, (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return out;
}

std::string dir_identity(const std::string& path) {
    // Backup semantics is what lets CreateFile open a directory; the handle
    // ends at the link's target, so its final path is the real directory.
    HANDLE h = CreateFileA(path.empty() ? "." : path.c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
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
    // A result that fits is the length without the terminator; one that does not is the size
    // needed with it. So n >= name.size() means too small, and the second call gets a buffer of n
    // characters.
    if (n >= name.size()) {
        name.resize(n);
        n = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), flags);
    }
    if (n == 0 || n >= name.size()) return {};
    // Raw UTF-16 bytes, two per code unit, zero bytes included: a key to compare, not text to
    // print or pass as a path.
    return std::string(reinterpret_cast<const char*>(name.data()), n * sizeof(wchar_t));
}

std::string last_system_error_text() {
    return error_text(GetLastError());
}

bool replace_file(const std::string& path, const std::string& bytes, std::string* why) {
    if (path.empty()) {
        if (why) *why = error_text(ERROR_INVALID_NAME);
        return false;
    }
    const size_t cut = path.find_last_of("\\/");
    // Keeps the separator, so "C:\a.txt" gives "C:\" and not "C:", which means the current folder
    // of that drive. The temporary file sits beside the target, so the final move is a rename
    // within one folder.
    const std::string dir = cut == std::string::npos ? "." : path.substr(0, cut + 1);
    char temp[MAX_PATH];
    // With 0 as the unique number the call picks a free name and creates the empty file, which
    // CREATE_ALWAYS below then reopens.
    if (GetTempFileNameA(dir.c_str(), "tvx", 0, temp) == 0) {
        if (why) *why = last_system_error_text();
        return false;
    }
    // The first failure's code is the reason; the clean-up calls keep it.
    DWORD failure = ERROR_SUCCESS;
    auto step = [&failure](bool ok) {
        if (!ok && failure == ERROR_SUCCESS) failure = GetLastError();
        return ok;
    };
    HANDLE h =
        CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = step(h != INVALID_HANDLE_VALUE);
    for (size_t done = 0; ok && done < bytes.size();) {
        // WriteFile takes a 32-bit length, so larger data goes in pieces of at most 1 GiB: 2.5 GiB
        // takes three writes.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        ok = step(WriteFile(h, bytes.data() + done, chunk, &written, nullptr) && written == chunk);
        done += written;
    }
    if (h != INVALID_HANDLE_VALUE) {
        // The step stands before `&& ok` so that the flush and the close run even after a failed
        // write. The handle was opened without sharing and must be closed before the file can be
        // moved or deleted.
        ok = step(FlushFileBuffers(h)) && ok;
        ok = step(CloseHandle(h)) && ok;
    }
    // The target keeps its old content until this move, so an earlier failure leaves it untouched.
    ok = ok &&
         step(MoveFileExA(temp, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    if (!ok) {
        DeleteFileA(temp);
        if (why) *why = error_text(failure == ERROR_SUCCESS ? ERROR_WRITE_FAULT : failure);
    }
    return ok;
}

std::string program_dir() {
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof(buf));
    // 0 is failure and a full buffer means a cut path; both fall back to the current folder.
    if (n == 0 || n >= sizeof(buf)) return ".";
    std::string p(buf, n);
    size_t cut = p.find_last_of("\\/");
    return cut == std::string::npos ? "." : p.substr(0, cut);
}

} // namespace plat
