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

#include <csignal>

#include "platform/console.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/library.h"
#include "sim/probesim_api.h"
#include "probehost/gdb/packets.h"
#include "probehost/gdb/server.h"
#include "probehost/session/sim_layout.h"
#include "probehost/session/target_map.h"
#include "probehost/target/target_crc.h"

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

    // The bench as the driver loaded it: its test API reads what the target
    // holds without the driver.
    uint32_t peek32(uint32_t address) {
        plat::Library bench(
            plat::join_path(sim_.dir(), plat::shared_library_name("usblink")).c_str());
        const auto peek = bench.function<probesim_peek_fn>("probesim_peek");
        uint32_t v = 0;
        EXPECT_TRUE(peek && peek(address, &v, 4));
        return v;
    }
    // A server over this bench on a thread of its own, listening on a free
    // port; finish() waits for its end and gives its exit status.
    struct Serving {
        Serving(GdbServerBench& bench, bool once)
            : target(bench.session_, bench.symbols_, bench.map_,
                     Stopwatch{[] { return uint64_t{0}; }, false}),
              server(target, bench.session_, gdb::probe_buffer_size(bench.session_.driver_dir())) {
            gdb::ServerOptions options;
            options.port = 0;
            options.once = once;
            if (server.listen(options)) thread = std::thread([this] { status = server.serve(); });
        }
        int finish() {
            if (thread.joinable()) thread.join();
            return status;
        }
        Target target;
        gdb::Server server;
        int status = -1;
        std::thread thread;
    };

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

// Loads the spinning program through the client and points the pc at it.
void load_spin(Client& client) {
    client.packet(plat::format_text("M%x,2:%s", SPIN_ADDRESS, SPIN_CODE.c_str()));
    EXPECT_EQ(client.reply(), "OK");
    client.packet("P0f=" + gdb::hex_le32(SPIN_ADDRESS));
    EXPECT_EQ(client.reply(), "OK");
    client.packet("P19=" + gdb::hex_le32(0x01000000));
    EXPECT_EQ(client.reply(), "OK");
}

// GDB's "next" over a loop is a string of single steps: an interrupt that
// comes between two of them (the core halted) is the next resume's stop, as
// is one that comes in the same write as a continue.
TEST_F(GdbServerBench, AnInterruptWhileHaltedStopsTheNextResume) {
    Serving serving(*this, true);
    gdb::Server& server = serving.server;
    {
        Client client(server.port());
        ASSERT_TRUE(client.connected());
        load_spin(client);
        client.packet("vCont;s");
        EXPECT_EQ(client.reply(), "T05thread:1;");
        client.send("\x03");
        client.packet("vCont;s");
        EXPECT_EQ(client.reply(), "T02thread:1;") << "the step reports the interrupt";
        client.packet("vCont;s");
        EXPECT_EQ(client.reply(), "T05thread:1;") << "reported once";
        client.send(gdb::frame_packet("c") + "\x03");
        EXPECT_EQ(client.reply(), "T02thread:1;") << "a continue and the interrupt in one write";
        client.packet("p0f");
        EXPECT_EQ(client.reply(), gdb::hex_le32(SPIN_ADDRESS));
        client.packet("k");
    }
    EXPECT_EQ(serving.finish(), EXIT_OK);
}

// A second client is refused at once with a message while the first one
// keeps its session; "kill" resets the target and the session goes on.
TEST_F(GdbServerBench, ASecondClientIsRefusedAndKillKeepsServing) {
    Serving serving(*this, true);
    gdb::Server& server = serving.server;
    {
        Client first(server.port());
        ASSERT_TRUE(first.connected());
        first.packet("?");
        EXPECT_EQ(first.reply().substr(0, 3), "T05");
        {
            Client second(server.port());
            ASSERT_TRUE(second.connected());
            second.packet("qSupported:swbreak+");
            const std::string refusal = second.reply();
            EXPECT_EQ(refusal.rfind("E.the target is being debugged by 127.0.0.1:", 0), 0u)
                << refusal;
        }
        load_spin(first);
        first.packet("vKill;1");
        EXPECT_EQ(first.reply(), "OK");
        first.packet("?");
        EXPECT_EQ(first.reply(), "W00") << "no program until the next run";
        first.packet("vRun;");
        EXPECT_EQ(first.reply(), "T05thread:1;");
        first.packet("p0f");
        EXPECT_NE(first.reply(), gdb::hex_le32(SPIN_ADDRESS)) << "the reset left the spin";
        first.packet("k");
        first.packet("?");
        EXPECT_EQ(first.reply(), "W00") << "the connection outlives the kill";
    }
    EXPECT_EQ(serving.finish(), EXIT_OK);
}

