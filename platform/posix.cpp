// The platform layer on POSIX systems.
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "platform/lock.h"
#include "platform/msgbox.h"

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace plat {

// --- libraries ---------------------------------------------------------

namespace {
// Guards both strings below. dlopen itself runs outside it, so a library whose start-up code calls
// back into these functions doesn't block on it.
std::mutex g_lib_mutex;
std::string g_library_dir;
std::string g_last_lib_error;
} // namespace

bool set_library_dir(const char* dir) {
    std::lock_guard<std::mutex> lk(g_lib_mutex);
    // Null becomes an empty string, since a std::string can't be assigned from a null pointer.
    g_library_dir = dir ? dir : "";
    return true;
}

LibHandle load_library(const char* path) {
    if (!path) return nullptr;
    // RTLD_NOW makes an import that can't be resolved fail here instead of at its first call;
    // RTLD_LOCAL keeps the library's symbols from satisfying the imports of libraries loaded
    // later.
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        // dlerror hands out its message once and then forgets it, so the text is saved for
        // last_library_error. A later successful load leaves the saved text as it was.
        const char* err = dlerror();
        std::lock_guard<std::mutex> lk(g_lib_mutex);
        g_last_lib_error = err ? err : "cannot load library";
    }
    return h;
}

void* resolve(LibHandle lib, const char* name) {
    if (!lib || !name) return nullptr;
    return dlsym(lib, name);
}

void free_library(LibHandle lib) {
    if (lib) dlclose(lib);
}

std::string last_library_error() {
    std::lock_guard<std::mutex> lk(g_lib_mutex);
    return g_last_lib_error;
}

std::string library_failure_text(const char* path) {
    if (!path) return "no library named";
    std::string text = last_library_error();
    return text.empty() ? std::string("cannot load ") + path : text;
}

std::string shared_library_name(const std::string& base) {
    return base + ".so";
}

// --- lock --------------------------------------------------------------

struct CriticalSection::Impl {
    pthread_mutex_t mutex;
};

CriticalSection::CriticalSection() : impl_(new Impl) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The default mutex type doesn't promise that its owner can enter again. The attribute object
    // may go once the mutex is initialised.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&impl_->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CriticalSection::~CriticalSection() {
    pthread_mutex_destroy(&impl_->mutex);
}
void CriticalSection::lock() {
    pthread_mutex_lock(&impl_->mutex);
}
void CriticalSection::unlock() {
    pthread_mutex_unlock(&impl_->mutex);
}
bool CriticalSection::try_lock() {
    // Zero also when the calling thread already holds the lock; that success counts as one more
    // entry and needs its own unlock.
    return pthread_mutex_trylock(&impl_->mutex) == 0;
}

// --- time --------------------------------------------------------------

namespace detail {

void system_sleep_ms(uint32_t ms) {
    struct timespec ts;
    // tv_nsec must stay below one billion, hence the split: 2500 ms gives 2 s and 500000000 ns.
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // When a signal cuts the sleep short, nanosleep stores the time still left in ts, so the next
    // round sleeps only the remainder.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

uint32_t system_tick_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // The count wraps to 0 after 2^32 ms, about 49.7 days, so intervals hold across the wrap only
    // as unsigned 32-bit differences.
    return static_cast<uint32_t>(ms);
}

void system_message_box(const char* caption, const char* text, BoxIcon) {
    std::fprintf(stderr, "[%s] %s\n", caption, text);
}

} // namespace detail

// --- files -------------------------------------------------------------

bool file_exists(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool dir_exists(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<DirEntry> list_dir(const std::string& dir, const std::string& pattern) {
    std::vector<DirEntry> out;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return out;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!wildcard_match(pattern.c_str(), name.c_str())) continue;
        // readdir gives bare names, so the test needs the joined path. A link to a directory
        // counts as a directory, because stat follows it.
        out.push_back({name, dir_exists(join_path(dir, name).c_str())});
    }
    closedir(d);
    return out;
}

std::string dir_identity(const std::string& path) {
    struct stat st;
    if (stat(path.empty() ? "." : path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    // Device and inode together name one directory, so different spellings of a path, or links to
    // it, give equal text.
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

bool replace_file(const std::string& path, const std::string& bytes, std::string* why) {
    if (path.empty()) {
        if (why) *why = std::strerror(ENOENT);
        return false;
    }
    std::string target = path;
    char real[PATH_MAX];
    if (realpath(path.c_str(), real)) target = real;
    std::string temp = target + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        if (why) *why = std::strerror(errno);
        return false;
    }
    // The first failure's errno is the reason; later clean-up calls keep it.
    int failure = 0;
    auto step = [&failure](bool ok) {
        if (!ok && failure == 0) failure = errno ? errno : EIO;
        return ok;
    };
    struct stat st;
    bool ok = stat(target.c_str(), &st) != 0 || step(fchmod(fd, st.st_mode & 07777) == 0);
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;
        if (!step(n > 0))
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    ok = step(fsync(fd) == 0) && ok;
    ok = step(close(fd) == 0) && ok;
    ok = ok && step(rename(temp.c_str(), target.c_str()) == 0);
    if (!ok) {
        unlink(temp.c_str());
        if (why) *why = std::strerror(failure);
    }
    return ok;
}

std::string last_system_error_text() {
    return std::strerror(errno);
}

std::string program_dir() {
    char buf[PATH_MAX];
    // readlink adds no terminating zero; the string is built from the returned length instead.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    size_t cut = p.rfind('/');
    return cut == std::string::npos ? "." : p.substr(0, cut);
}

} // namespace plat
