#pragma once
// GDB's remote serial protocol at the byte level: packets "$payload#cc",
// acknowledgements, the interrupt byte, binary escapes and hex fields.
// Pure functions and a reader state machine: no sockets, no target.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace probehost::gdb {

struct PacketEvent {
    enum class Kind {
        packet,       // a whole packet with a good checksum; `payload` unescaped
        ack,          // '+'
        nak,          // '-': send the last packet again
        interrupt,    // 0x03 outside a packet
        bad_checksum, // refuse with '-'
        oversized,    // longer than the limit; its bytes were dropped
        malformed,    // "#" not followed by two hex digits
    };
    Kind kind;
    std::string payload;
};

// Cuts a byte stream into events. Bytes outside packets other than '+', '-',
// '$' and 0x03 are skipped; a '$' inside a packet starts a new one (GDB
// resends whole packets). Memory stays bounded by the payload limit.
class PacketReader {
  public:
    explicit PacketReader(size_t max_payload) : max_payload_(max_payload) {}
    void feed(const uint8_t* data, size_t size, std::vector<PacketEvent>& events);
    // True between a packet's '$' and its checksum: the sender owes bytes.
    bool inside_packet() const { return state_ != State::idle; }

  private:
    enum class State { idle, payload, escape, checksum1, checksum2 };
    void finish(std::vector<PacketEvent>& events);

    size_t max_payload_;
    State state_ = State::idle;
    std::string payload_;
    size_t raw_length_ = 0;
    uint8_t sum_ = 0;
    char check_[2] = {};
};

// The events of a whole byte stream, read as one PacketReader reads it.
std::vector<PacketEvent> parse_packets(const uint8_t* data, size_t size, size_t max_payload);

// "$payload#cc". The payload goes out as given: replies with binary data
// escape it first (escape_binary).
std::string frame_packet(std::string_view payload);
// '$', '#', '}' and '*' (GDB reads '*' as run-length encoding) escaped as
// '}' followed by the byte XOR 0x20.
std::string escape_binary(std::string_view data);

std::string to_hex(const uint8_t* data, size_t size);
std::string to_hex(std::string_view text);
// Hex pairs to bytes; nullopt for an odd count or a non-hex character.
std::optional<std::vector<uint8_t>> from_hex(std::string_view hex);
// A hex number of at most 8 digits, the whole text.
std::optional<uint32_t> parse_hex32(std::string_view text);
// Register values travel in target byte order (little-endian).
std::string hex_le32(uint32_t value);
std::optional<uint32_t> parse_hex_le32(std::string_view text);

// "ADDR,LENGTH" (m, M, X, Z, vFlashErase): the two numbers and the rest
// after the next separator in `rest` (':' for M and X; ',' for Z).
struct AddressLength {
    uint32_t address;
    uint32_t length;
    std::string_view rest;
};
std::optional<AddressLength> parse_address_length(std::string_view text, char separator = ':');

} // namespace probehost::gdb
