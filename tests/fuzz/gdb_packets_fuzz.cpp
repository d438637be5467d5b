// probehost's GDB remote-protocol packets: the byte stream as a client sends
// it, and the fields of the packets it holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "probehost/gdb/packets.h"

using namespace probehost::gdb;

namespace {

constexpr size_t MAX_PAYLOAD = 256;

bool same(const std::vector<PacketEvent>& a, const std::vector<PacketEvent>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].payload != b[i].payload) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The events do not depend on how the bytes are cut into receives.
    const std::vector<PacketEvent> whole = parse_packets(data, size, MAX_PAYLOAD);
    PacketReader reader(MAX_PAYLOAD);
    std::vector<PacketEvent> bytewise;
    for (size_t i = 0; i < size; ++i)
        reader.feed(data + i, 1, bytewise);
    if (!same(whole, bytewise)) __builtin_trap();

    for (const PacketEvent& e : whole) {
        if (e.kind != PacketEvent::Kind::packet) continue;
        if (e.payload.size() > MAX_PAYLOAD) __builtin_trap();
        // A payload framed with its binary escapes reads back as itself.
        const std::string framed = frame_packet(escape_binary(e.payload));
        const std::vector<PacketEvent> back = parse_packets(
            reinterpret_cast<const uint8_t*>(framed.data()), framed.size(), 2 * MAX_PAYLOAD + 8);
        if (back.size() != 1 || back[0].kind != PacketEvent::Kind::packet ||
            back[0].payload != e.payload)
            __builtin_trap();
        // The field readers take any text.
        const std::string_view body = std::string_view(e.payload).substr(e.payload.empty() ? 0 : 1);
        parse_address_length(body);
        parse_address_length(body, ',');
        parse_hex32(body);
        parse_hex_le32(body);
        if (const auto bytes = from_hex(body); bytes && to_hex(bytes->data(), bytes->size()).size() != body.size())
            __builtin_trap();
    }
    return 0;
}
