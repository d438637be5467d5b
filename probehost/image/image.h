#pragma once
// Program images as the host reads them: ELF load segments, Intel HEX,
// Motorola S-records and raw binaries at a base address, turned into sorted,
// merged memory blocks; and memory written out as Intel HEX or S-records.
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
    std::string format;                      // "ELF", "Intel HEX", "S-record", "binary"
    std::vector<ImageBlock> blocks;          // ascending, neither touching nor overlapping
    std::map<std::string, uint32_t> symbols; // ELF only; function addresses without the Thumb bit
    uint32_t total_bytes() const;
};

// Reads `path`. ELF, Intel HEX and S-records are recognised by their contents;
// anything else is a raw binary, which needs `base`. On failure returns false with a
// message in `error`.
bool load_image(const std::string& path, std::optional<uint32_t> base, Image& image,
                std::string& error);

// The same over the file's bytes; `path` only names the file in messages.
bool parse_image(std::vector<uint8_t> file, const std::string& path, std::optional<uint32_t> base,
                 Image& image, std::string& error);

// Parsers of the formats over bytes already read (tests use them). A file
// without data records parses to no blocks. Errors in a record name its line.
bool parse_elf(const std::vector<uint8_t>& file, Image& image, std::string& error);
bool parse_intel_hex(const std::string& text, Image& image, std::string& error);
// S0 header ignored; S1/S2/S3 data at 16, 24 and 32-bit addresses; S5/S6
// counts checked against the data records before them; S7/S8/S9 ends the file
// (its start address ignored) and must be present. Checksums are verified.
bool parse_srec(const std::string& text, Image& image, std::string& error);

// `data` at `address` as a whole file: Intel HEX with an extended linear
// address (type 04) record before the first data record and at every 64 KB
// boundary, 16 data bytes a line, then the end (01) record; S-records as an S0
// header, S3 records of 16 bytes, an S5 count (S6 past 65535 records, none past
// 16777215) and an S7 end. Lines end in CR LF. Empty data gives a file without
// data records. The data must end at or below 4 GB (callers refuse longer
// ranges); the address would wrap otherwise.
std::string format_intel_hex(uint32_t address, const std::vector<uint8_t>& data);
std::string format_srec(uint32_t address, const std::vector<uint8_t>& data);

// The format a file is written in by its extension, case-insensitive:
// "Intel HEX" for .hex and .ihex, "S-record" for .srec, .s19, .s28, .s37 and
// .mot, otherwise "binary".
std::string image_format_of_path(const std::string& path);

// Sorts blocks, joins those that touch and refuses overlapping ones.
bool merge_blocks(std::vector<ImageBlock>& blocks, std::string& error);

bool read_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
bool write_file(const std::string& path, const uint8_t* bytes, size_t size, std::string& error);

} // namespace probehost
