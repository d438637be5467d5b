#pragma once
// A driver folder in a fresh temporary folder with the bench as the adapter
// library (sim/bench_folder.h), by default the bench and the global
// configuration of this build: the driver selects devices from the build's
// toolkit and loads the bench the way it loads the real library.
#include <string>

#include "sim/bench_folder.h"
#include "tests/common/temp_dir.h"

// The bench and the stamped global configuration of this build.
probesim::BenchFolderFiles build_bench_files();

class BenchDriverDir {
  public:
    explicit BenchDriverDir(const std::string& tag,
                            const probesim::BenchFolderFiles& files = build_bench_files());

    // Empty when the folder is laid out.
    const std::string& error() const { return error_; }
    std::string dir() const { return tmp_.path().string(); }
    // The bench as the driver loads it.
    std::string adapter_path() const;
    // What the host passes as the driver's own path: a file in the folder.
    std::string driver_path() const;

  private:
    TempDir tmp_;
    std::string error_;
};
