#pragma once
// The target as the GDB server presents it: registers in GDB's numbering,
// memory within the device's map, breakpoints and watchpoints as GDB's Z
// packets ask for them, the reason of a stop, the target and memory-map
// descriptions and the flash writes of GDB's "load". Everything goes through
// the driver's exports (HostSession) and the commands' shared pieces.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probehost/target/target.h"
#include "probehost/image/image.h"
#include "probehost/session/session.h"

namespace probehost::gdb {

// GDB's register numbers of the m-profile, system and VFP features.
constexpr uint32_t REG_XPSR = 25;
constexpr uint32_t REG_MSP = 26;
constexpr uint32_t REG_CONTROL = 31;
constexpr uint32_t REG_D0 = 32;
constexpr uint32_t REG_FPSCR = 48;

// Reads in order fetch up to this much at once. The driver reads in whole
// exchanges of the probe's buffer; past a few KB the exchanges' overhead is
// gone, and what a read ahead fetches beyond GDB's last read is line time lost.
constexpr uint32_t READ_AHEAD_MAX = 0x2000;
// The first read ahead: a few words cost one exchange like one word does.
constexpr uint32_t READ_AHEAD_MIN = 64;

class GdbTarget {
  public:
    GdbTarget(Target& host, HostSession& session)
        : host_(host), session_(session) {}

    // The qXfer documents. The description has the FPU's d0-d15 and fpscr
    // (org.gnu.gdb.arm.vfp) when the core has an FPU.
    std::string target_xml();
    std::string memory_map_xml() const;

    // "g": the core and system registers, hex in description order. The
    // FPU's are left out: GDB asks for them one by one ("p") when it needs
    // them, each a few exchanges through DCRSR/DCRDR.
    std::string read_registers();
    // "G": writes the registers whose value differs; false for bad hex.
    bool write_registers(std::string_view hex);
    // "p"/"P"; nullopt / false for a number the description lacks or a
    // transfer that failed.
    std::optional<std::string> read_register(uint32_t number);
    bool write_register(uint32_t number, std::string_view hex);
    uint32_t pc();
    // "monitor reg [NAME [VALUE]]": the registers, one, or one set; the text.
    std::string monitor_registers(const std::vector<std::string>& args, bool& ok);

    // Memory. False when a byte lies outside the device's readable
    // (writable) memory or the driver reported a failure. Writes to flash
    // are refused: GDB programs flash with vFlash packets.
    //
    // GDB reads what it shows item by item ("x/16384xw" asks for 16384
    // words): reads that continue the one before fetch ahead, up to a
    // window that doubles each time up to `READ_AHEAD_MAX`, within one flash
    // or RAM region, and
    // serve the next reads from what was fetched until the core runs or
    // anything is written (forget_memory).
    bool read_memory(uint32_t address, uint32_t length, std::vector<uint8_t>& out);
    bool write_memory(uint32_t address, const uint8_t* data, uint32_t length);
    void forget_memory();

    // Z/z types: 0 software breakpoint, 1 hardware breakpoint, 2 write,
    // 3 read, 4 access watchpoint. False when the hardware cannot take it.
    // A watchpoint covers exactly GDB's range: the range is split into
    // naturally aligned power-of-two blocks, one DWT comparator each, so
    // that every hit lies inside it; false when the comparators do not
    // suffice.
    bool insert_point(uint32_t type, uint32_t address, uint32_t kind);
    bool remove_point(uint32_t type, uint32_t address, uint32_t kind);
    // Forgets every point (a new client starts with none).
    void remove_all_points();

    // The driver arms watchpoints only for runs: a single step gets them
    // from here, in the driver's comparator order (its disarm at the halt
    // takes them out again). False when the driver failed.
    bool arm_watchpoints_for_step();
    // The stop reply's reason after the core halted on its own ("05" and,
    // when a point caused it, "swbreak:;", "hwbreak:;" or "watch:ADDR;").
    // After a step only a watchpoint counts.
    std::string stop_reason(bool step);

    // vFlashErase, vFlashWrite, vFlashDone. Erase and write only record;
    // done programs everything through the flash path of "probehost flash",
    // with the RAM the client wrote since the core last ran written again
    // after it (the flash algorithm ran over it).
    bool flash_erase(uint32_t address, uint32_t length);
    bool flash_write(uint32_t address, const uint8_t* data, size_t length);
    bool flash_done();
    // Forgets what a load that did not end has recorded (its client left).
    void drop_load();
    // The core is about to run: what the client wrote to RAM is the
    // program's from now on.
    void core_runs();

  private:
    struct Point {
        uint32_t type;
        uint32_t address; // as GDB asked
        uint32_t length;  // as GDB asked
        // The host list's records, shared by equal requests: one for a
        // breakpoint, one per block of a watchpoint.
        std::vector<agdi_bp*> records;
    };
    // A DWT comparator's block as the driver arms it.
    struct Comparator {
        agdi_bp* record;
        uint32_t base, size;
        uint16_t access;
    };
    // True when [address, address + length) lies within regions `accept`s.
    template <typename Accept> bool covered(uint32_t address, uint32_t length, Accept accept) const;

    // Fetches [address, address + length) and what follows it while the
    // reads go on in order; false when the driver failed.
    bool fetch(uint32_t address, uint32_t length);

    Target& host_;
    HostSession& session_;
    ImageBlock fetched_;       // what the last fetch read
    uint64_t next_read_ = ~0ull; // where a read in order continues
    uint32_t ahead_ = 0;       // how far the next read in order fetches
    std::vector<Point> points_;
    // The watchpoint records in the driver's order.
    std::vector<Comparator> comparators_;
    bool map_ram(uint32_t address) const;

    std::vector<ImageBlock> flash_data_;
    std::vector<Range> flash_erased_;
    // RAM the client wrote since the core last ran, by address: written
    // again after the flash algorithm ran at vFlashDone.
    std::map<uint32_t, uint8_t> ram_written_;
};

} // namespace probehost::gdb
