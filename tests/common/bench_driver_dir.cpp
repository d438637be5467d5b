/*
 * Lays out a temporary driver folder around the bench library and hands out the paths in it.
 */
#include "tests/common/bench_driver_dir.h"

#include "platform/library.h"

probesim::BenchFolderFiles build_bench_files() {
    return {PROBESIM_PATH, BUILD_CONFIG_PATH, ""};
}

BenchDriverDir::BenchDriverDir(const std::string& tag, const probesim::BenchFolderFiles& files)
    : tmp_(tag) {
    // Runs in the body because it needs both tmp_ and error_ constructed.
    probesim::lay_out_bench_folder(tmp_.path(), files, error_);
}

std::string BenchDriverDir::adapter_path() const {
    return probesim::bench_folder_adapter(tmp_.path()).string();
}

std::string BenchDriverDir::driver_path() const {
    return tmp_.file(plat::shared_library_name("probedrv"));
}
