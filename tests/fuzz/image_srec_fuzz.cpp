// probehost's Motorola S-record images.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "probehost/image/image.h"
#include "tests/fuzz/image_checks.h"

using namespace probehost;

// Input that parses must pass the block check, and then each block is formatted and parsed alone,
// so writer and reader have to agree.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Image image;
    std::string error;
    if (parse_srec(std::string(reinterpret_cast<const char*>(data), size), image, error)) {
        check_image_blocks(image);
        // Written out again, each block reads back the same.
        for (const ImageBlock& b : image.blocks) {
            Image again;
            // A block must come back as exactly one, so a split, a shift or a changed byte traps.
            if (!parse_srec(format_srec(b.start, b.bytes), again, error) ||
                again.blocks.size() != 1 || again.blocks[0].start != b.start ||
                again.blocks[0].bytes != b.bytes)
                __builtin_trap();
        }
    }
    return 0;
}
