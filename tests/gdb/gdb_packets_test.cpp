// GDB's remote protocol at the byte level: byte streams cut into events, the
// frames and escapes of replies, hex fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probehost/gdb/packets.h"

using namespace probehost::gdb;
using Kind = PacketEvent::Kind;

namespace {

// A table pairs byte streams with the events they must yield, and two tests play it, one feeding
// each stream whole and one byte by byte. The other tests stand apart from the table and cover a
// packet cut in two, the framing and escaping of replies, and the hex and address fields inside
// payloads.
struct Expected {
    Kind kind;
    std::string payload;
};

struct StreamCase {
    const char* name;
    std::string bytes;
    size_t limit;
    std::vector<Expected> events;
};

std::string framed(const std::string& payload) {
    return frame_packet(payload);
}

// An escaped byte is sent as '}' and then the byte XOR 0x20: '#' (0x23) becomes 0x03, '$' becomes
// 0x04 and '}' becomes ']'. The final 0x03 is left unescaped on purpose, as inside a packet it
// must stay data and not turn into an interrupt.
const std::string BINARY_PAYLOAD = std::string("X20000000,4:") + '}' + char('#' ^ 0x20) + '}' +
                                   char('$' ^ 0x20) + '}' + char('}' ^ 0x20) + '\x03';

// The digits after '#' are the payload's byte sum modulo 256: "m0,4" gives 0x6D + 0x30 + 0x2C +
// 0x34 = 0xFD. Only packet events carry a payload here. The limit is inclusive: at 16, a payload
// of 16 bytes passes and one of 17 is oversized.
std::vector<StreamCase> stream_cases() {
    return {
        {"one packet", "$g#67", 64, {{Kind::packet, "g"}}},
        {"checksum digits in capitals", "$m0,4#FD", 64, {{Kind::packet, "m0,4"}}},
        {"empty packet", "$#00", 64, {{Kind::packet, ""}}},
        {"acks, naks and the interrupt byte", "+-\x03", 64,
         {{Kind::ack, ""}, {Kind::nak, ""}, {Kind::interrupt, ""}}},
        {"noise between packets is skipped", "xyz\r\n$?#3f!", 64, {{Kind::packet, "?"}}},
        {"bad checksum", "$g#00", 64, {{Kind::bad_checksum, ""}}},
        {"checksum that is not hex", "$g#zz$g#67", 64, {{Kind::malformed, ""}, {Kind::packet, "g"}}},
        {"a new start drops the packet begun", "$mabc$g#67", 64, {{Kind::packet, "g"}}},
        {"escapes of $, #, } and a raw 0x03 inside a packet", framed(BINARY_PAYLOAD), 64,
         {{Kind::packet, std::string("X20000000,4:#$}") + '\x03'}}},
        {"payload at the limit", framed(std::string(16, 'a')), 16,
         {{Kind::packet, std::string(16, 'a')}}},
        {"payload past the limit", framed(std::string(17, 'a')) + "$g#67", 16,
         {{Kind::oversized, ""}, {Kind::packet, "g"}}},
        {"an oversized packet with a bad checksum is a bad checksum",
         "$" + std::string(100, 'a') + "#00", 16, {{Kind::bad_checksum, ""}}},
        {"two packets and an ack in one read", "+$g#67$?#3f", 64,
         {{Kind::ack, ""}, {Kind::packet, "g"}, {Kind::packet, "?"}}},
        {"packet without its end", "$m0,4", 64, {}},
    };
}

TEST(GdbPacketStream, CutsBytesIntoEvents) {
    for (const StreamCase& c : stream_cases()) {
        SCOPED_TRACE(c.name);
        const auto events = parse_packets(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                          c.bytes.size(), c.limit);
        // Ends the test on a mismatch, because the loop below indexes both lists by one count.
        ASSERT_EQ(events.size(), c.events.size());
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].kind, c.events[i].kind) << "event " << i;
            EXPECT_EQ(events[i].payload, c.events[i].payload) << "event " << i;
        }
    }
}

