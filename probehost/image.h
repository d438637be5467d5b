#pragma once
// Program images as the host reads them: ELF load segments, Intel HEX and raw
// binaries at a base address, turned into sorted, merged memory blocks.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace probehost {

struct ImageBlock {
    uint32_t start = 0;
    std::vector<uint8_t> bytes;
};

struct Image {
    std::string format;                      // "ELF", "Intel HEX", "binary"
    std::vector<ImageBlock> blocks;          // ascending, neither touching nor overlapping
    std::map<std::string, uint32_t> symbols; // ELF only; function addresses without the Thumb bit
    uint32_t total_bytes() const;
};

// Reads `path`. ELF and Intel HEX are recognised by their contents; anything
// else is a raw binary, which needs `base`. On failure returns false with a
// message in `error`.
bool load_image(const std::string& path, std::optional<uint32_t> base, Image& image,
                std::string& error);

// The same over the file's bytes; `path` only names the file in messages.
bool parse_image(std::vector<uint8_t> file, const std::string& path, std::optional<uint32_t> base,
                 Image& image, std::string& error);

// Parsers of the three formats over bytes already read (tests use them).
bool parse_elf(const std::vector<uint8_t>& file, Image& image, std::string& error);
bool parse_intel_hex(const std::string& text, Image& image, std::string& error);

// Sorts blocks, joins those that touch and refuses overlapping ones.
bool merge_blocks(std::vector<ImageBlock>& blocks, std::string& error);

bool read_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
bool write_file(const std::string& path, const uint8_t* bytes, size_t size, std::string& error);

} // namespace probehost
