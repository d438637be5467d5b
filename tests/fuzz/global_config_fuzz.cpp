// The global configuration file: the three toolkit directories.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "probedrv/config/global_config.h"

using namespace probedrv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    load_global_config_text(reinterpret_cast<const char*>(data), size);
    // Every directory stays terminated within its field.
    const toolkit_dirs& dirs = toolkit();
    for (const char* dir : {dirs.TOOLKIT_DIR, dirs.TOOLKIT_CONFIG_DIR, dirs.TOOLKIT_FLASH_DIR})
        if (!std::memchr(dir, 0, TOOLKIT_PATH_SIZE)) __builtin_trap();
    reset_global_config();
    return 0;
}
