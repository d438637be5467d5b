// The driver's own folder, from the path the host hands over.
#include "probedrv/base/driver_dir.h"

#include <cstring>

#include "platform/fs.h"

namespace probedrv {

namespace {

char g_driver_dir[DRIVER_DIR_SIZE] = "";

} // namespace

const char* driver_dir() {
    return g_driver_dir;
}

int set_driver_dir(const char* host_path) {
    // A refused path leaves no directory behind, not the one of an earlier call.
    g_driver_dir[0] = '\0';
    if (!host_path) return 1;
    const char* cut = std::strrchr(host_path, plat::PATH_SEP);
    // Without a folder the library would come from the current directory,
    // where any folder the user opens could have planted one.
    if (!cut) return 0;
    // A path in the root keeps the root as its directory.
    size_t len = cut == host_path ? 1 : static_cast<size_t>(cut - host_path);
    if (len >= sizeof g_driver_dir) return 0;
    std::memcpy(g_driver_dir, host_path, len);
    g_driver_dir[len] = '\0';
    return 1;
}

} // namespace probedrv
