#pragma once
// A driver folder whose adapter library is the bench: the bench library under
// the adapter library's file name, the global configuration in Tarvex/, and
// the driver library when one is named. probehost's --sim and the tests lay
// it out; it needs only the platform layer, so it builds everywhere.
#include <filesystem>
#include <string>

namespace probesim {

struct BenchFolderFiles {
    std::string bench;  // the built bench library
    std::string config; // a TarvexConfig.xml naming a toolkit
    std::string driver; // the driver library; empty: none (a driver linked in)
};

// Copies the files into `dir`, which exists. False, with `error` naming the
// file, when one is missing or cannot be copied.
bool lay_out_bench_folder(const std::filesystem::path& dir, const BenchFolderFiles& files,
                          std::string& error);

// The bench in such a folder, under the name the driver loads.
std::filesystem::path bench_folder_adapter(const std::filesystem::path& dir);

} // namespace probesim
