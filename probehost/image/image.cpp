/*
 * Reads a file into memory, works out its format from its contents and turns it into an Image
 * whose blocks are sorted, joined and free of overlaps. load_image reads the bytes and hands them
 * to parse_image, which picks a parser or, for a raw binary, makes a single block at the given
 * base. Whichever way is taken, the blocks pass through merge_blocks, which sets the order that
 * the rest of the program relies on. Failures come back as false with a message, and parse_image
 * puts the path in front of those from the parsers.
 */
#include "probehost/image/image.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/console.h"

namespace probehost {

uint32_t Image::total_bytes() const {
    uint64_t total = 0;
    for (const ImageBlock& b : blocks)
        total += b.bytes.size();
    return static_cast<uint32_t>(total);
}

bool read_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::error_code ec;
    // Some platforms let a stream open a directory and fail at the first read, so it is told apart
    // here. With `ec` the query does not throw; if it fails, the open below reports the trouble.
    if (std::filesystem::is_directory(path, ec)) {
        error = path + " is a directory, not a file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    // A read error (a device, a file that vanishes) must not end the program.
    try {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        in.setstate(std::ios::badbit);
    }
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

bool write_file(const std::string& path, const uint8_t* bytes, size_t size, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    // Closing flushes what is still buffered, so a full disk may show up here; the stream is
    // tested after it for that reason.
    if (out) out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// Works on the list in place. After a failure the list must not be used, since blocks before the
// offending one have been moved out of it.
bool merge_blocks(std::vector<ImageBlock>& blocks, std::string& error) {
    // An empty block lying inside another's range would otherwise be refused as an overlap.
    blocks.erase(std::remove_if(blocks.begin(), blocks.end(),
                                [](const ImageBlock& b) { return b.bytes.empty(); }),
                 blocks.end());
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const ImageBlock& a, const ImageBlock& b) { return a.start < b.start; });
    std::vector<ImageBlock> merged;
    for (ImageBlock& b : blocks) {
        // Ending exactly at 4 GB is allowed: 16 bytes at 0xFFFFFFF0 fit, 17 do not.
        if (uint64_t{b.start} + b.bytes.size() > 0x100000000ull) {
            error =
                plat::format_text("data at 0x%08X runs past the end of the address space", b.start);
            return false;
        }
        if (!merged.empty()) {
            ImageBlock& last = merged.back();
            const uint64_t last_end = uint64_t{last.start} + last.bytes.size();
            // Comparing with the last block is enough because the list is sorted and free of
            // overlaps so far. After 16 bytes at 0x100, a block at 0x10F is refused, one at 0x110
            // is joined and one at 0x111 starts a new block.
            if (b.start < last_end) {
                error = plat::format_text("overlapping data at 0x%08X", b.start);
                return false;
            }
            if (b.start == last_end) {
                last.bytes.insert(last.bytes.end(), b.bytes.begin(), b.bytes.end());
                continue;
            }
        }
        merged.push_back(std::move(b));
    }
    blocks = std::move(merged);
    return true;
}

namespace {

bool is_elf(const std::vector<uint8_t>& f) {
    return f.size() >= 4 && f[0] == 0x7F && f[1] == 'E' && f[2] == 'L' && f[3] == 'F';
}

size_t first_non_blank(const std::vector<uint8_t>& f) {
    size_t i = 0;
    while (i < f.size() && (f[i] == ' ' || f[i] == '\t' || f[i] == '\r' || f[i] == '\n'))
        ++i;
    return i;
}

// Every character of a HEX or S-record file is printable text.
bool is_text(const std::vector<uint8_t>& f) {
    return std::all_of(f.begin(), f.end(), [](uint8_t c) {
        return c == '\r' || c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F);
    });
}

bool looks_like_hex(const std::vector<uint8_t>& f) {
    const size_t i = first_non_blank(f);
    // The text test keeps a raw binary that happens to begin with a colon out of the HEX parser.
    return i < f.size() && f[i] == ':' && is_text(f);
}

// "S", a type digit and hex digits up to the end of the first line (trailing
// blanks allowed, as the parsers allow them).
bool looks_like_srec(const std::vector<uint8_t>& f) {
    size_t i = first_non_blank(f);
    if (i + 2 >= f.size() || f[i] != 'S' || !std::isdigit(f[i + 1])) return false;
    size_t digits = 0;
    for (i += 2; i < f.size() && std::isxdigit(f[i]); ++i)
        ++digits;
    while (i < f.size() && (f[i] == ' ' || f[i] == '\t'))
        ++i;
    return digits > 0 && (i == f.size() || f[i] == '\r' || f[i] == '\n') && is_text(f);
}

} // namespace

bool load_image(const std::string& path, std::optional<uint32_t> base, Image& image,
                std::string& error) {
    std::vector<uint8_t> file;
    if (!read_file(path, file, error)) return false;
    return parse_image(std::move(file), path, base, image, error);
}

bool parse_image(std::vector<uint8_t> file, const std::string& path, std::optional<uint32_t> base,
                 Image& image, std::string& error) {
    // Clears what an earlier load left, as the parsers add to the blocks and symbols they are
    // given.
    image = Image{};
    bool ok;
    if (is_elf(file)) {
        // Tests whether a base was given, not its value, so a base of 0 is refused here too.
        if (base) {
            error = path + ": an ELF file carries its own addresses; give no base address";
            return false;
        }
        ok = parse_elf(file, image, error);
    } else if (looks_like_hex(file)) {
        if (base) {
            error = path + ": an Intel HEX file carries its own addresses; give no base address";
            return false;
        }
        ok = parse_intel_hex(std::string(file.begin(), file.end()), image, error);
    } else if (looks_like_srec(file)) {
        if (base) {
            error = path + ": an S-record file carries its own addresses; give no base address";
            return false;
        }
        ok = parse_srec(std::string(file.begin(), file.end()), image, error);
    } else {
        if (!base) {
            error =
                path + " is a raw binary: give its base address (for example \"" + path + " 0x0\")";
            return false;
        }
        image.format = "binary";
        image.blocks.push_back({*base, std::move(file)});
        ok = merge_blocks(image.blocks, error);
    }
    if (!ok) {
        error = path + ": " + error;
        return false;
    }
    // Reached by an empty raw file or by records that carry no data. It also applies to an ELF
    // file read just for its symbols.
    if (image.blocks.empty()) {
        error = path + ": the image holds no data";
        return false;
    }
    return true;
}

} // namespace probehost
