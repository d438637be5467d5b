// Dependency files: project and target name from the first line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "probedrv/config/project_reader.h"

using namespace probedrv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char project[PROJECT_NAME_SIZE] = "P";
    char target[PROJECT_NAME_SIZE] = "T";
    const int ok = read_dependency_text(
        std::string_view(reinterpret_cast<const char*>(data), size), project, target);
    if (!std::memchr(project, 0, sizeof project) || !std::memchr(target, 0, sizeof target))
        __builtin_trap();
    // A refused file leaves both names as they were.
    if (!ok && (std::strcmp(project, "P") != 0 || std::strcmp(target, "T") != 0)) __builtin_trap();
    return 0;
}
