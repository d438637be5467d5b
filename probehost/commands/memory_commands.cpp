// The memory and register commands of a session: read, write, the
// fixed-width reads and writes, fill and reg.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "probehost/commands/commands.h"
#include "probehost/base/output.h"

namespace probehost {

namespace {

constexpr uint32_t READ_LIMIT = 0x01000000; // 16 MB per read command
constexpr uint32_t ELEMENT_LIMIT = 0x10000; // elements per read8/16/32 or write8/16/32
// The first argument of reg_acc, which selects the direction of the access.
constexpr uint32_t REG_READ = 1;
constexpr uint32_t REG_WRITE = 2;

// The registers "reg" knows, by the driver's register access numbers; `bits`
// is how many bits a value may have.
struct RegisterName {
    const char* name;
    uint32_t id;
    unsigned bits;
};
// Register lookup goes through this table from the top, and the message for an unknown register
// lists the names in this order. The names must be in lower case, because the name searched for is
// lowered first.
constexpr RegisterName REGISTER_NAMES[] = {
    {"r0", 0x00, 32},        {"r1", 0x01, 32},       {"r2", 0x02, 32},
    {"r3", 0x03, 32},        {"r4", 0x04, 32},       {"r5", 0x05, 32},
    {"r6", 0x06, 32},        {"r7", 0x07, 32},       {"r8", 0x08, 32},
    {"r9", 0x09, 32},        {"r10", 0x0A, 32},      {"r11", 0x0B, 32},
    {"r12", 0x0C, 32},       {"sp", 0x0D, 32},       {"lr", 0x0E, 32},
    {"pc", 0x0F, 32},        {"xpsr", 0x0800, 32},   {"msp", 0x10, 32},
    {"psp", 0x11, 32},       {"basepri", 0x20, 8},   {"primask", 0x21, 1},
    {"faultmask", 0x22, 1},  {"control", 0x23, 8},
};

// Finds a table entry whatever the case of the name. "R13" is lowered to "r13", becomes "sp" and
// yields the entry with id 0x0D, so later output shows "sp". The pointer refers to the constant
// table and stays valid; an unknown name gives null.
const RegisterName* register_named(const std::string& name) {
    std::string lower = name;
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char may hold.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "r13") lower = "sp";
    if (lower == "r14") lower = "lr";
    if (lower == "r15") lower = "pc";
    for (const RegisterName& r : REGISTER_NAMES)
        if (lower == r.name) return &r;
    return nullptr;
}

// Builds a value from little-endian bytes, for widths up to 4: the bytes 34 12 with width 2 give
// 0x1234.
uint32_t load_le(const uint8_t* p, unsigned width) {
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i)
        v |= uint32_t{p[i]} << (8 * i);
    return v;
}

