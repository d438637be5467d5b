/*
 * Moves bytes between the host and the program's ring buffers through target memory. find keeps
 * the control block's address and channel counts; read_up and write_down rely on them, so a
 * successful find comes first, and again after forget. Both call buffer, which reads the channel's
 * descriptor afresh and checks it before its offsets are used. Each direction moves one offset,
 * read for up and write for down, and does so after its bytes are copied.
 */
#include "probehost/target/rtt.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/console.h"

namespace probehost {

namespace {

// Comparisons use sizeof, 11 bytes with the closing zero, so a longer text that starts the same
// doesn't match.
constexpr char RTT_ID[] = "SEGGER RTT";
constexpr uint32_t ID_SIZE = 16;
constexpr uint32_t HEADER_SIZE = ID_SIZE + 8;
// A descriptor: name, buffer, size, write offset, read offset, flags.
constexpr uint32_t DESCRIPTOR_SIZE = 24;
constexpr uint32_t OFFSET_WRITE = 12;
constexpr uint32_t OFFSET_READ = 16;
// The search reads RAM in pieces that overlap by an identifier's length.
constexpr uint32_t SEARCH_CHUNK = 0x1000;
// Counts past these are no control block.
constexpr uint32_t MAX_BUFFERS = 32;

} // namespace

bool Rtt::read_words(uint32_t address, uint32_t* words, uint32_t count) {
    std::vector<uint8_t> b(4 * count);
    if (!target_.read_memory(address, b.data(), 4 * count) || target_.session().exit_requested())
        return false;
    for (uint32_t i = 0; i < count; ++i)
        words[i] = get_le32(&b[4 * i]);
    return true;
}

bool Rtt::find(std::optional<uint32_t> address, std::string& error) {
    // Cleared first, so that found() is false after a failed search.
    address_ = 0;
    const auto check = [&](uint32_t at) {
        uint8_t header[HEADER_SIZE] = {};
        if (!target_.read_memory(at, header, HEADER_SIZE)) return false;
        if (std::memcmp(header, RTT_ID, sizeof RTT_ID) != 0) return false;
        uint32_t counts[2];
        std::memcpy(counts, header + ID_SIZE, 8);
        // The identifier can also lie in RAM as a plain copy; counts over 32 reject such a hit,
        // and the search goes on behind it.
        if (counts[0] > MAX_BUFFERS || counts[1] > MAX_BUFFERS) return false;
        address_ = at;
        up_count_ = counts[0];
        down_count_ = counts[1];
        return true;
    };
    if (address) {
        if (!target_.map().region_at(*address)) {
            error = plat::format_text("rtt: 0x%08X is not memory of %s", *address,
                                      target_.map().device.c_str());
            return false;
        }
        if (check(*address)) return true;
        error = plat::format_text("rtt: no control block (\"%s\") at 0x%08X", RTT_ID, *address);
        return false;
    }
    std::vector<uint8_t> chunk;
    for (const MemoryRegion& r : target_.map().regions) {
        if (r.kind != MemoryRegion::Kind::ram || !r.readable) continue;
        for (uint64_t at = r.start; at < r.end(); at += SEARCH_CHUNK) {
            // Pieces start 0x1000 apart but hold up to 0x1010 bytes. An identifier at offset 0xFFC
            // runs to 0x1006, so the first piece still has it whole. The region's end cuts the
            // last piece short.
            const uint32_t n =
                static_cast<uint32_t>(std::min<uint64_t>(SEARCH_CHUNK + ID_SIZE, r.end() - at));
            chunk.assign(n, 0);
            if (!target_.read_memory(static_cast<uint32_t>(at), chunk.data(), n) ||
                target_.session().exit_requested()) {
                error = "rtt: reading RAM failed";
                return false;
            }
            // The block is word-aligned.
            for (uint32_t i = 0; i + sizeof RTT_ID <= n; i += 4)
                if (std::memcmp(&chunk[i], RTT_ID, sizeof RTT_ID) == 0 &&
                    check(static_cast<uint32_t>(at) + i))
                    return true;
        }
    }
    error = plat::format_text("rtt: no control block (\"%s\") in RAM", RTT_ID);
    return false;
}

bool Rtt::buffer(bool up, uint32_t channel, Buffer& b, std::string& error) {
    const uint32_t count = up ? up_count_ : down_count_;
    if (channel >= count) {
        error = plat::format_text("rtt: the control block has %u %s channel(s); no channel %u",
                                  count, up ? "up" : "down", channel);
        return false;
    }
    // Down descriptors follow the up ones: with 3 up channels, down channel 0 lies 24 + 3 * 24 =
    // 96 bytes into the block.
    b.descriptor = address_ + HEADER_SIZE + DESCRIPTOR_SIZE * (up ? channel : up_count_ + channel);
    uint32_t d[6];
    if (!read_words(b.descriptor, d, 6)) {
        error = "rtt: reading the channel's descriptor failed";
        return false;
    }
    b.data = d[1];
    b.size = d[2];
    b.write_offset = d[3];
    b.read_offset = d[4];
    const auto writable_ram = [](const MemoryRegion& m) {
        return m.kind == MemoryRegion::Kind::ram && m.writable;
    };
    Range refused;
    // Offsets below the size keep later accesses inside the ring, and a size of 0 would be a
    // divisor in write_down. A ring of 1 could carry nothing, as one place stays free. The whole
    // buffer must be writable RAM, or a stray descriptor could send writes elsewhere.
    if (b.size < 2 || b.write_offset >= b.size || b.read_offset >= b.size ||
        target_.map().first_refused({b.data, uint64_t{b.data} + b.size}, writable_ram, refused)) {
        error =
            plat::format_text("rtt: channel %u's descriptor at 0x%08X makes no sense (buffer "
                              "0x%08X, size %u, offsets %u/%u)",
                              channel, b.descriptor, b.data, b.size, b.write_offset, b.read_offset);
        return false;
    }
    return true;
}

bool Rtt::read_up(uint32_t channel, std::string& out, std::string& error) {
    out.clear();
    Buffer b;
    if (!buffer(true, channel, b, error)) return false;
    if (b.write_offset == b.read_offset) return true;
    // The part up to the end of the ring, then the part from its start.
    const uint32_t first_end = b.write_offset > b.read_offset ? b.write_offset : b.size;
    // With size 16, read offset 12 and write offset 5, this part is the 4 bytes at 12 to 15 and
    // the next the 5 from the start. The read offset then becomes 5, as read before the copy, so
    // bytes the program adds meanwhile wait for the next call.
    std::string bytes(first_end - b.read_offset, '\0');
    if (!target_.read_memory(b.data + b.read_offset, reinterpret_cast<uint8_t*>(bytes.data()),
                             static_cast<uint32_t>(bytes.size()))) {
        error = "rtt: reading the up buffer failed";
        return false;
    }
    out = bytes;
    if (b.write_offset < b.read_offset && b.write_offset > 0) {
        bytes.assign(b.write_offset, '\0');
        if (!target_.read_memory(b.data, reinterpret_cast<uint8_t*>(bytes.data()),
                                 b.write_offset)) {
            error = "rtt: reading the up buffer failed";
            return false;
        }
        out += bytes;
    }
    // Only the host moves the read offset: the bytes are ours once it moves.
    if (!target_.write_word(b.descriptor + OFFSET_READ, b.write_offset)) {
        // out is already filled here, but the ring may still hold the bytes as unread, so a caller
        // must not use out after false.
        error = "rtt: moving the up buffer's read offset failed";
        return false;
    }
    return true;
}

bool Rtt::write_down(uint32_t channel, const std::string& data, size_t& taken, std::string& error) {
    taken = 0;
    Buffer b;
    if (!buffer(false, channel, b, error)) return false;
    // One place stays free: equal offsets mean empty.
    const uint32_t free_bytes = (b.read_offset + b.size - b.write_offset - 1) % b.size;
    // Size 16, read offset 4 and write offset 10 leave (4 + 16 - 10 - 1) % 16 = 9 places. Of 20
    // bytes offered 9 go in, 6 up to the end and 3 from the start, and the write offset becomes 3,
    // one short of the read offset.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(free_bytes, data.size()));
    uint32_t at = b.write_offset;
    for (uint32_t done = 0; done < n;) {
        const uint32_t piece = std::min(n - done, b.size - at);
        if (!target_.write_memory(b.data + at, reinterpret_cast<const uint8_t*>(data.data() + done),
                                  piece)) {
            error = "rtt: writing the down buffer failed";
            return false;
        }
        done += piece;
        at = (at + piece) % b.size;
    }
    // The data first, then the offset that hands it over.
    if (n && !target_.write_word(b.descriptor + OFFSET_WRITE, at)) {
        error = "rtt: moving the down buffer's write offset failed";
        return false;
    }
    // Set last, so it stays 0 on failure. A full buffer is no failure: the call returns true with
    // 0 taken, and the caller can offer the data again.
    taken = n;
    return true;
}

} // namespace probehost
