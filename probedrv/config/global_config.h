#pragma once
// The global configuration file beside the driver: the three directories of
// the toolkit tree.
#include <cstddef>
#include <string>

namespace probedrv {

constexpr size_t TOOLKIT_PATH_SIZE = 260;

// Named after the elements that carry them; paths without a trailing
// separator. "notset" in the file means not configured.
struct toolkit_dirs {
    char TOOLKIT_DIR[TOOLKIT_PATH_SIZE];
    char TOOLKIT_CONFIG_DIR[TOOLKIT_PATH_SIZE];
    char TOOLKIT_FLASH_DIR[TOOLKIT_PATH_SIZE];
};

const toolkit_dirs& toolkit();

// driver_dir + "\Tarvex\\TarvexConfig.xml" ("/Tarvex/TarvexConfig.xml" on POSIX).
std::string global_config_path();

// Fills the three directories from the file. 0 when the file cannot be read,
// an element is missing, a value is "notset" or longer than its field; the
// directories not reached stay empty.
int load_global_config();
// The same over the file's text.
int load_global_config_text(const char* text, size_t size);

// Empties the three directories (tests).
void reset_global_config();

} // namespace probedrv
