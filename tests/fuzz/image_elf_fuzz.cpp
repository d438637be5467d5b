// probehost's ELF images: load segments and symbols, recognised by content.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "probehost/image/image.h"
#include "tests/fuzz/image_checks.h"

using namespace probehost;

// Checks the blocks only if parse_elf accepts the input, then runs parse_image on the same bytes.
// parse_elf must come first, since the second call moves the buffer away.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    Image image;
    std::string error;
    if (parse_elf(bytes, image, error)) {
        check_image_blocks(image);
    }
    Image again;
    parse_image(std::move(bytes), "input", std::nullopt, again, error);
    return 0;
}
