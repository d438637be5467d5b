/*
 * Stores the bytes that a flash must not lose in a file, so that a later run can program them
 * back. save() writes a header, the device name, the blocks and a CRC-32 over all of it; load()
 * accepts a file only if every part of that adds up. state_dir() picks a folder for such files and
 * outside_of() cuts away the parts of stored blocks that a new image replaces.
 */
#include "probehost/target/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/fs.h"
#include "probedrv/base/crc32.h"

namespace probehost {

namespace {

constexpr char MAGIC[4] = {'T', 'V', 'X', 'J'};
constexpr uint32_t VERSION = 1;
// Room enough for any flash this host programs; a larger count is a damaged
// file, not a journal.
constexpr uint32_t MAX_BLOCKS = 1u << 20;

// A variable that is set but empty counts as not set, so state_dir() goes on to its next choice.
const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// Writes the lowest byte first on any host: 0x01020304 becomes 04 03 02 01. Reader::u32() is its
// counterpart.
void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(v >> (8 * i));
}

// Reads from a byte string, refusing to run past its end.
struct Reader {
    const std::string& bytes;
    size_t at = 0;
    bool u32(uint32_t& v) {
        // `at` never passes the end, so this subtraction cannot wrap, whereas at + n could with a
        // large size from a damaged file.
        if (bytes.size() - at < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
        at += 4;
        return true;
    }
    bool take(size_t n, const char*& p) {
        if (bytes.size() - at < n) return false;
        p = bytes.data() + at;
        at += n;
        return true;
    }
};

} // namespace

// The explicit setting wins over the platform's usual places. An empty result means no folder was
// found; a FlashJournal made with it gets no path.
std::string state_dir() {
    if (const char* d = env("PROBEHOST_STATE_DIR")) return d;
#if defined(_WIN32)
    if (const char* d = env("LOCALAPPDATA")) return plat::join_path(d, "probehost");
    return "";
#else
    if (const char* d = env("XDG_STATE_HOME")) return plat::join_path(d, "probehost");
    if (const char* home = env("HOME"))
        return plat::join_path(plat::join_path(plat::join_path(home, ".local"), "state"),
                               "probehost");
    return "";
#endif
}

FlashJournal::FlashJournal(const std::string& dir, const std::string& key) : dir_(dir) {
    if (dir.empty()) return;
    std::string name;
    for (char c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        // Keeps the key from adding folders or characters a file system refuses: "a/b:1" gives
        // "a_b_1.journal".
        name += plain ? c : '_';
    }
    path_ = plat::join_path(dir, name + ".journal");
}

bool FlashJournal::exists() const {
    return placed() && plat::file_exists(path_.c_str());
}

bool FlashJournal::save(const std::string& device, const std::vector<ImageBlock>& blocks,
                        std::string& error) const {
    if (!placed()) {
        error = "no folder for the journal (set PROBEHOST_STATE_DIR)";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) {
        error = "cannot make " + dir_ + ": " + ec.message();
        return false;
    }
    std::string out(MAGIC, sizeof MAGIC);
    put_u32(out, VERSION);
    put_u32(out, static_cast<uint32_t>(device.size()));
    out += device;
    put_u32(out, static_cast<uint32_t>(blocks.size()));
    for (const ImageBlock& b : blocks) {
        put_u32(out, b.start);
        put_u32(out, static_cast<uint32_t>(b.bytes.size()));
        out.append(reinterpret_cast<const char*>(b.bytes.data()), b.bytes.size());
    }
    // The checksum is computed before put_u32() appends it, so it covers everything from MAGIC to
    // the last block but not itself.
    put_u32(out, probedrv::crc32_update(0, reinterpret_cast<const uint8_t*>(out.data()),
                                        out.size()));
    // Cleared so that an errno left by an earlier call is not given as the reason.
    errno = 0;
    if (!plat::replace_file(path_, out)) {
        error = "cannot write " + path_ + (errno ? std::string(": ") + std::strerror(errno) : "");
        return false;
    }
    return true;
}

// Any mismatch in the contents gives the same "not a whole flash journal" error. On false the
// caller must not use `device` or `blocks`, which may be partly filled.
bool FlashJournal::load(std::string& device, std::vector<ImageBlock>& blocks,
                        std::string& error) const {
    std::string bytes;
    if (!plat::read_whole_file(path_, bytes)) {
        error = "cannot read " + path_;
        return false;
    }
    const std::string damaged = path_ + " is not a whole flash journal";
    // The size test also makes bytes.size() - 4 valid in the lines below.
    if (bytes.size() < sizeof MAGIC + 4 ||
        std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) {
        error = damaged;
        return false;
    }
    const uint32_t crc = probedrv::crc32_update(0, reinterpret_cast<const uint8_t*>(bytes.data()),
                                                bytes.size() - 4);
    Reader r{bytes, sizeof MAGIC};
    uint32_t version = 0, name_size = 0, count = 0, stored_crc = 0;
    const char* p = nullptr;
    {
        Reader tail{bytes, bytes.size() - 4};
        tail.u32(stored_crc);
    }
    // The checksum is compared before any length is read, so a cut or altered file is normally
    // refused here. An unknown version is refused as well.
    if (stored_crc != crc || !r.u32(version) || version != VERSION || !r.u32(name_size) ||
        !r.take(name_size, p)) {
        error = damaged;
        return false;
    }
    device.assign(p, name_size);
    if (!r.u32(count) || count > MAX_BLOCKS) {
        error = damaged;
        return false;
    }
    blocks.clear();
    for (uint32_t i = 0; i < count; ++i) {
        ImageBlock b;
        uint32_t size = 0;
        // The sum is made in 64 bits so that it cannot wrap. A block may end exactly at
        // 0x100000000, such as 0x400 bytes at 0xFFFFFC00, but not beyond.
        if (!r.u32(b.start) || !r.u32(size) || uint64_t{b.start} + size > 0x100000000ull ||
            !r.take(size, p)) {
            error = damaged;
            return false;
        }
        b.bytes.assign(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p) + size);
        blocks.push_back(std::move(b));
    }
    // Reading must stop right at the checksum: left-over bytes, or blocks that swallowed part of
    // it, mean the counts do not fit the file.
    if (r.at != bytes.size() - 4 || !merge_blocks(blocks, error)) {
        error = damaged;
        return false;
    }
    return true;
}

