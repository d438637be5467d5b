/*
 * Builds a throwaway driver folder, loads the bench library out of it and takes both down again.
 * create() sweeps folders left by dead processes, makes a new one under its own process number,
 * fills it, arms the signal cleanup and only then loads and configures the bench. The destructor
 * unloads, disarms and deletes, in that order. The signal cleanup keeps its paths and saved
 * handlers in file-wide variables, so it covers one folder at a time.
 */
#include "probehost/session/sim_layout.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <csignal>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "platform/fs.h"
#include "sim/bench_folder.h"
#include "sim/probesim_api.h"

namespace probehost {

namespace fs = std::filesystem;

namespace {

using configure_fn = int32_t (*)(const char*);

constexpr const char* DIR_PREFIX = "probehost-sim-";

#if !defined(_WIN32)
// Folders of sessions that were killed (SIGKILL leaves no chance to clean
// up) carry the number of a process that is gone.
void remove_stale_dirs(const fs::path& base) {
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(DIR_PREFIX, 0) != 0) continue;
        const std::string rest = name.substr(std::char_traits<char>::length(DIR_PREFIX));
        const size_t dash = rest.find('-');
        // Accepts a number, a dash and whatever follows: "4711-83920" has its dash and its first
        // non-digit both at index 4, while "47x1-9" has them at 4 and 2 and is left alone.
        if (dash == 0 || dash == std::string::npos ||
            rest.find_first_not_of("0123456789") != dash)
            continue;
        const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
        // Signal 0 sends nothing and only asks whether the process exists. A folder goes only on
        // ESRCH; EPERM means a live process of another user. Numbers below 1 are kept from kill(),
        // which would take them for process groups.
        if (pid <= 0 || pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        // A separate code, because a failure in ec would end the loop and leave the remaining
        // folders unswept.
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

// What a signal handler removes: the paths, files before their folders, made
// before the handler is installed and left alone while it is.
std::vector<std::string> g_cleanup_paths;
const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[std::size(CLEANUP_SIGNALS)];
bool g_installed[std::size(CLEANUP_SIGNALS)];

extern "C" void remove_and_die(int sig) {
    for (const std::string& path : g_cleanup_paths)
        if (unlink(path.c_str()) != 0) rmdir(path.c_str());
    // The signal is blocked while its handler runs, so the raised one arrives on return and ends
    // the process by the default action; the parent sees a death by signal.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Takes a snapshot, so the folder must be filled first: a file added later is not in the list, and
// the handler's rmdir then leaves its folder standing.
void install_cleanup(const fs::path& dir) {
    std::error_code ec;
    std::vector<std::string> files, dirs{dir.string()};
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        (it->is_directory(ec) && !it->is_symlink(ec) ? dirs : files).push_back(it->path().string());
    g_cleanup_paths = files;
    // The walk meets a folder before its contents, so the reversed list has the deepest folder
    // first and the root last; rmdir needs each one empty.
    g_cleanup_paths.insert(g_cleanup_paths.end(), dirs.rbegin(), dirs.rend());
    struct sigaction action {};
    action.sa_handler = remove_and_die;
    sigemptyset(&action.sa_mask);
    // A signal the program stops on through its normal path (probehost's
    // SIGINT and SIGTERM) stays the program's: the folder goes at its end.
    for (size_t i = 0; i < std::size(CLEANUP_SIGNALS); ++i) {
        sigaction(CLEANUP_SIGNALS[i], nullptr, &g_previous[i]);
        g_installed[i] = g_previous[i].sa_handler == SIG_DFL;
        if (g_installed[i]) sigaction(CLEANUP_SIGNALS[i], &action, nullptr);
    }
}

// Handlers go back before the list is cleared, so that this cleanup never walks a vector that is
// being emptied.
void remove_cleanup() {
    for (size_t i = 0; i < std::size(CLEANUP_SIGNALS); ++i)
        if (g_installed[i]) sigaction(CLEANUP_SIGNALS[i], &g_previous[i], nullptr);
    g_cleanup_paths.clear();
}
#else
void remove_stale_dirs(const fs::path&) {}
void install_cleanup(const fs::path&) {}
void remove_cleanup() {}
#endif

bool make_unique_dir(fs::path& out, std::string& error) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) {
        error = "no temporary directory: " + ec.message();
        return false;
    }
    remove_stale_dirs(base);
    std::random_device rd;
    const std::string head = DIR_PREFIX + std::to_string(static_cast<long>(getpid())) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / (head + std::to_string(rd() % 1000000000u));
        // True only for a folder made by this very call; a name already taken gives false and
        // another random number is tried.
        if (fs::create_directory(candidate, ec)) {
            out = candidate;
            return true;
        }
    }
    error = "cannot create a temporary directory in " + base.string();
    return false;
}

} // namespace

std::string SimLayout::device_of(const std::string& board) {
    std::string device = board;
    for (char& c : device)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return device;
}

bool SimLayout::create(const std::string& source_dir, const std::string& board,
                       std::string& error) {
    fs::path dir;
    if (!make_unique_dir(dir, error)) return false;
    // Set before the steps that can fail, so that the destructor removes a half-filled folder too.
    dir_ = dir.string();
    const fs::path src(source_dir);
    const probesim::BenchFolderFiles files{(src / plat::shared_library_name("probesim")).string(),
                                           (src / "Tarvex" / "TarvexConfig.xml").string(),
                                           (src / plat::shared_library_name("probedrv")).string()};
    if (!probesim::lay_out_bench_folder(dir, files, error)) return false;
    install_cleanup(dir);

    const std::string adapter_path = probesim::bench_folder_adapter(dir).string();
    bench_ = plat::Library(adapter_path.c_str());
    if (!bench_) {
        error = "cannot load the bench: " + plat::library_failure_text(adapter_path.c_str());
        return false;
    }
    auto configure = bench_.function<configure_fn>("probesim_configure");
    if (!configure) {
        error = adapter_path + " is not the bench (no probesim_configure)";
        return false;
    }
    if (!configure(board.c_str())) {
        error = "the bench has no board \"" + board + "\"";
        return false;
    }
    return true;
}

bool SimLayout::has_modelled_time() const {
    return bench_ && bench_.function<probesim_get_counters_fn>("probesim_get_counters");
}

// The counters start at zero, so a bench without the call reports 0; has_modelled_time() tells
// that from a clock still at 0.
uint64_t SimLayout::modelled_us() const {
    probesim_counters c{};
    if (auto get = bench_.function<probesim_get_counters_fn>("probesim_get_counters")) get(&c);
    return c.modelled_us;
}

LinkCounts SimLayout::link_counts() const {
    probesim_counters c{};
    if (auto get = bench_.function<probesim_get_counters_fn>("probesim_get_counters")) get(&c);
    return {c.bulk_writes, c.bulk_reads, c.status_polls + c.flush_requests};
}

void SimLayout::mark(const std::string& text) const {
    if (!bench_) return;
    if (auto mark = bench_.function<probesim_mark_fn>("probesim_mark")) mark(text.c_str());
}

SimLayout::~SimLayout() {
    // Unloaded first, since Windows does not delete the file of a loaded library.
    bench_.reset();
    if (!dir_.empty()) {
        remove_cleanup();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

} // namespace probehost
