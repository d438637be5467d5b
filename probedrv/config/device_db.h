#pragma once
// The device database: device files beneath the toolkit's devices folder and
// the debug setting files they name, read into the module's one device_desc.
#include "probedrv/config/device_desc.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <tinyxml2.h>
#include <vector>

namespace probedrv {

constexpr size_t DEVICE_DIR_SIZE = 260;
// The device file name (device name + ".xml") must fit this many characters.
constexpr size_t DEVICE_FILE_NAME_MAX = 31;

// Fills `dir` with the folder holding the device file, ending in a separator.
// Searches TOOLKIT_CONFIG_DIR\devices\ and its subfolders depth first, names
// compared without regard to case; links to folders are followed, but each
// real folder is searched once. 1 when the file was found; 0 otherwise, with
// `dir` holding the devices folder (with its separator) when that fits.
int find_device_file(const char* name, char (&dir)[DEVICE_DIR_SIZE]);
// The full path of the device file as it is named on disk, or empty.
std::string find_device_path(const char* name);

// Loads the named device into the module's description. Errors: 11 no file or
// not XML, 12 bad or missing debug setting, 13 null name, 14 no Device root.
// On failure the description is left empty.
int load_device_desc(const char* name);
// The same over the device file's text (its debug setting file is still read
// from the path the text names); a text that is not XML gives error 11.
int load_device_text(const char* text, size_t size);
// Reads one debug setting file into the description's debug part and extra
// blocks. 0 when the file cannot be loaded or lacks Debugger/Debug.
int load_debug_desc(const char* path);
// The same over the debug setting file's text.
int load_debug_desc_text(const char* text, size_t size);
// One record per element from `first` to its last sibling; returns the count.
uint32_t read_block_list(const tinyxml2::XMLElement* first, std::vector<memory_block>& array);
// Releases everything load_device_desc made and zeroes the description.
void free_device_desc();

// The module's description (empty until a load succeeds).
const device_desc* loaded_device();

} // namespace probedrv