bool FlashJournal::remove(std::string& error) const {
    std::error_code ec;
    // A file that is already gone is no error to std::filesystem, so this succeeds then too.
    std::filesystem::remove(path_, ec);
    if (ec) {
        error = "cannot delete " + path_ + ": " + ec.message();
        return false;
    }
    return true;
}

// Returns the parts of `blocks` that `cover` leaves free, with their bytes. A block from 0x100 to
// 0x200 with a cover from 0x140 to 0x180 gives 0x100 to 0x140 and 0x180 to 0x200. `cover` must be
// in ascending order: a part that lies below the current position is skipped.
std::vector<ImageBlock> outside_of(const std::vector<ImageBlock>& blocks,
                                   const std::vector<ImageBlock>& cover) {
    std::vector<ImageBlock> out;
    for (const ImageBlock& b : blocks) {
        uint64_t at = b.start;
        const uint64_t end = uint64_t{b.start} + b.bytes.size();
        auto keep = [&](uint64_t from, uint64_t to) {
            // Nothing is added for an empty stretch, as when a cover begins at or before the
            // current position.
            if (from >= to) return;
            out.push_back({static_cast<uint32_t>(from),
                           std::vector<uint8_t>(b.bytes.begin() + (from - b.start),
                                                b.bytes.begin() + (to - b.start))});
        };
        for (const ImageBlock& c : cover) {
            const uint64_t c_end = uint64_t{c.start} + c.bytes.size();
            if (c_end <= at || c.start >= end) continue;
            keep(at, c.start);
            at = std::max(at, c_end);
        }
        keep(at, end);
    }
    return out;
}

} // namespace probehost
