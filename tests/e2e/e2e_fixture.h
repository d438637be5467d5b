#pragma once
// End-to-end fixtures: a driver directory laid out as an installation (global
// configuration, toolkit, optionally the bench as the adapter library), and a
// host that drives the linked-in driver through its exports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/library.h"
#include "platform/msgbox.h"
#include "probedrv/host/agdi_types.h"
#include "tests/common/temp_dir.h"
#include "tests/common/test_files.h"

namespace e2e {

using ::write_file;

// A driver directory in a fresh temporary folder.
class DriverDir {
  public:
    explicit DriverDir(const std::string& name);
    const std::string& dir() const { return dir_; }
    // A path inside the directory naming the driver (what the host passes).
    std::string driver_path() const;
    // Global configuration naming three toolkit directories.
    void write_config(const std::string& toolkit, const std::string& config_dir,
                      const std::string& flash_dir);
    // A private toolkit under the directory with one device of `arch`.
    void write_toolkit_device(const std::string& device, const std::string& arch);

  private:
    TempDir tmp_;
    std::string dir_;
};

struct CapturedBox {
    std::string caption;
    std::string text;
    plat::BoxIcon icon;
};

// Plays the host for the driver linked into the test: target information,
// program-counter variable, breakpoint list and the general callback.
class Host {
  public:
    Host();
    ~Host();
    // EnumUvARM7 code 2, the host's pointers, then AG_Init 0x0100. Options as
    // long as the record's field fill it without a terminator.
    uint32_t connect(const std::string& driver_path, const std::string& device,
                     const std::string& options = "tarvex_setcontext");
    void end();

    agdi_target_info info{};
    uint32_t pc = 0;
    const agdi_regview_desc* regview = nullptr;
    std::vector<std::string> commands;
    std::vector<CapturedBox> boxes;
    std::vector<agdi_bp> bp_storage; // stable once reserved
};

} // namespace e2e