// qCRC of a long range runs a routine on the core; the RAM and registers it
// used are as before. Short ranges and ranges over the routine's RAM are read
// back instead; all give GDB's CRC of what the target holds.
TEST_F(GdbServerBench, QcrcComputesOnTheCoreAndPutsBackWhatItUsed) {
    Serving serving(*this, true);
    gdb::Server& server = serving.server;
    {
        Client client(server.port());
        ASSERT_TRUE(client.connected());
        std::vector<uint8_t> pattern(0x1000);
        for (size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
        for (size_t at = 0; at < pattern.size(); at += 0x400) {
            client.packet(plat::format_text("M%x,400:", 0x20002000u + static_cast<unsigned>(at)) +
                          gdb::to_hex(&pattern[at], 0x400));
            ASSERT_EQ(client.reply(), "OK");
        }
        load_spin(client);
        client.packet("g");
        const std::string registers = client.reply();
        client.packet("m20000000,440");
        const std::string work_ram = client.reply();
        struct Row {
            uint32_t address, length;
        } rows[] = {{0x20002000, 0x1000}, {0x20002000, 0x10}, {0x20000000, 0x1000}};
        for (const Row& row : rows) {
            SCOPED_TRACE(row.length);
            std::vector<uint8_t> expected(row.length);
            for (uint32_t i = 0; i < row.length; ++i)
                expected[i] = static_cast<uint8_t>(peek32((row.address + i) & ~3u) >>
                                                   (8 * ((row.address + i) & 3)));
            client.packet(plat::format_text("qCRC:%x,%x", row.address, row.length));
            EXPECT_EQ(client.reply(),
                      plat::format_text("C%08x", gdb_crc32(expected.data(), expected.size())));
        }
        client.packet("g");
        EXPECT_EQ(client.reply(), registers);
        client.packet("m20000000,440");
        EXPECT_EQ(client.reply(), work_ram);
        client.packet("qCRC:10000000,100");
        EXPECT_EQ(client.reply(), "E01") << "not memory";
        client.packet("k");
    }
    EXPECT_EQ(serving.finish(), EXIT_OK);
}

// SIGTERM while the core runs with a software breakpoint (a BKPT in RAM), a
// hardware breakpoint and a watchpoint armed: the server ends through its
// normal path, and once the session is over the target holds none of them.
TEST_F(GdbServerBench, SigtermLeavesNoBreakpointInTheTarget) {
    plat::catch_interrupts("test: interrupted again\n");
    Serving serving(*this, true);
    gdb::Server& server = serving.server;
    const uint32_t ram_break = SPIN_ADDRESS + 0x10;
    {
        Client client(server.port());
        ASSERT_TRUE(client.connected());
        load_spin(client);
        client.packet(plat::format_text("M%x,2:00bf", ram_break)); // nop
        EXPECT_EQ(client.reply(), "OK");
        for (const char* point : {"Z0,20000010,2", "Z1,40,2", "Z2,20000100,4"}) {
            client.packet(point);
            EXPECT_EQ(client.reply(), "OK") << point;
        }
        client.packet("vCont;c");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::raise(SIGTERM);
        EXPECT_EQ(serving.finish(), 143);
    }
    plat::clear_interrupt_for_testing();
    EXPECT_TRUE(serving.target.run().running()) << "the core runs on";
    serving.target.run().disconnect_running();
    EXPECT_EQ(peek32(ram_break) & 0xFFFF, 0xBF00u) << "the BKPT is out";
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(peek32(0xE0002008 + 4 * i) & 1, 0u) << "FPB comparator " << i;
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(peek32(0xE0001028 + 16 * i) & 0xF, 0u) << "DWT comparator " << i;
    EXPECT_EQ(peek32(0xE000EDF0) & 1, 0u) << "halting debug released";
}

// What a load leaves: data a client sent without finishing its load goes with
// it, and RAM written during a load holds its bytes after the flash
// algorithm ran there at vFlashDone.
TEST_F(GdbServerBench, ALoadProgramsOnlyItsOwnClientsDataAndKeepsItsRam) {
    plat::catch_interrupts("test: interrupted again\n");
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
    // "k" leaves the server serving: SIGTERM ends it.
    std::raise(SIGTERM);
    serving.join();
    EXPECT_EQ(status, 143);
    plat::clear_interrupt_for_testing();
}

} // namespace
