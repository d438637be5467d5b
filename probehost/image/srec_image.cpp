// Motorola S-record images: S1/S2/S3 data with 16, 24 and 32-bit addresses,
// optional S5/S6 record counts, S7/S8/S9 termination.
#include <sstream>

#include "platform/console.h"
#include "probehost/image/hex_text.h"
#include "probehost/image/image.h"

namespace probehost {

namespace {

// "Sn" and the hex pairs after it; `bytes` gets the count byte through the checksum.
bool decode(const std::string& line, int& type, std::vector<uint8_t>& bytes) {
    if (line.size() < 4 || line[0] != 'S' || line[1] < '0' || line[1] > '9' || line.size() % 2 != 0)
        return false;
    type = line[1] - '0';
    return decode_hex_pairs(std::string_view(line).substr(2), bytes);
}

// Bytes of the address field by record type; 0 for the reserved S4.
constexpr size_t ADDRESS_SIZE[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

} // namespace

bool parse_srec(const std::string& text, Image& image, std::string& error) {
    image.format = "S-record";
    std::istringstream in(text);
    std::string line;
    unsigned number = 0;
    uint32_t data_records = 0;
    bool ended = false;
    int type = 0;
    std::vector<uint8_t> rec;
    while (std::getline(in, line)) {
        ++number;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.empty()) continue;
        if (ended) {
            error = plat::format_text("line %u: data after the termination record", number);
            return false;
        }
        if (!decode(line, type, rec)) {
            error = plat::format_text("line %u: not an S-record", number);
            return false;
        }
        const size_t address_size = ADDRESS_SIZE[type];
        if (address_size == 0) {
            error = plat::format_text("line %u: unknown record type S%d", number, type);
            return false;
        }
        const size_t count = rec[0];
        if (rec.size() != count + 1) {
            error = plat::format_text("line %u: record length does not match its count", number);
            return false;
        }
        if (count < address_size + 1) {
            error = plat::format_text("line %u: record too short for its address", number);
            return false;
        }
        // The checksum is the ones' complement of the sum of count, address and data.
        uint8_t sum = 0;
        for (uint8_t b : rec)
            sum = static_cast<uint8_t>(sum + b);
        if (sum != 0xFF) {
            error = plat::format_text("line %u: checksum mismatch", number);
            return false;
        }
        uint32_t address = 0;
        for (size_t i = 0; i < address_size; ++i)
            address = address << 8 | rec[1 + i];
        const uint8_t* data = rec.data() + 1 + address_size;
        const size_t data_size = count - address_size - 1;
        switch (type) {
        case 0: // header: free text
            break;
        case 1:
        case 2:
        case 3:
            image.blocks.push_back({address, std::vector<uint8_t>(data, data + data_size)});
            ++data_records;
            break;
        case 5:
        case 6:
            // The count field is the address field; it counts the data records before it.
            if (data_size != 0) {
                error = plat::format_text("line %u: count record carries data", number);
                return false;
            }
            if (address != data_records) {
                error = plat::format_text("line %u: count record says %u data records, file has %u",
                                          number, address, data_records);
                return false;
            }
            break;
        default: // S7, S8, S9: the start address is not ours to use
            ended = true;
            break;
        }
    }
    if (!ended) {
        error = "no termination record (S7, S8 or S9; the file may be cut short)";
        return false;
    }
    return merge_blocks(image.blocks, error);
}

} // namespace probehost
