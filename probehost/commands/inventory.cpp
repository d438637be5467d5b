/*
 * Answers the host's questions that need no debug session: which probes are attached, which boards
 * the bench has and which devices the toolkit describes. Probes and boards are asked of shared
 * libraries loaded for the call, devices are read from the toolkit's files. Where a simulated
 * board is named, list_probes and list_devices create a layout for it first and look there instead
 * of in the driver directory. Failures go through one helper, while an empty result is a normal
 * answer with EXIT_OK.
 */
#include "probehost/commands/inventory.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/console.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "probedrv/context/option_string.h"
#include "probehost/commands/commands.h"
#include "probehost/base/output.h"
#include "probehost/session/sim_layout.h"
#include "probehost/session/target_map.h"
#include "probehost/session/usb_probes.h"
#include "sim/bench_folder.h"
#include "sim/probesim_api.h"
#include "usblink/adapter_entry.h"

namespace probehost {

namespace fs = std::filesystem;

namespace {

int failed(const std::string& message) {
    out::error(message);
    return EXIT_COMMAND_FAILED;
}

// Uses the largest unit that divides the size evenly, so nothing is rounded: 1048576 gives "1 MB",
// 1572864 gives "1536 KB" and 1000 gives "1000 bytes". Zero divides evenly by everything, so it is
// kept out of the first two and gives "0 bytes".
std::string size_text(uint64_t bytes) {
    if (bytes && bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MB";
    if (bytes && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KB";
    return std::to_string(bytes) + " bytes";
}

// The sum of the regions of one kind.
uint64_t total_of(const TargetMap& map, MemoryRegion::Kind kind) {
    // Kept in 64 bits so that several large regions cannot wrap the sum.
    uint64_t total = 0;
    for (const MemoryRegion& r : map.regions)
        if (r.kind == kind) total += r.size;
    return total;
}

} // namespace

int list_probes(const HostPlace& place) {
    // The direct listing of USB probes is used only for real hardware and where it is available.
    // Otherwise the adapter library is asked, which shows one probe at most.
    if (place.sim_board.empty() && usb_probes_known()) return list_usb_probes();
    // Declared before the library below, so it is destroyed after it: the adapter is unloaded
    // before its layout goes away.
    SimLayout sim;
    std::string error, adapter_path, name;
    if (!place.sim_board.empty()) {
        if (!sim.create(plat::program_dir(), place.sim_board, error))
            return failed("list: --sim: " + error);
        adapter_path = probesim::bench_folder_adapter(sim.dir()).string();
        name = "bench, board " + place.sim_board;
    } else {
        const std::string dir = place.driver_dir.empty() ? plat::program_dir() : place.driver_dir;
        adapter_path = plat::join_path(dir, plat::shared_library_name("usblink"));
        name = "Stellaris ICDI";
    }
    plat::Library adapter(adapter_path.c_str());
    if (!adapter)
        return failed("list: cannot load the adapter library " + adapter_path + ": " +
                      plat::last_library_error());
    auto connect = adapter.function<adapter_connect_fn>("adapter_connect");
    auto disconnect = adapter.function<adapter_disconnect_fn>("adapter_disconnect");
    auto info = adapter.function<adapter_getInfo_fn>("adapter_getInfo");
    // All three are needed before the first call: without disconnect, a probe that was opened
    // could not be released.
    if (!connect || !disconnect || !info)
        return failed("list: " + adapter_path + " is not an adapter library");
    // The adapter library opens the first probe it finds: index 0.
    adapter_handle_t handle = 0;
    // Finding no probe is an answer and not a failure, hence EXIT_OK. A zero handle counts as
    // none, even if the call reports success.
    if (!connect(0, &handle) || handle == 0) {
        out::line("list: no probe found");
        return EXIT_OK;
    }
    uint32_t capacity = 0, second = 0;
    // Asked while the handle is still open; the result is kept so that the probe can be released
    // before anything is printed.
    const bool known = info(handle, &capacity, &second) != 0;
    disconnect(handle);
    if (known)
        out::line("0: %s (buffer %u bytes, answer room %u bytes)", name.c_str(), capacity,
                    second);
    else
        out::line("0: %s (no buffer sizes reported)", name.c_str());
    return EXIT_OK;
}

int list_boards(const HostPlace&) {
    const std::string path =
        plat::join_path(plat::program_dir(), plat::shared_library_name("probesim"));
    plat::Library bench(path.c_str());
    // A library that did not load and one that lacks the function both end as a null pointer and
    // share one message.
    auto board_at = bench ? bench.function<probesim_board_at_fn>("probesim_board_at") : nullptr;
    if (!board_at) return failed("boards: no bench beside probehost (" + path + ")");
    probesim_board_info b{};
    // The number of boards is not asked for: the loop counts up until the library refuses an
    // index.
    for (uint32_t i = 0; board_at(i, &b); ++i)
        out::line("%-14s %-11s flash %-7s RAM %s", b.name, b.core,
                    size_text(b.flash_size).c_str(), size_text(b.sram_size).c_str());
    return EXIT_OK;
}

int list_devices(const HostPlace& place, const std::vector<std::string>& args) {
    SimLayout sim;
    std::string error, driver_dir = place.driver_dir.empty() ? plat::program_dir() : place.driver_dir;
    if (!place.sim_board.empty()) {
        if (!sim.create(plat::program_dir(), place.sim_board, error))
            return failed("devices: --sim: " + error);
        driver_dir = sim.dir();
    }
    const std::string driver_path =
        plat::join_path(driver_dir, plat::shared_library_name("probedrv"));
    std::string config_dir;
    if (!read_toolkit_config_dir(driver_path, config_dir, error))
        return failed("devices: " + error);
    // Without a word the pattern matches every name, so the whole list is shown.
    const std::string pattern = args.empty() ? "*" : args[0];
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path devices = fs::path(config_dir) / "devices";
    // The error_code forms report a folder that cannot be read through ec instead of throwing. The
    // loop stops at the first such error, and the test after it tells that from a normal end.
    for (fs::recursive_directory_iterator it(devices, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->path().extension() != ".xml") continue;
        // The name is the file name without folder and extension: "a/b.xml" is matched and listed
        // as "b".
        const std::string name = it->path().stem().string();
        if (plat::wildcard_match(pattern.c_str(), name.c_str())) names.push_back(name);
    }
    if (ec) return failed("devices: cannot read " + devices.string() + ": " + ec.message());
    // The order in which a directory is walked is unspecified, so sorting keeps the output the
    // same from run to run.
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        out::line("devices: none match \"%s\" in %s", pattern.c_str(), devices.string().c_str());
        return EXIT_OK;
    }
    for (const std::string& name : names) {
        TargetMap map;
        // A device that cannot be read gets a line with the reason, and the list goes on; the exit
        // status stays EXIT_OK. The map is new for each name, so no regions carry over into the
        // next totals.
        if (!read_target_map(driver_path, name, probedrv::OPTION_HEAD_WORD, map, error)) {
            out::line("%-16s (cannot be read: %s)", name.c_str(), error.c_str());
            continue;
        }
        out::line("%-16s %-11s flash %-7s RAM %s", name.c_str(), map.core.c_str(),
                    size_text(total_of(map, MemoryRegion::Kind::flash)).c_str(),
                    size_text(total_of(map, MemoryRegion::Kind::ram)).c_str());
    }
    return EXIT_OK;
}

} // namespace probehost
