/*
 * Implements the framing of GDB's remote protocol and the hex conversions its packets use.
 * Received bytes run through a state machine that keeps its place between calls, so a packet may
 * arrive in any number of chunks, and each completed item becomes an event. In the other
 * direction, binary data must be escaped before it is framed, because the checksum covers the
 * escaped bytes. The parsing helpers report bad input as an empty optional.
 */
#include "probehost/gdb/packets.h"

#include "probehost/image/hex_text.h"

namespace probehost::gdb {

namespace {

constexpr uint8_t INTERRUPT_BYTE = 0x03;
constexpr uint8_t ESCAPE_BYTE = '}';
constexpr uint8_t ESCAPE_XOR = 0x20;


constexpr char HEX[] = "0123456789abcdef";

} // namespace

// Judges a packet once both checksum digits are in. The order matters: an oversized packet with a
// wrong checksum is reported as a checksum error, since its length cannot be relied on.
void PacketReader::finish(std::vector<PacketEvent>& events) {
    const int hi = hex_digit(check_[0]);
    const int lo = hex_digit(check_[1]);
    state_ = State::idle;
    if (hi < 0 || lo < 0) {
        events.push_back({PacketEvent::Kind::malformed, {}});
    } else if (static_cast<uint8_t>(hi << 4 | lo) != sum_) {
        events.push_back({PacketEvent::Kind::bad_checksum, {}});
    } else if (raw_length_ > max_payload_) {
        events.push_back({PacketEvent::Kind::oversized, {}});
    } else {
        events.push_back({PacketEvent::Kind::packet, std::move(payload_)});
    }
    // Also brings the string back to a known empty state after the move above.
    payload_.clear();
}

// Appends events in the order of the bytes. Outside a packet, unknown bytes are skipped, so the
// reader finds its way back to the next '$'.
void PacketReader::feed(const uint8_t* data, size_t size, std::vector<PacketEvent>& events) {
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        switch (state_) {
        case State::idle:
            if (c == '$') {
                state_ = State::payload;
                payload_.clear();
                raw_length_ = 0;
                sum_ = 0;
            } else if (c == '+') {
                events.push_back({PacketEvent::Kind::ack, {}});
            } else if (c == '-') {
                events.push_back({PacketEvent::Kind::nak, {}});
            } else if (c == INTERRUPT_BYTE) {
                events.push_back({PacketEvent::Kind::interrupt, {}});
            }
            break;
        case State::payload:
        case State::escape:
            if (c == '#') {
                // An escape byte right before the end escapes nothing.
                if (state_ == State::escape && raw_length_ <= max_payload_) payload_ += '}';
                state_ = State::checksum1;
                break;
            }
            if (c == '$') {
                // The sender gave up on that packet and starts again.
                payload_.clear();
                raw_length_ = 0;
                sum_ = 0;
                state_ = State::payload;
                break;
            }
            // The sum runs over the bytes as received, before unescaping, and wraps at 256.
            sum_ = static_cast<uint8_t>(sum_ + c);
            // Counting goes on past the limit while storing stops, so memory stays bounded and the
            // checksum can still be verified.
            ++raw_length_;
            if (state_ == State::escape) {
                state_ = State::payload;
                // Undoes the escape: '}' followed by 0x03 yields 0x23, which is '#'.
                if (raw_length_ <= max_payload_) payload_ += static_cast<char>(c ^ ESCAPE_XOR);
            } else if (c == ESCAPE_BYTE) {
                state_ = State::escape;
            } else if (raw_length_ <= max_payload_) {
                payload_ += static_cast<char>(c);
            }
            break;
        case State::checksum1:
            check_[0] = static_cast<char>(c);
            state_ = State::checksum2;
            break;
        case State::checksum2:
            check_[1] = static_cast<char>(c);
            finish(events);
            break;
        }
    }
}

// Uses a reader of its own, so a packet cut off at the end of the data yields no event.
std::vector<PacketEvent> parse_packets(const uint8_t* data, size_t size, size_t max_payload) {
    PacketReader reader(max_payload);
    std::vector<PacketEvent> events;
    reader.feed(data, size, events);
    return events;
}

// Escapes nothing itself, so a payload with special bytes must go through escape_binary first.
// "OK" sums to 0x4F + 0x4B = 0x9A and becomes "$OK#9a".
std::string frame_packet(std::string_view payload) {
    uint8_t sum = 0;
    for (char c : payload)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    std::string out;
    out.reserve(payload.size() + 4);
    out += '$';
    out += payload;
    out += '#';
    out += HEX[sum >> 4];
    out += HEX[sum & 0xF];
    return out;
}

std::string escape_binary(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (char c : data) {
        // '*' is included because it introduces run-length encoding in replies.
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            out += static_cast<char>(ESCAPE_BYTE);
            out += static_cast<char>(c ^ ESCAPE_XOR);
        } else {
            out += c;
        }
    }
    return out;
}

std::string to_hex(const uint8_t* data, size_t size) {
    std::string out(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        out[2 * i] = HEX[data[i] >> 4];
        out[2 * i + 1] = HEX[data[i] & 0xF];
    }
    return out;
}

std::string to_hex(std::string_view text) {
    return to_hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::optional<std::vector<uint8_t>> from_hex(std::string_view hex) {
    std::vector<uint8_t> out;
    if (!decode_hex_pairs(hex, out)) return std::nullopt;
    return out;
}

std::optional<uint32_t> parse_hex32(std::string_view text) {
    // Eight digits are the most that fit, so the shifts below cannot lose any bits.
    if (text.empty() || text.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : text) {
        const int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    return v;
}

// Lowest byte first, as the target stores it: 0x20000004 becomes "04000020".
std::string hex_le32(uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return to_hex(bytes, 4);
}

std::optional<uint32_t> parse_hex_le32(std::string_view text) {
    if (text.size() != 8) return std::nullopt;
    const auto bytes = from_hex(text);
    if (!bytes) return std::nullopt;
    const std::vector<uint8_t>& b = *bytes;
    // The inverse of hex_le32. The last byte is widened to unsigned before its shift so that it
    // does not reach an int's sign bit.
    return b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
}

// Splits "ADDRESS,LENGTH" with an optional tail. With ':' as the separator, "20000000,4:abcd"
// gives 0x20000000, 4 and the rest "abcd".
std::optional<AddressLength> parse_address_length(std::string_view text, char separator) {
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto address = parse_hex32(text.substr(0, comma));
    std::string_view tail = text.substr(comma + 1);
    const size_t end = tail.find(separator);
    // Without a separator `end` is npos, so the whole tail is taken as the length and the rest
    // stays empty.
    const auto length = parse_hex32(tail.substr(0, end));
    if (!address || !length) return std::nullopt;
    AddressLength out{*address, *length, {}};
    if (end != std::string_view::npos) out.rest = tail.substr(end + 1);
    return out;
}

} // namespace probehost::gdb
