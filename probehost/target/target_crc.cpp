/*
 * Computes the CRC of a memory range in one of two ways that share one table generator: reading
 * the bytes back, or running a routine on the halted core. For the second, target_crc32 saves RAM
 * and registers, loads code and table, runs, judges the result by where the core stopped, and then
 * restores what it saved, whether or not the run succeeded.
 */
#include "probehost/target/target_crc.h"

#include <array>
#include <chrono>
#include <vector>

#include "platform/console.h"
#include "probehost/target/core_debug.h"

namespace probehost {

namespace {

// r0 address, r1 length, r2 CRC, r3 the table's 256 words; the CRC in r0 at
// the BKPT:
//   1: cbz r1, 2f; ldrb r4, [r0], #1; eor r4, r4, r2, lsr #24
//      ldr r4, [r3, r4, lsl #2]; eor r2, r4, r2, lsl #8; subs r1, #1; b 1b
//   2: mov r0, r2; bkpt #0
constexpr uint8_t ROUTINE[] = {0x49, 0xb1, 0x10, 0xf8, 0x01, 0x4b, 0x84, 0xea, 0x12,
                               0x64, 0x53, 0xf8, 0x24, 0x40, 0x84, 0xea, 0x02, 0x22,
                               0x01, 0x39, 0xf4, 0xe7, 0x10, 0x46, 0x00, 0xbe};
// The BKPT is the last halfword of the 26 bytes, at offset 24. A halt there leaves pc on the
// instruction itself, which tells a finished run from a fault.
constexpr uint32_t ROUTINE_BKPT = 0x18;
// Past the 26 code bytes and word aligned; with 1024 bytes of table the work area is 0x420 bytes.
constexpr uint32_t TABLE_OFFSET = 0x20;
constexpr uint32_t WORK_SIZE = TABLE_OFFSET + 256 * 4;
// Below this, reading back costs less than the routine's set-up.
constexpr uint32_t READ_BACK_LIMIT = 0x800;
// Six instructions a byte at a few MHz, with a wide margin.
constexpr auto RUN_TIME_BASE = std::chrono::milliseconds(2000);
// For 1 MiB this adds 1048576 / 100 = 10485 ms, a limit of 12485 ms in all.
constexpr uint32_t RUN_TIME_BYTES_PER_MS = 100;

constexpr uint32_t REG_READ_ALL = 1;
constexpr uint32_t REG_WRITE = 2;
constexpr uint32_t XPSR_THUMB = 1u << 24;
// The driver's register view items and their words in the register block.
struct SavedReg {
    uint32_t view_id;
    size_t word;
    unsigned shift;
    uint32_t mask;
};
// What the run changes: r0 to r4, pc, xPSR and PRIMASK. A routine using another register needs an
// entry here.
constexpr SavedReg SAVED[] = {
    {0x00, 0, 0, ~0u}, {0x01, 1, 0, ~0u},  {0x02, 2, 0, ~0u},    {0x03, 3, 0, ~0u},
    {0x04, 4, 0, ~0u}, {0x0F, 15, 0, ~0u}, {0x0800, 16, 0, ~0u}, {0x21, 19, 0, 0xFF}, // primask
};

std::array<uint32_t, 256> crc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        // For i = 1, seven shifts bring the bit to the top and the eighth drops it and XORs, so
        // t[1] is 0x04C11DB7.
        for (int b = 0; b < 8; ++b)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[i] = c;
    }
    return t;
}

bool set_register(HostSession& s, uint32_t view_id, uint32_t value) {
    return s.api().reg_acc(REG_WRITE, view_id, &value) == 0 && !s.exit_requested();
}

bool read_back_crc(Target& target, uint32_t address, uint32_t length, uint32_t& crc,
                   std::string& error) {
    std::vector<uint8_t> bytes(length);
    if (!target.read_memory(address, bytes.data(), length) || target.session().exit_requested()) {
        error = plat::format_text("reading 0x%08X..0x%08X failed", address,
                                  static_cast<uint32_t>(address + length - 1));
        return false;
    }
    crc = gdb_crc32(bytes.data(), bytes.size());
    return true;
}

} // namespace

