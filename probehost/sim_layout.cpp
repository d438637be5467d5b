/*
 * Sets up a simulated probe bench in a temporary folder of its own and removes it again. create()
 * makes the folder, lays out the files, loads the adapter library from there and configures it for
 * a board. The other methods then look up optional functions in that loaded library, and the
 * destructor unloads it before deleting the folder.
 */
#include "probehost/sim_layout.h"

#include <cctype>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/fs.h"
#include "sim/bench_folder.h"
#include "sim/probesim_api.h"

namespace probehost {

namespace fs = std::filesystem;

namespace {

using configure_fn = int32_t (*)(const char*);

bool make_unique_dir(fs::path& out, std::string& error) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) {
        error = "no temporary directory: " + ec.message();
        return false;
    }
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("probehost-sim-" + std::to_string(rd() % 1000000000u));
        // create_directory() returns false for a name that exists already, so a folder of another
        // run is not taken over; the loop then draws a new number.
        if (fs::create_directory(candidate, ec)) {
            out = candidate;
            return true;
        }
    }
    error = "cannot create a temporary directory in " + base.string();
    return false;
}

} // namespace

// Upper-cases the board name. The cast to unsigned char is needed because toupper() is undefined
// for negative char values.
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
    // Recorded before anything can fail further on, so the destructor also removes a half-filled
    // folder after create() returned false.
    dir_ = dir.string();
    const fs::path src(source_dir);
    const probesim::BenchFolderFiles files{(src / plat::shared_library_name("probesim")).string(),
                                           (src / "Tarvex" / "TarvexConfig.xml").string(),
                                           (src / plat::shared_library_name("probedrv")).string()};
    if (!probesim::lay_out_bench_folder(dir, files, error)) return false;

    const std::string adapter_path = probesim::bench_folder_adapter(dir).string();
    bench_ = plat::Library(adapter_path.c_str());
    if (!bench_) {
        error = "cannot load the bench " + adapter_path + ": " + plat::last_library_error();
        return false;
    }
    // The export tells the bench from another adapter library that happens to load.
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

// A loaded bench may lack the counters, so both are tested.
bool SimLayout::has_modelled_time() const {
    return bench_ && bench_.function<probesim_get_counters_fn>("probesim_get_counters");
}

uint64_t SimLayout::modelled_us() const {
    // Zeroed first: without the export the result is 0.
    probesim_counters c{};
    if (auto get = bench_.function<probesim_get_counters_fn>("probesim_get_counters")) get(&c);
    return c.modelled_us;
}

void SimLayout::mark(const std::string& text) const {
    if (!bench_) return;
    if (auto mark = bench_.function<probesim_mark_fn>("probesim_mark")) mark(text.c_str());
}

SimLayout::~SimLayout() {
    // The library lies inside the folder, and Windows does not delete a loaded library, so
    // unloading comes first.
    bench_.reset();
    if (!dir_.empty()) {
        // Taking an error code keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

} // namespace probehost
