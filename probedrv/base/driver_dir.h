#pragma once
// The folder the driver was loaded from: where the adapter library is loaded
// from and the global configuration is looked for.
#include <cstddef>

namespace probedrv {

constexpr size_t DRIVER_DIR_SIZE = 260;

// Directory the adapter library is loaded from (empty until set).
const char* driver_dir();
// `host_path` cut before its last path separator; a file in the root keeps
// the root. A null path empties the directory. A path without separator (the
// current directory, a folder nobody chose) and a directory that does not fit
// are refused: 0, and the directory is empty.
int set_driver_dir(const char* host_path);

} // namespace probedrv