uint32_t gdb_crc32(const uint8_t* data, size_t length, uint32_t crc) {
    static const std::array<uint32_t, 256> table = crc_table();
    for (size_t i = 0; i < length; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

bool target_crc32(Target& target, uint32_t address, uint32_t length, uint32_t& crc,
                  std::string& error) {
    const TargetMap& map = target.map();
    // No bytes leave the start value, as in gdb_crc32. Returning here also keeps `length - 1` in
    // the messages below from wrapping.
    if (length == 0) {
        crc = 0xFFFFFFFF;
        return true;
    }
    Range refused;
    if (map.first_refused(
            {address, uint64_t{address} + length}, [](const MemoryRegion& m) { return m.readable; },
            refused)) {
        error = plat::format_text("0x%08X..0x%08X is not readable memory", address,
                                  static_cast<uint32_t>(address + length - 1));
        return false;
    }
    const MemoryRegion* ram = nullptr;
    for (const MemoryRegion& r : map.regions)
        if (r.kind == MemoryRegion::Kind::ram && r.writable && r.size >= WORK_SIZE) {
            ram = &r;
            break;
        }
    const uint64_t end = uint64_t{address} + length;
    // 0x7FF bytes are read back, 0x800 can run on the core. An overlapping range must be read
    // back, because the routine and table would replace the very bytes to be checked; a range
    // ending exactly at ram->start does not overlap.
    if (length < READ_BACK_LIMIT || !ram ||
        (address < ram->start + uint64_t{WORK_SIZE} && end > ram->start))
        return read_back_crc(target, address, length, crc, error);

    HostSession& s = target.session();
    const uint32_t work = ram->start;
    std::vector<uint8_t> saved(WORK_SIZE);
    uint32_t regs[AGDI_REG_WORDS] = {};
    s.api().all_reg(REG_READ_ALL, regs);
    if (!target.read_memory(work, saved.data(), WORK_SIZE) || s.exit_requested()) {
        error = "saving the RAM for the CRC routine failed";
        return false;
    }
    std::vector<uint8_t> code(WORK_SIZE, 0);
    std::copy(std::begin(ROUTINE), std::end(ROUTINE), code.begin());
    const std::array<uint32_t, 256> table = crc_table();
    // Stored low byte first, as the routine's ldr reads the words.
    for (size_t i = 0; i < table.size(); ++i)
        for (int b = 0; b < 4; ++b)
            code[TABLE_OFFSET + 4 * i + b] = static_cast<uint8_t>(table[i] >> (8 * b));

    // The chain stops at the first failure. Clearing the low nine xPSR bits drops the exception
    // number, so the routine runs in thread mode; a Cortex-M core faults without the Thumb bit;
    // PRIMASK 1 holds off interrupt handlers while their RAM is replaced.
    bool ok = target.write_memory(work, code.data(), WORK_SIZE) && set_register(s, 0x00, address) &&
              set_register(s, 0x01, length) && set_register(s, 0x02, 0xFFFFFFFF) &&
              set_register(s, 0x03, work + TABLE_OFFSET) && set_register(s, 0x0F, work) &&
              set_register(s, 0x0800, (regs[16] & ~0x1FFu) | XPSR_THUMB) &&
              set_register(s, 0x21, 1) && target.core_debug().apply();
    if (!ok) error = "setting up the CRC routine failed";
    if (ok) {
        uint32_t result = 0;
        const auto limit =
            RUN_TIME_BASE + std::chrono::milliseconds(length / RUN_TIME_BYTES_PER_MS);
        target.run().start(AG_GO_RUN);
        if (!target.run().wait(std::chrono::duration_cast<std::chrono::milliseconds>(limit),
                               result)) {
            uint32_t ignored = 0;
            // The core may still be running the routine, so it is stopped before its RAM and
            // registers are put back.
            target.run().stop(std::chrono::seconds(5), ignored);
            error = "the CRC routine did not finish in time";
            ok = false;
        } else if (result != 0 || s.exit_requested()) {
            error = "running the CRC routine failed";
            ok = false;
        }
    }
    if (ok) {
        uint32_t after[AGDI_REG_WORDS] = {};
        s.api().all_reg(REG_READ_ALL, after);
        // With RAM at 0x20000000 the expected pc is 0x20000018. Stopped anywhere else, r0 holds no
        // finished CRC, so `crc` is not written.
        if (after[15] != work + ROUTINE_BKPT) {
            error =
                plat::format_text("the CRC routine stopped at 0x%08X (a fault reading "
                                  "0x%08X..0x%08X?)",
                                  after[15], address, static_cast<uint32_t>(address + length - 1));
            ok = false;
        } else {
            crc = after[0];
        }
    }
    // Put back what the routine used, also after a failure.
    bool restored = target.write_memory(work, saved.data(), WORK_SIZE);
    // set_register stands before the &&, so the remaining registers are still written after one
    // fails.
    for (const SavedReg& r : SAVED)
        restored = set_register(s, r.view_id, (regs[r.word] >> r.shift) & r.mask) && restored;
    // An earlier failure keeps its own message.
    if (ok && !restored) {
        error = "putting back the RAM and registers the CRC routine used failed";
        ok = false;
    }
    return ok;
}

} // namespace probehost
