// Intel HEX images: data records with extended segment and linear addresses.
#include <sstream>

#include "platform/console.h"
#include "probehost/image/hex_text.h"
#include "probehost/image/image.h"

namespace probehost {

namespace {

constexpr int REC_DATA = 0;
constexpr int REC_EOF = 1;
constexpr int REC_EXT_SEGMENT = 2;
constexpr int REC_START_SEGMENT = 3;
constexpr int REC_EXT_LINEAR = 4;
constexpr int REC_START_LINEAR = 5;

// Eleven characters are the colon and five bytes: count, two of offset, type and checksum. A
// decoded record can therefore be indexed up to rec[4] before its count is checked.
bool decode(const std::string& line, std::vector<uint8_t>& bytes) {
    return line.size() >= 11 && line[0] == ':' &&
           decode_hex_pairs(std::string_view(line).substr(1), bytes);
}

} // namespace

bool parse_intel_hex(const std::string& text, Image& image, std::string& error) {
    image.format = "Intel HEX";
    std::istringstream in(text);
    std::string line;
    // Stays in force for the data records that follow until another address record replaces it.
    uint32_t base = 0;
    unsigned number = 0;
    bool ended = false;
    std::vector<uint8_t> rec;
    while (std::getline(in, line)) {
        ++number;
        // getline splits at LF, so the CR of a CR LF ending is still on the line.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.empty()) continue;
        if (ended) {
            error = plat::format_text("line %u: data after the end-of-file record", number);
            return false;
        }
        if (!decode(line, rec)) {
            error = plat::format_text("line %u: not an Intel HEX record", number);
            return false;
        }
        const size_t count = rec[0];
        if (rec.size() != count + 5) {
            error = plat::format_text("line %u: record length does not match its count", number);
            return false;
        }
        // The checksum byte is part of the sum, which must come to 0 modulo 256. For ":00000001FF"
        // it is 0x01 + 0xFF = 0x100, which is 0 in a byte.
        uint8_t sum = 0;
        for (uint8_t b : rec)
            sum = static_cast<uint8_t>(sum + b);
        if (sum != 0) {
            error = plat::format_text("line %u: checksum mismatch", number);
            return false;
        }
        const uint32_t offset = static_cast<uint32_t>(rec[1] << 8 | rec[2]);
        const int type = rec[3];
        const uint8_t* data = rec.data() + 4;
        switch (type) {
        case REC_DATA: {
            const uint32_t address = base + offset;
            image.blocks.push_back({address, std::vector<uint8_t>(data, data + count)});
            // A record that wraps past its 64 KB segment is a broken file.
            if (offset + count > 0x10000) {
                error = plat::format_text("line %u: data runs past its 64 KB segment", number);
                return false;
            }
            break;
        }
        case REC_EOF:
            ended = true;
            break;
        case REC_EXT_SEGMENT:
        case REC_EXT_LINEAR:
            if (count != 2) {
                error = plat::format_text("line %u: address record needs 2 data bytes", number);
                return false;
            }
            // A linear record supplies the upper 16 address bits, so 0x0800 becomes 0x08000000; a
            // segment record counts 16-byte paragraphs, so 0x1000 becomes 0x10000.
            base = static_cast<uint32_t>(data[0] << 8 | data[1])
                   << (type == REC_EXT_LINEAR ? 16 : 4);
            break;
        // Start records give an entry point and no memory contents, so they are accepted and
        // dropped.
        case REC_START_SEGMENT:
        case REC_START_LINEAR:
            break;
        default:
            error = plat::format_text("line %u: unknown record type %d", number, type);
            return false;
        }
    }
    // A file cut off between two lines passes the checks on its records; the absent end record is
    // what gives it away.
    if (!ended) {
        error = "no end-of-file record (the file may be cut short)";
        return false;
    }
    // Consecutive records touch, so this joins a run of short lines into one block.
    return merge_blocks(image.blocks, error);
}

} // namespace probehost
