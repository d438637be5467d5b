// probehost's ELF images: load segments and symbols, recognised by content.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "probehost/image.h"

using namespace probehost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    Image image;
    std::string error;
    if (parse_elf(bytes, image, error)) {
        // Blocks come out sorted, apart and within the address space.
        uint64_t end = 0;
        for (const ImageBlock& b : image.blocks) {
            if (b.bytes.empty() || b.start < end) __builtin_trap();
            end = uint64_t{b.start} + b.bytes.size() + 1;
            if (end - 1 > 0x100000000ull) __builtin_trap();
        }
    }
    Image again;
    parse_image(std::move(bytes), "input", std::nullopt, again, error);
    return 0;
}
