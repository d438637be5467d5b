// probehost's Intel HEX images.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "probehost/image/image.h"
#include "tests/fuzz/image_checks.h"

using namespace probehost;

// Blocks are checked only when the text parses as Intel HEX. parse_image then gets a fresh copy of
// the raw bytes, and its result and error are ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Image image;
    std::string error;
    if (parse_intel_hex(std::string(reinterpret_cast<const char*>(data), size), image, error)) {
        check_image_blocks(image);
    }
    Image again;
    parse_image(std::vector<uint8_t>(data, data + size), "input", std::nullopt, again, error);
    return 0;
}
