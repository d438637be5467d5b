// The GDB server in this process on the bench: its thread serves a client of
// the test's thread, the core runs on the server's run thread and the
// interrupt byte halts it (the ThreadSanitizer build runs this too).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/fs.h"
#include "probehost/gdb/packets.h"
#include "probehost/gdb/server.h"
#include "probehost/session/sim_layout.h"
#include "probehost/session/target_map.h"

using namespace probehost;

namespace {

constexpr int REPLY_TIME_LIMIT_MS = 30000;

// A raw protocol client over a POSIX socket.
class Client {
  public:
    explicit Client(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~Client() { ::close(fd_); }
    bool connected() const { return connected_; }
    void send(const std::string& bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void packet(const std::string& payload) { send(gdb::frame_packet(payload)); }
    // The payload of the next packet from the server (acks skipped); empty
    // after the time limit.
    std::string reply() {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(REPLY_TIME_LIMIT_MS);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const gdb::PacketEvent& e : events_) {
                if (e.kind != gdb::PacketEvent::Kind::packet) continue;
                const std::string payload = e.payload;
                events_.erase(events_.begin(), events_.begin() + (&e - events_.data()) + 1);
                return payload;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            uint8_t buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            reader_.feed(buffer, static_cast<size_t>(n), events_);
        }
        return {};
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    gdb::PacketReader reader_{1 << 16};
    std::vector<gdb::PacketEvent> events_;
};

class GdbServerBench : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim_.create(plat::program_dir(), "lm3s6965", error)) << error;
        ASSERT_TRUE(session_.load(sim_.dir(), error)) << error;
        ASSERT_TRUE(session_.connect("LM3S6965", "tarvex_setcontext", error)) << error;
        ASSERT_TRUE(read_target_map(session_.driver_path(), "LM3S6965", "tarvex_setcontext", map_,
                                    error))
            << error;
    }

    Progress progress_{stdout, false};
    SimLayout sim_;
    HostSession session_{progress_};
    TargetMap map_;
    Symbols symbols_;
};

// A program in RAM that spins: "b ." at the start of SRAM.
constexpr uint32_t SPIN_ADDRESS = 0x20000000;
const std::string SPIN_CODE = "fee7"; // b . (0xE7FE, little-endian)

TEST_F(GdbServerBench, InterruptHaltsARunningCoreFromTheServerThread) {
    Target target(session_, symbols_, map_, Stopwatch{[] { return uint64_t{0}; }, false});
    gdb::Server server(target, session_, gdb::probe_buffer_size(session_.driver_dir()));
    gdb::ServerOptions options;
    options.port = 0;
    options.once = true;
    ASSERT_TRUE(server.listen(options));
    int status = -1;
    std::thread serving([&] { status = server.serve(); });
    {
        Client client(server.port());
        ASSERT_TRUE(client.connected());
        client.packet("?");
        EXPECT_EQ(client.reply().substr(0, 3), "T05");
        client.packet(plat::format_text("M%x,2:%s", SPIN_ADDRESS, SPIN_CODE.c_str()));
        EXPECT_EQ(client.reply(), "OK");
        client.packet("P0f=" + gdb::hex_le32(SPIN_ADDRESS));
        EXPECT_EQ(client.reply(), "OK");
        // Thumb state, or the core faults at once.
        client.packet("P19=" + gdb::hex_le32(0x01000000));
        EXPECT_EQ(client.reply(), "OK");
        for (int run = 0; run < 3; ++run) {
            client.packet("vCont;c");
            std::this_thread::sleep_for(std::chrono::milliseconds(20 * run));
            client.send("\x03");
            EXPECT_EQ(client.reply(), "T02thread:1;") << "run " << run;
            client.packet("p0f");
            EXPECT_EQ(client.reply(), gdb::hex_le32(SPIN_ADDRESS)) << "run " << run;
        }
        client.packet("k");
    }
    serving.join();
    EXPECT_EQ(status, EXIT_OK);
}

// What a load leaves: data a client sent without finishing its load goes with
// it, and RAM written during a load holds its bytes after the flash
// algorithm ran there at vFlashDone.
TEST_F(GdbServerBench, ALoadProgramsOnlyItsOwnClientsDataAndKeepsItsRam) {
    Target target(session_, symbols_, map_, Stopwatch{[] { return uint64_t{0}; }, false});
    target.set_journal(FlashJournal(sim_.dir(), "gdb"));
    gdb::Server server(target, session_, gdb::probe_buffer_size(session_.driver_dir()));
    gdb::ServerOptions options;
    options.port = 0;
    ASSERT_TRUE(server.listen(options));
    int status = -1;
    std::thread serving([&] { status = server.serve(); });
    const std::string left(0x400, '\x11'), loaded(0x400, '\x22');
    {
        Client first(server.port());
        ASSERT_TRUE(first.connected());
        first.packet("vFlashErase:0,400");
        EXPECT_EQ(first.reply(), "OK");
        first.packet("vFlashWrite:0:" + gdb::escape_binary(left));
        EXPECT_EQ(first.reply(), "OK");
    } // leaves before vFlashDone
    {
        Client second(server.port());
        ASSERT_TRUE(second.connected());
        second.packet("vFlashErase:400,400");
        EXPECT_EQ(second.reply(), "OK");
        // Where the algorithm's code goes at vFlashDone.
        second.packet("M20000040,4:11223344");
        EXPECT_EQ(second.reply(), "OK");
        second.packet("vFlashWrite:400:" + gdb::escape_binary(loaded));
        EXPECT_EQ(second.reply(), "OK");
        second.packet("vFlashDone");
        EXPECT_EQ(second.reply(), "OK");
        second.packet("m0,4");
        EXPECT_EQ(second.reply(), "ffffffff") << "the first client's data was programmed";
        second.packet("m400,4");
        EXPECT_EQ(second.reply(), "22222222");
        second.packet("m20000040,4");
        EXPECT_EQ(second.reply(), "11223344");
        second.packet("k");
    }
    serving.join();
    EXPECT_EQ(status, EXIT_OK);
}

} // namespace
