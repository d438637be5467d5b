// The memory commands of a session: read, write, the fixed-width reads and
// writes, and fill.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "probehost/commands/commands.h"
#include "probehost/base/output.h"

namespace probehost {

namespace {

// Each command turns its words into an address and a size, refuses a bad range, asks target_
// whether the range may be accessed, and only then touches memory. Usage errors, refused ranges
// and driver failures return by different routes, so the order of these checks decides the exit
// status. The commands read, write and fill move their whole range in one call, while the
// fixed-width ones make one call per element. Between the two sit byte buffers in target order,
// which load_le and store_le convert lowest byte first: 78 56 34 12 is 0x12345678.
uint32_t load_le(const uint8_t* p, unsigned width) {
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i)
        v |= uint32_t{p[i]} << (8 * i);
    return v;
}

// The inverse of load_le: 0x1234 at width 2 is stored as 34 12. Bits above the width are dropped
// by the cast, and the width must not pass 4, since a shift of a 32-bit value by 32 is undefined.
void store_le(uint8_t* p, uint32_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

int Commands::read(const Words& args) {
    ReadArgs a;
    std::string error;
    if (!parse_read_args(args, a, error)) return usage_failure("read: " + error);
    uint32_t address;
    if (!address_of("read", a.address, address)) return EXIT_USAGE;
    const uint32_t length = a.length;
    const std::string& out_file = a.file;
    // Summed in 64 bits because a 32-bit sum would wrap: 0xFFFFFFF0 plus 0x20 would give 0x10 and
    // pass. A range that ends exactly at 0x100000000 is accepted, its last byte being 0xFFFFFFFF.
    if (uint64_t{address} + length > 0x100000000ull)
        return usage_failure("read: range passes the end of the address space");
    // .s19, .s28 and .s37 promise S1, S2 or S3 records: a range their
    // addresses cannot reach is refused before anything is read.
    const unsigned srec_bytes_needed = srec_address_bytes_needed(address, length);
    // Address bytes per record, 0 when the path does not fix them. The record type is one less
    // than this: 2 bytes are S1, 3 are S2 and 4 are S3.
    unsigned srec_bytes = srec_address_bytes_of_path(out_file);
    if (srec_bytes != 0 && srec_bytes < srec_bytes_needed)
        return usage_failure(plat::format_text(
            "read: 0x%08X..0x%08X does not fit the %u-bit addresses of the S%u records a .s%s "
            "file holds; save it as .s%s or .srec",
            address, static_cast<uint32_t>(address + length - 1), srec_bytes * 8, srec_bytes - 1,
            srec_bytes == 2 ? "19" : "28", srec_bytes_needed == 3 ? "28" : "37"));
    // A path that leaves the width open gets the one this range needs, so format_srec below is not
    // handed 0.
    if (srec_bytes == 0) srec_bytes = srec_bytes_needed;

    if (!target_.check_readable("read", address, length)) return EXIT_COMMAND_FAILED;
    std::vector<uint8_t> data(length);
    // Only the transfer is timed; formatting and writing the file come after the second reading of
    // the stopwatch.
    const uint64_t started = target_.stopwatch().now_us();
    if (!target_.read_memory(address, data.data(), length, "Read")) return driver_failed("read");
    const uint64_t us = target_.stopwatch().now_us() - started;
    if (!out_file.empty()) {
        // The file's extension picks the format: Intel HEX, S-record or raw.
        const std::string format = image_format_of_path(out_file);
        // Stays empty for the binary format, where the data bytes go to the file as they are and
        // the start address is not stored with them.
        std::string text;
        if (format == "Intel HEX")
            text = format_intel_hex(address, data);
        else if (format == "S-record")
            text = format_srec(address, data, srec_bytes);
        const bool written =
            format == "binary"
                ? write_file(out_file, data.data(), data.size(), error)
                : write_file(out_file, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                             error);
        if (!written) return fail(error);
        const std::string kind = format == "S-record"
                                     ? plat::format_text("S-record, S%u records", srec_bytes - 1)
                                     : format;
        out::line("read: %u bytes from 0x%08X to %s (%s) in %.3f s%s", length, address,
                  out_file.c_str(), kind.c_str(), static_cast<double>(us) / 1e6,
                  target_.stopwatch().modelled ? " (modelled)" : "");
        out::field("file", JsonValue::string(out_file));
        out::field("format", JsonValue::string(format));
        return EXIT_OK;
    }
    // For JSON the bytes form one unbroken string of two digits each, so 01 AB becomes "01AB".
    // Both fields are set before the return below, which skips the dump meant for people.
    std::string hex;
    for (uint8_t b : data)
        hex += plat::format_text("%02X", b);
    out::field("address", JsonValue::number(address));
    out::field("hex", JsonValue::string(hex));
    if (out::json()) return EXIT_OK;
    for (uint32_t line = 0; line < length; line += 16) {
        std::string hex, text;
        // Runs over all 16 columns even past the end, so that the text column lines up. With a
        // length of 20 the second row has 4 bytes and 12 blanks of three spaces.
        for (uint32_t i = line; i < line + 16; ++i) {
            if (i < length) {
                hex += plat::format_text("%02X ", data[i]);
                // Bytes outside 0x20..0x7E become dots, which keeps control characters from
                // disturbing the terminal.
                text += (data[i] >= 0x20 && data[i] < 0x7F) ? static_cast<char>(data[i]) : '.';
            } else {
                hex += "   ";
            }
        }
        out::line("%08X: %s |%s|", address + line, hex.c_str(), text.c_str());
    }
    return EXIT_OK;
}

// Indexes args directly instead of going through a parser, so the caller must have made sure of
// two words, address and file. What read_file returns goes to the target with no conversion by
// file extension, unlike the output side of read.
int Commands::write(const Words& args) {
    uint32_t address;
    std::string error;
    if (!address_of("write", args[0], address)) return EXIT_USAGE;
    std::vector<uint8_t> data;
    if (!read_file(args[1], data, error)) return fail(error);
    // An empty file ends the command here, before a length of zero can reach the target calls.
    if (data.empty()) return fail(args[1] + " is empty");
    if (uint64_t{address} + data.size() > 0x100000000ull)
        return usage_failure("write: range passes the end of the address space");
    if (!target_.check_writable("write", address, static_cast<uint32_t>(data.size())))
        return EXIT_COMMAND_FAILED;
    if (!target_.write_memory(address, data.data(), static_cast<uint32_t>(data.size())))
        return driver_failed("write");
    out::line("write: %u bytes to 0x%08X", static_cast<unsigned>(data.size()), address);
    return EXIT_OK;
}

// Address and element count of read8/16/32 and write8/16/32: the address on
// a multiple of the width and the whole range inside the address space.
bool Commands::element_range(const char* what, uint32_t address, unsigned width, uint32_t count) {
    // For example 0x20000002 leaves a remainder of 2 at width 4 and is refused, but passes at
    // width 2. At width 1 no address is refused.
    if (address % width != 0) {
        usage_failure(plat::format_text("%s: address 0x%08X is not a multiple of %u", what,
                                        address, width));
        return false;
    }
    // The product is widened as well as the sum: a count of 0x40000000 at width 4 would be 0 in 32
    // bits and slip through.
    if (uint64_t{address} + uint64_t{count} * width > 0x100000000ull) {
        usage_failure(std::string(what) + ": range passes the end of the address space");
        return false;
    }
    return true;
}

// read8/16/32 ADDR [COUNT]: each value one driver access of its width.
int Commands::read_values(unsigned width, const Words& args) {
    const std::string what = "read" + std::to_string(width * 8);
    ValuesArgs a;
    std::string error;
    if (!parse_read_values_args(width, args, a, error)) return usage_failure(what + ": " + error);
    uint32_t address;
    const uint32_t count = a.count;
    if (!address_of(what.c_str(), a.address, address)) return EXIT_USAGE;
    if (!element_range(what.c_str(), address, width, count)) return EXIT_USAGE;
    if (!target_.check_readable(what.c_str(), address, count * width)) return EXIT_COMMAND_FAILED;
    std::vector<uint8_t> data(size_t{count} * width);
    // A single block read would not keep the promised access width, hence a call per element.
    // Nothing has been printed yet, so a failure part way shows no partial values.
    for (uint32_t i = 0; i < count; ++i)
        if (!target_.read_memory(address + i * width, data.data() + size_t{i} * width, width))
            return driver_failed(what);
    // A row covers 16 bytes at each width: 16, 8 or 4 values.
    const unsigned per_line = 16 / width;
    for (uint32_t i = 0; i < count; i += per_line) {
        std::string line = plat::format_text("%08X:", address + i * width);
        // The last row simply ends at count. Each value is padded to two digits per byte, so 0x5
        // read at width 2 prints as 0005.
        for (uint32_t j = i; j < std::min(count, i + per_line); ++j)
            line += plat::format_text(" %0*X", static_cast<int>(width * 2),
                                      load_le(data.data() + size_t{j} * width, width));
        out::line("%s", line.c_str());
    }
    std::vector<JsonValue> values;
    for (uint32_t i = 0; i < count; ++i)
        values.push_back(JsonValue::number(load_le(data.data() + size_t{i} * width, width)));
    out::field("address", JsonValue::number(address));
    out::field("values", JsonValue::array(values));
    return EXIT_OK;
}

// write8/16/32 ADDR VALUE...: each value one driver access of its width.
int Commands::write_values(unsigned width, const Words& args) {
    const std::string what = "write" + std::to_string(width * 8);
    ValuesArgs a;
    std::string error;
    if (!parse_write_values_args(width, args, a, error)) return usage_failure(what + ": " + error);
    const uint32_t count = a.count;
    uint32_t address;
    if (!address_of(what.c_str(), a.address, address)) return EXIT_USAGE;
    if (!element_range(what.c_str(), address, width, count)) return EXIT_USAGE;
    // All values are laid out as bytes before the first access; a.values must hold at least count
    // entries.
    std::vector<uint8_t> data(size_t{count} * width);
    for (uint32_t i = 0; i < count; ++i)
        store_le(data.data() + size_t{i} * width, a.values[i], width);
    if (!target_.check_writable(what.c_str(), address, count * width)) return EXIT_COMMAND_FAILED;
    // Stops at the first failure, and the elements before it stay written.
    for (uint32_t i = 0; i < count; ++i)
        if (!target_.write_memory(address + i * width, data.data() + size_t{i} * width, width))
            return driver_failed(what);
    out::line("%s: %u value(s) to 0x%08X", what.c_str(), count, address);
    return EXIT_OK;
}

// The width is passed in bytes; the helpers multiply by 8 for the name in messages.
int Commands::read8(const Words& a) { return read_values(1, a); }
int Commands::read16(const Words& a) { return read_values(2, a); }
int Commands::read32(const Words& a) { return read_values(4, a); }
int Commands::write8(const Words& a) { return write_values(1, a); }
int Commands::write16(const Words& a) { return write_values(2, a); }
int Commands::write32(const Words& a) { return write_values(4, a); }

int Commands::fill(const Words& args) {
    FillArgs a;
    std::string error;
    if (!parse_fill_args(args, a, error)) return usage_failure("fill: " + error);
    uint32_t address;
    if (!address_of("fill", a.address, address)) return EXIT_USAGE;
    const uint32_t length = a.length;
    const uint32_t byte = a.byte;
    if (uint64_t{address} + length > 0x100000000ull)
        return usage_failure("fill: range passes the end of the address space");
    if (!target_.check_writable("fill", address, length)) return EXIT_COMMAND_FAILED;
    // The whole range is built in host memory and sent in one call, so a long fill needs a buffer
    // of the same size here.
    const std::vector<uint8_t> data(length, static_cast<uint8_t>(byte));
    if (!target_.write_memory(address, data.data(), length)) return driver_failed("fill");
    out::line("fill: %u bytes of 0x%02X at 0x%08X", length, byte, address);
    return EXIT_OK;
}

} // namespace probehost
