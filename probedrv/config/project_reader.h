#pragma once
// Finds the device of the host's active project target: the dependency file
// names the project and its active target, the project file (".uvproj" XML,
// or the older ".Uv2" text) gives that target's device.
//
// Nothing here records an error: every failure leaves the project device name
// as it was, and the failure shows later when the device is selected.
#include <cstddef>
#include <string>
#include <string_view>

namespace probedrv {

constexpr size_t PROJECT_DEVICE_SIZE = 50;
constexpr size_t PROJECT_PATH_SIZE = 512;
constexpr size_t PROJECT_NAME_SIZE = 64;

// The project device name: module-wide, empty at load, kept between calls.
const char* project_device_name();

// From the host's path of a project file: reads the dependency file beside it,
// then the project file of the named project.
void read_project_device(const char* project_path);

// Reads the project and target names from the first line of a dependency
// file. 1 on success; 0 when the file cannot be read or a name does not fit
// its field (both fields then keep what they held).
int read_dependency_file(const char* path, char (&project_name)[PROJECT_NAME_SIZE],
                         char (&target_name)[PROJECT_NAME_SIZE]);
// The same over the file's text (all of it, or at least its first 512 bytes).
int read_dependency_text(std::string_view text, char (&project_name)[PROJECT_NAME_SIZE],
                         char (&target_name)[PROJECT_NAME_SIZE]);

// Sets the project device name from the target named `target_name` of an XML
// project file, 8-bit or UTF-16 with its byte order mark.
void read_uvproj(const char* path, const char* target_name);
// The same over the file's bytes.
void read_uvproj_text(const std::string& bytes, const char* target_name);

// Sets the project device name from the first "Device (...)" after the first
// occurrence of `target_name` in a text project file.
void read_uv2(const char* path, const char* target_name);
// The same over the file's bytes.
void read_uv2_text(const std::string& bytes, const char* target_name);

} // namespace probedrv