TEST(GdbPacketStream, SameEventsWhateverTheReadsCutTheBytes) {
    for (const StreamCase& c : stream_cases()) {
        SCOPED_TRACE(c.name);
        // Each case needs its own reader, since the last one ends inside a packet and that state
        // would leak into a following stream.
        PacketReader reader(c.limit);
        std::vector<PacketEvent> events;
        for (char byte : c.bytes)
            reader.feed(reinterpret_cast<const uint8_t*>(&byte), 1, events);
        ASSERT_EQ(events.size(), c.events.size());
        for (size_t i = 0; i < events.size(); ++i)
            EXPECT_EQ(events[i].payload, c.events[i].payload);
    }
}

TEST(GdbPacketStream, TellsWhenAPacketIsUnfinished) {
    PacketReader reader(64);
    std::vector<PacketEvent> events;
    const std::string head = "$m0,";
    reader.feed(reinterpret_cast<const uint8_t*>(head.data()), head.size(), events);
    EXPECT_TRUE(reader.inside_packet());
    const std::string tail = "4#fd";
    reader.feed(reinterpret_cast<const uint8_t*>(tail.data()), tail.size(), events);
    EXPECT_FALSE(reader.inside_packet());
    // Both feeds append to the same list, so one event in total shows that the reader kept "m0,"
    // and joined "4" to it.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, "m0,4");
}

TEST(GdbPacketFrames, ChecksumEscapesAndRoundTrip) {
    EXPECT_EQ(frame_packet("OK"), "$OK#9a");
    EXPECT_EQ(frame_packet(""), "$#00");
    // '*' is escaped too (0x2A to 0x0A), as it marks run-length encoding in GDB replies. The
    // literal is split after \x04 and \x03 because a hex escape would otherwise swallow the
    // following 'b' or 'c' as another digit.
    EXPECT_EQ(escape_binary("a$b#c}d*e"), "a}\x04" "b}\x03" "c}]d}\x0a" "e");
    // What the server frames, the reader takes back whole.
    const std::string data = "l<xml a=\"*\">}#$</xml>";
    const std::string bytes = frame_packet(escape_binary(data));
    const auto events = parse_packets(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 256);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, data);
}

TEST(GdbPacketFields, HexAndNumbers) {
    const uint8_t bytes[] = {0x00, 0x7F, 0xA5, 0xFF};
    EXPECT_EQ(to_hex(bytes, 4), "007fa5ff");
    EXPECT_EQ(from_hex("007FA5ff"), std::vector<uint8_t>(bytes, bytes + 4));
    // An odd digit count is refused, not padded. Likewise parse_hex32 below refuses nine digits,
    // which do not fit 32 bits, and trailing text such as the 'g' in "12g".
    EXPECT_FALSE(from_hex("abc"));
    EXPECT_FALSE(from_hex("zz"));
    EXPECT_EQ(parse_hex32("20000000"), 0x20000000u);
    EXPECT_FALSE(parse_hex32(""));
    EXPECT_FALSE(parse_hex32("123456789"));
    EXPECT_FALSE(parse_hex32("12g"));
    EXPECT_EQ(hex_le32(0x12345678), "78563412");
    EXPECT_EQ(parse_hex_le32("78563412"), 0x12345678u);
    EXPECT_FALSE(parse_hex_le32("785634"));
}

TEST(GdbPacketFields, AddressAndLength) {
    struct Case {
        const char* text;
        char separator;
        bool ok;
        uint32_t address, length;
        const char* rest;
    };
    // Both numbers are hex, so "40" is 0x40. The rest is what follows the separator, and is empty
    // if the text ends after the length. "100000000" fails because it needs 33 bits.
    const Case cases[] = {
        {"20000000,40", ':', true, 0x20000000, 0x40, ""},
        {"0,4:0102", ':', true, 0, 4, "0102"},
        {"8000,2;X1,0f", ';', true, 0x8000, 2, "X1,0f"},
        {"20000000", ':', false, 0, 0, ""},
        {",4", ':', false, 0, 0, ""},
        {"1,", ':', false, 0, 0, ""},
        {"100000000,4", ':', false, 0, 0, ""},
        {"1,x", ':', false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto al = parse_address_length(c.text, c.separator);
        ASSERT_EQ(al.has_value(), c.ok);
        // A refused text has no value to dereference, so the other columns of its row are just
        // fillers.
        if (!c.ok) continue;
        EXPECT_EQ(al->address, c.address);
        EXPECT_EQ(al->length, c.length);
        EXPECT_EQ(al->rest, c.rest);
    }
}

} // namespace