// The reverse of load_le. Bits above the width are dropped without notice, so write_values checks
// the range of a value before it calls this.
void store_le(uint8_t* p, uint32_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

// Reads the range in one driver call, then either saves it to a file or prints it. The address and
// length arguments are used without a count check, so the caller must supply at least two.
int Commands::read(const std::vector<std::string>& args) {
    uint32_t address, length;
    std::string error, out_file;
    if (!symbols_.resolve(args[0], address, error)) return fail(error);
    if (!parse_number(args[1], length) || length == 0)
        return fail("bad length \"" + args[1] + "\"");
    if (length > READ_LIMIT) return fail("read: at most 16 MB at a time");
    // The sum is made in 64 bits because 32 would wrap: 0xFFFFFFF0 plus 0x20 is 0x100000010 and is
    // refused. With a length of 0x10 the range ends exactly at the top and is accepted.
    if (uint64_t{address} + length > 0x100000000ull)
        return fail("read: range passes the end of the address space");
    // Three arguments mean an -o without its file name, or a stray word.
    if (args.size() == 3 || (args.size() == 4 && args[2] != "-o"))
        return fail("usage: read ADDR LEN [-o FILE]");
    if (args.size() == 4) out_file = args[3];

    if (!target_.check_readable("read", address, length)) return EXIT_COMMAND_FAILED;
    std::vector<uint8_t> data(length);
    // The two clock readings enclose only the driver call, so the reported time leaves out
    // formatting and writing the file.
    const uint64_t started = target_.stopwatch().now_us();
    if (!target_.read_memory(address, data.data(), length)) return driver_failed("read");
    const uint64_t us = target_.stopwatch().now_us() - started;
    if (!out_file.empty()) {
        // The file's extension picks the format: Intel HEX, S-record or raw.
        const std::string format = image_format_of_path(out_file);
        // Stays empty for the binary format, where the bytes are written as they were read.
        std::string text;
        if (format == "Intel HEX")
            text = format_intel_hex(address, data);
        else if (format == "S-record")
            text = format_srec(address, data);
        const bool written =
            format == "binary"
                ? write_file(out_file, data.data(), data.size(), error)
                : write_file(out_file, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                             error);
        if (!written) return fail(error);
        out::line("read: %u bytes from 0x%08X to %s (%s) in %.3f s%s", length, address,
                  out_file.c_str(), format.c_str(), static_cast<double>(us) / 1e6,
                  target_.stopwatch().modelled ? " (modelled)" : "");
        out::field("file", JsonValue::string(out_file));
        out::field("format", JsonValue::string(format));
        return EXIT_OK;
    }
    std::string hex;
    for (uint8_t b : data)
        hex += plat::format_text("%02X", b);
    out::field("address", JsonValue::number(address));
    out::field("hex", JsonValue::string(hex));
    // The fields are set before this point, so JSON output has the whole content without the dump.
    if (out::json()) return EXIT_OK;
    // Rows of 16 bytes. For a length of 20 the second row has 4 bytes and 12 blank cells of three
    // spaces each, which keeps the text column aligned. The 16 MB limit keeps line + 16 far from
    // overflow.
    for (uint32_t line = 0; line < length; line += 16) {
        std::string hex, text;
        for (uint32_t i = line; i < line + 16; ++i) {
            if (i < length) {
                hex += plat::format_text("%02X ", data[i]);
                // Bytes outside printable ASCII (0x20 to 0x7E) show as a dot, so control codes do
                // not reach the terminal.
                text += (data[i] >= 0x20 && data[i] < 0x7F) ? static_cast<char>(data[i]) : '.';
            } else {
                hex += "   ";
            }
        }
        out::line("%08X: %s |%s|", address + line, hex.c_str(), text.c_str());
    }
    return EXIT_OK;
}

// Writes the bytes of a file to memory in one driver call. The content is not decoded here by
// extension, as the output format of read is chosen, and the 16 MB limit of read and fill is not
// applied.
int Commands::write(const std::vector<std::string>& args) {
    uint32_t address;
    std::string error;
    if (!symbols_.resolve(args[0], address, error)) return fail(error);
    std::vector<uint8_t> data;
    if (!read_file(args[1], data, error)) return fail(error);
    if (data.empty()) return fail(args[1] + " is empty");
    if (uint64_t{address} + data.size() > 0x100000000ull)
        return fail("write: range passes the end of the address space");
    if (!target_.check_writable("write", address, static_cast<uint32_t>(data.size())))
        return EXIT_COMMAND_FAILED;
    if (!target_.write_memory(address, data.data(), static_cast<uint32_t>(data.size())))
        return driver_failed("write");
    out::line("write: %u bytes to 0x%08X", static_cast<unsigned>(data.size()), address);
    return EXIT_OK;
}

// Address and element count of read8/16/32 and write8/16/32: the address on
// a multiple of the width and the whole range inside the address space.
bool Commands::element_range(const char* what, const std::string& address_text, unsigned width,
                             uint32_t count, uint32_t& address) {
    // Failures are reported through fail() in this function, which is why the callers return the
    // plain status without a message of their own.
    std::string error;
    if (!symbols_.resolve(address_text, address, error)) {
        fail(error);
        return false;
    }
    if (address % width != 0) {
        fail(plat::format_text("%s: address 0x%08X is not a multiple of %u", what, address,
                               width));
        return false;
    }
    // write_values passes a count of 0 when only an address was given, and that case ends here.
    // The upper limit also bounds the byte count: 0x10000 values of 4 bytes are 0x40000 bytes, so
    // count * width in the callers cannot overflow.
    if (count == 0 || count > ELEMENT_LIMIT) {
        fail(plat::format_text("%s: give 1 to %u values", what, ELEMENT_LIMIT));
        return false;
    }
    if (uint64_t{address} + uint64_t{count} * width > 0x100000000ull) {
        fail(std::string(what) + ": range passes the end of the address space");
        return false;
    }
    return true;
}

// read8/16/32 ADDR [COUNT]: each value one driver access of its width.
int Commands::read_values(unsigned width, const std::vector<std::string>& args) {
    const std::string what = "read" + std::to_string(width * 8);
    // The count stays 1 when only an address is given.
    uint32_t count = 1, address;
    if (args.size() > 1 && !parse_number(args[1], count))
        return fail(what + ": bad count \"" + args[1] + "\"");
    if (!element_range(what.c_str(), args[0], width, count, address)) return EXIT_COMMAND_FAILED;
    if (!target_.check_readable(what.c_str(), address, count * width)) return EXIT_COMMAND_FAILED;
    std::vector<uint8_t> data(size_t{count} * width);
    // A failure part way ends the command before any output, so values already read are not shown.
    for (uint32_t i = 0; i < count; ++i)
        if (!target_.read_memory(address + i * width, data.data() + size_t{i} * width, width))
            return driver_failed(what);
    // A row covers 16 bytes at any width: 16, 8 or 4 values.
    const unsigned per_line = 16 / width;
    for (uint32_t i = 0; i < count; i += per_line) {
        std::string line = plat::format_text("%08X:", address + i * width);
        // Two hex digits per byte, padded with zeros: 0x1A shows as "001A" in read16. The min cuts
        // the last row short when the count is not a multiple of per_line.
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
int Commands::write_values(unsigned width, const std::vector<std::string>& args) {
    const std::string what = "write" + std::to_string(width * 8);
    const uint32_t count = static_cast<uint32_t>(args.size() - 1);
    uint32_t address;
    if (!element_range(what.c_str(), args[0], width, count, address)) return EXIT_COMMAND_FAILED;
    std::vector<uint8_t> data(size_t{count} * width);
    // The largest value that fits: 0xFF for one byte, 0xFFFF for two. At width 4 any parsed value
    // fits.
    const uint64_t limit = width == 4 ? 0xFFFFFFFFull : (1ull << (8 * width)) - 1;
    // All values are parsed and checked before the first write, so a bad one at the end of the
    // list leaves memory untouched.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t v;
        if (!parse_number(args[i + 1], v))
            return fail(what + ": bad value \"" + args[i + 1] + "\"");
        if (v > limit)
            return fail(plat::format_text("%s: %s does not fit %u bits", what.c_str(),
                                          args[i + 1].c_str(), width * 8));
        store_le(data.data() + size_t{i} * width, v, width);
    }
    if (!target_.check_writable(what.c_str(), address, count * width)) return EXIT_COMMAND_FAILED;
    // Values go out in ascending address order; if the driver fails part way, those before it have
    // already been written.
    for (uint32_t i = 0; i < count; ++i)
        if (!target_.write_memory(address + i * width, data.data() + size_t{i} * width, width))
            return driver_failed(what);
    out::line("%s: %u value(s) to 0x%08X", what.c_str(), count, address);
    return EXIT_OK;
}

// The six commands differ only in the width in bytes they hand on.
int Commands::read8(const std::vector<std::string>& a) { return read_values(1, a); }
int Commands::read16(const std::vector<std::string>& a) { return read_values(2, a); }
int Commands::read32(const std::vector<std::string>& a) { return read_values(4, a); }
int Commands::write8(const std::vector<std::string>& a) { return write_values(1, a); }
int Commands::write16(const std::vector<std::string>& a) { return write_values(2, a); }
int Commands::write32(const std::vector<std::string>& a) { return write_values(4, a); }

int Commands::fill(const std::vector<std::string>& args) {
    uint32_t address, length, byte;
    std::string error;
    if (!symbols_.resolve(args[0], address, error)) return fail(error);
    if (!parse_number(args[1], length) || length == 0)
        return fail("fill: bad length \"" + args[1] + "\"");
    if (length > READ_LIMIT) return fail("fill: at most 16 MB at a time");
    // Parsed at full width and then compared, so 0x100 is refused and not cut down to 0x00.
    if (!parse_number(args[2], byte) || byte > 0xFF)
        return fail("fill: \"" + args[2] + "\" is not a byte value (0 to 0xFF)");
    if (uint64_t{address} + length > 0x100000000ull)
        return fail("fill: range passes the end of the address space");
    if (!target_.check_writable("fill", address, length)) return EXIT_COMMAND_FAILED;
    // The whole pattern is built in host memory and sent with one call; the length limit above
    // bounds this buffer.
    const std::vector<uint8_t> data(length, static_cast<uint8_t>(byte));
    if (!target_.write_memory(address, data.data(), length)) return driver_failed("fill");
    out::line("fill: %u bytes of 0x%02X at 0x%08X", length, byte, address);
    return EXIT_OK;
}

// With a value the register is written and then read back, so the printed number comes from the
// driver and not from the command line. Without one it is only read.
int Commands::reg(const std::vector<std::string>& args) {
    const RegisterName* r = register_named(args[0]);
    if (!r) {
        std::string names;
        for (const RegisterName& n : REGISTER_NAMES)
            names += std::string(names.empty() ? "" : " ") + n.name;
        return fail("reg: unknown register \"" + args[0] + "\" (known: " + names + ")");
    }
    if (args.size() == 2) {
        // Only writing demands a halted core; a plain read goes straight to the driver.
        if (!check_halted("reg")) return EXIT_COMMAND_FAILED;
        uint32_t value;
        if (!parse_number(args[1], value))
            return fail("reg: bad value \"" + args[1] + "\"");
        // Shifting a 32-bit value by 32 is undefined, hence the test on bits first. For primask,
        // with 1 bit, the value 2 leaves 1 after the shift and is refused.
        if (r->bits < 32 && value >> r->bits)
            return fail(plat::format_text("reg: %s holds %u bit(s); 0x%X does not fit", r->name,
                                          r->bits, value));
        session_.api().reg_acc(REG_WRITE, r->id, &value);
        // Failure is taken from the session's state after the call: a requested exit or a pending
        // error text.
        if (session_.exit_requested() || !session_.error_text().empty())
            return driver_failed("reg");
    }
    uint32_t value = 0;
    session_.api().reg_acc(REG_READ, r->id, &value);
    if (session_.exit_requested() || !session_.error_text().empty()) return driver_failed("reg");
    out::line("%s = 0x%08X", r->name, value);
    out::field("register", JsonValue::string(r->name));
    out::field("value", JsonValue::number(value));
    return EXIT_OK;
}

} // namespace probehost
