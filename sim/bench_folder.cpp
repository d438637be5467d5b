/*
 * Copies up to three files into one folder, each under the name it is to be found by there: the
 * driver if one is named, then the bench, then the configuration. The first failure ends the run,
 * and files already copied stay in place.
 */
#include "sim/bench_folder.h"

#include <system_error>

#include "platform/library.h"

namespace probesim {

namespace fs = std::filesystem;

namespace {

bool copy_into(const fs::path& from, const fs::path& to, std::string& error) {
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) {
        error = "missing " + from.string() + " (build the bench and the driver first)";
        return false;
    }
    // A failure here shows up in the copy below, which sets ec afresh and cannot succeed without
    // the folder. The configuration needs this step, as its subfolder may not exist yet.
    fs::create_directories(to.parent_path(), ec);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        error = "cannot copy " + from.string() + " to " + to.string() + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace

fs::path bench_folder_adapter(const fs::path& dir) {
    return dir / plat::shared_library_name("usblink");
}

bool lay_out_bench_folder(const fs::path& dir, const BenchFolderFiles& files, std::string& error) {
    if (!files.driver.empty() &&
        !copy_into(files.driver, dir / plat::shared_library_name("probedrv"), error))
        return false;
    return copy_into(files.bench, bench_folder_adapter(dir), error) &&
           copy_into(files.config, dir / "Tarvex" / "TarvexConfig.xml", error);
}

} // namespace probesim
