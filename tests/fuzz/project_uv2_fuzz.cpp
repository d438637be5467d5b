// Text project files of the older format (".Uv2"). The input's first line
// names the target, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "probedrv/config/project_reader.h"
#include "probedrv/config/project_reader_testing.h"
#include "tests/fuzz/fuzz_split.h"

using namespace probedrv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const name_and_text in = split_first_line(data, size);
    reset_project_device();
    read_uv2_text(in.text, in.name.c_str());
    if (!std::memchr(project_device_name(), 0, PROJECT_DEVICE_SIZE)) __builtin_trap();
    return 0;
}
