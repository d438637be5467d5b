// Memory read from the target written out as Intel HEX or S-records.
#include <algorithm>
#include <cctype>

#include "probehost/image/image.h"

namespace probehost {

namespace {

constexpr size_t BYTES_PER_LINE = 16;
constexpr const char* EOL = "\r\n";

void put_hex(std::string& out, uint8_t b) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    out += DIGITS[b >> 4];
    out += DIGITS[b & 0xF];
}

// ":" count, 16-bit offset, type, data, two's complement checksum.
void hex_record(std::string& out, uint16_t offset, uint8_t type, const uint8_t* data, size_t size) {
    // The count takes one byte, so `size` must not exceed 255; the callers here pass 16 at most.
    const uint8_t head[] = {static_cast<uint8_t>(size), static_cast<uint8_t>(offset >> 8),
                            static_cast<uint8_t>(offset), type};
    uint8_t sum = 0;
    out += ':';
    for (uint8_t b : head) {
        put_hex(out, b);
        sum = static_cast<uint8_t>(sum + b);
    }
    for (size_t i = 0; i < size; ++i) {
        put_hex(out, data[i]);
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    // Negating the sum makes the whole record add up to 0 modulo 256. The end record sums to 0x01
    // and so gets 0xFF.
    put_hex(out, static_cast<uint8_t>(-sum));
    out += EOL;
}

// "S" type, count, big-endian address of `address_size` bytes, data, ones'
// complement checksum.
void srec_record(std::string& out, char type, uint32_t address, size_t address_size,
                 const uint8_t* data, size_t size) {
    // The count covers address, data and checksum: an S3 record with 16 data bytes has 4 + 16 + 1
    // = 21, written as 15 in hex.
    const uint8_t count = static_cast<uint8_t>(address_size + size + 1);
    uint8_t sum = count;
    out += 'S';
    out += type;
    put_hex(out, count);
    // Testing before the decrement lets an unsigned index run down to 0; for four bytes i is 3, 2,
    // 1, 0, so the most significant byte goes first.
    for (size_t i = address_size; i-- > 0;) {
        const uint8_t b = static_cast<uint8_t>(address >> (8 * i));
        put_hex(out, b);
        sum = static_cast<uint8_t>(sum + b);
    }
    for (size_t i = 0; i < size; ++i) {
        put_hex(out, data[i]);
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    // An S7 record with address 0 sums to its count, 0x05, and ends in 0xFA.
    put_hex(out, static_cast<uint8_t>(~sum));
    out += EOL;
}

} // namespace

std::string format_intel_hex(uint32_t address, const std::vector<uint8_t>& data) {
    std::string out;
    uint64_t at = address;
    size_t done = 0;
    // Needed beside `upper` because 0 is a valid upper half: data below 64 KB gets its address
    // record too.
    bool have_upper = false;
    uint16_t upper = 0;
    while (done < data.size()) {
        if (!have_upper || static_cast<uint16_t>(at >> 16) != upper) {
            upper = static_cast<uint16_t>(at >> 16);
            have_upper = true;
            const uint8_t base[] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
            hex_record(out, 0, 4, base, 2);
        }
        // A record's offset must not wrap past its 64 KB segment.
        const size_t to_boundary = 0x10000 - static_cast<size_t>(at & 0xFFFF);
        // For 32 bytes at 0x1FFF8 the boundary is 8 bytes away, so 8 bytes go out first, then an
        // address record for 0x0002, then lines of 16 and 8 bytes.
        const size_t n = std::min({BYTES_PER_LINE, data.size() - done, to_boundary});
        hex_record(out, static_cast<uint16_t>(at), 0, data.data() + done, n);
        done += n;
        at += n;
    }
    hex_record(out, 0, 1, nullptr, 0);
    return out;
}

// S3 records carry the full 32-bit address, so lines need no split at 64 KB boundaries.
std::string format_srec(uint32_t address, const std::vector<uint8_t>& data) {
    static constexpr char HEADER[] = "probehost";
    std::string out;
    // The size less one leaves out the string's terminating zero.
    srec_record(out, '0', 0, 2, reinterpret_cast<const uint8_t*>(HEADER), sizeof HEADER - 1);
    uint32_t records = 0;
    for (size_t done = 0; done < data.size(); done += BYTES_PER_LINE) {
        const size_t n = std::min(BYTES_PER_LINE, data.size() - done);
        srec_record(out, '3', static_cast<uint32_t>(address + done), 4, data.data() + done, n);
        ++records;
    }
    // S5 counts up to 0xFFFF records, S6 up to 0xFFFFFF; past that the count is left out.
    if (records <= 0xFFFF)
        srec_record(out, '5', records, 2, nullptr, 0);
    else if (records <= 0xFFFFFF)
        srec_record(out, '6', records, 3, nullptr, 0);
    // S7 is the terminator that goes with S3 data; the start address is written as 0.
    srec_record(out, '7', 0, 4, nullptr, 0);
    return out;
}

std::string image_format_of_path(const std::string& path) {
    // Looks at the last path component alone, so the dot in "out.hex/dump" is not taken for an
    // extension.
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // A leading dot marks a hidden file rather than an extension, so ".hex" is written as binary.
    if (dot == std::string::npos || dot == 0) return "binary";
    std::string ext = name.substr(dot + 1);
    // The cast matters because tolower is undefined for negative values other than EOF, which a
    // plain char may hold.
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "hex" || ext == "ihex") return "Intel HEX";
    if (ext == "srec" || ext == "s19" || ext == "s28" || ext == "s37" || ext == "mot")
        return "S-record";
    return "binary";
}

} // namespace probehost
