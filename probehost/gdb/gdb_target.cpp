/*
 * Answers a GDB server's questions about a debugged core by turning them into driver register
 * calls, memory transfers and breakpoint records. One register table drives the target description
 * and the register packets, so what GDB is told and what it is sent keep the same order. Memory
 * reads go through a small read-ahead buffer that writes and flash loads discard and that is not
 * reused while the core runs. Breakpoints and watchpoints are kept as GDB asked for them, and
 * equal requests share a host record that goes with its last user. Flash erases and writes are
 * only collected, together with the RAM written since the core last ran, until the closing call
 * merges and programs them in one go.
 */
#include "probehost/gdb/gdb_target.h"

#include <algorithm>
#include <map>
#include <cstdio>
#include <utility>

#include "platform/console.h"
#include "probedrv/flash/flash_loader.h"
#include "probehost/gdb/packets.h"
#include "probehost/target/core_debug.h"

using namespace probedrv;

namespace probehost::gdb {

namespace {

constexpr uint32_t REG_ALL_READ = 1;
constexpr uint32_t REG_WRITE = 2;
constexpr size_t REG_BLOCK_WORDS = AGDI_REG_WORDS;

// One row per register of the description, in the order of "g".
struct RegisterRow {
    const char* name;
    uint32_t number;   // GDB's
    uint32_t word;     // in the driver's register block
    unsigned shift;    // within the word (the special registers share one)
    uint32_t mask;
    uint32_t view_id;  // the driver's register view item
    const char* type;  // for the description; null: plain
};

constexpr uint32_t ALL = 0xFFFFFFFF;
// Row order is part of the protocol: "g" and "G" carry eight hex digits per row, so the 23 rows
// make 184 digits and pc, at index 15, begins at digit 120. Rows cannot be found by using GDB's
// number as an index, since xpsr is at index 16 but has number 25. A row added or moved before msp
// also shifts SYSTEM_FIRST.
constexpr RegisterRow REGISTERS[] = {
    {"r0", 0, 0, 0, ALL, 0x00, nullptr},        {"r1", 1, 1, 0, ALL, 0x01, nullptr},
    {"r2", 2, 2, 0, ALL, 0x02, nullptr},        {"r3", 3, 3, 0, ALL, 0x03, nullptr},
    {"r4", 4, 4, 0, ALL, 0x04, nullptr},        {"r5", 5, 5, 0, ALL, 0x05, nullptr},
    {"r6", 6, 6, 0, ALL, 0x06, nullptr},        {"r7", 7, 7, 0, ALL, 0x07, nullptr},
    {"r8", 8, 8, 0, ALL, 0x08, nullptr},        {"r9", 9, 9, 0, ALL, 0x09, nullptr},
    {"r10", 10, 10, 0, ALL, 0x0A, nullptr},     {"r11", 11, 11, 0, ALL, 0x0B, nullptr},
    {"r12", 12, 12, 0, ALL, 0x0C, nullptr},     {"sp", 13, 13, 0, ALL, 0x0D, "data_ptr"},
    {"lr", 14, 14, 0, ALL, 0x0E, nullptr},      {"pc", 15, 15, 0, ALL, 0x0F, "code_ptr"},
    {"xpsr", REG_XPSR, 16, 0, ALL, 0x0800, nullptr},
    {"msp", REG_MSP, 17, 0, ALL, 0x10, "data_ptr"},
    {"psp", 27, 18, 0, ALL, 0x11, "data_ptr"},
    // The driver keeps CONTROL, FAULTMASK, BASEPRI and PRIMASK in one word.
    {"primask", 28, 19, 0, 0xFF, 0x21, nullptr},
    {"basepri", 29, 19, 8, 0xFF, 0x20, nullptr},
    {"faultmask", 30, 19, 16, 0xFF, 0x22, nullptr},
    {"control", REG_CONTROL, 19, 24, 0xFF, 0x23, nullptr},
};
// Index of the msp row, where the description closes the m-profile feature and opens the m-system
// one.
constexpr size_t SYSTEM_FIRST = 17;
// d0 to d15 take the numbers 32 to 47, and REG_FPSCR follows at 48. The range checks in
// read_register and write_register rely on the two being adjacent.
constexpr uint32_t FPU_D_COUNT = 16;

const RegisterRow* row_of(uint32_t number) {
    for (const RegisterRow& r : REGISTERS)
        if (r.number == number) return &r;
    return nullptr;
}

// With word 19 holding 0x03000001, control (shift 24) gives 3 and primask (shift 0) gives 1.
// Full-word registers pass through unchanged with shift 0 and a mask of all ones.
uint32_t value_of(const RegisterRow& r, const uint32_t* block) {
    return (block[r.word] >> r.shift) & r.mask;
}

// Naturally aligned power-of-two blocks that together are exactly
// [address, address + length): what DWT comparators can watch without
// stopping on a neighbour's access.
std::vector<std::pair<uint32_t, uint32_t>> exact_blocks(uint32_t address, uint32_t length) {
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    // Counted in 64 bits so that a range ending exactly at 0x100000000 does not wrap to an end of
    // 0.
    uint64_t at = address;
    const uint64_t end = uint64_t{address} + length;
    while (at < end) {
        uint64_t size = 1;
        // The block doubles while its start stays aligned to the doubled size and the result still
        // fits. For address 0x20000002 and length 6 this gives 2 bytes at 0x20000002, then 4 bytes
        // at 0x20000004. The blocks of one request never overlap, which insert_point relies on
        // when it counts new comparators.
        while ((at & (size * 2 - 1)) == 0 && at + size * 2 <= end && size * 2 <= 0x80000000ull)
            size *= 2;
        blocks.emplace_back(static_cast<uint32_t>(at), static_cast<uint32_t>(size));
        at += size;
    }
    return blocks;
}

// DWT comparator n's registers; MATCHED (bit 24 of FUNCTION) clears when read.
constexpr uint32_t DWT_COMP0 = 0xE0001020;
constexpr uint32_t DWT_FUNCTION0 = 0xE0001028;
constexpr uint32_t DWT_STRIDE = 16;
constexpr uint32_t DWT_COMPARATORS = 4;
constexpr uint32_t DWT_MATCHED = 1u << 24;

// The final branch stands for type 4: watchpoints are stored only by insert_point, which refuses
// higher types.
const char* watch_word(uint32_t type) {
    return type == 2 ? "watch" : type == 3 ? "rwatch" : "awatch";
}

uint16_t watch_access(uint32_t type) {
    return type == 2 ? BP_ACCESS_WRITE : type == 3 ? BP_ACCESS_READ : BP_ACCESS_READ_WRITE;
}

// DWT_FUNCTION: halt after a data read (5), write (6), either (7).
uint32_t dwt_function(uint16_t access) {
    return access == BP_ACCESS_READ ? 5 : access == BP_ACCESS_WRITE ? 6 : 7;
}

} // namespace

std::string GdbTarget::target_xml() {
    std::string xml =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target>\n"
        "<architecture>arm</architecture>\n<feature name=\"org.gnu.gdb.arm.m-profile\">\n";
    for (size_t i = 0; i < std::size(REGISTERS); ++i) {
        const RegisterRow& r = REGISTERS[i];
        if (i == SYSTEM_FIRST) xml += "</feature>\n<feature name=\"org.gnu.gdb.arm.m-system\">\n";
        xml += plat::format_text("<reg name=\"%s\" bitsize=\"32\" regnum=\"%u\"%s%s%s/>\n", r.name,
                                 r.number, r.type ? " type=\"" : "", r.type ? r.type : "",
                                 r.type ? "\"" : "");
    }
    xml += "</feature>\n";
    if (host_.core_debug().has_fpu()) {
        // GDB makes s0-s31 of d0-d15 itself.
        xml += "<feature name=\"org.gnu.gdb.arm.vfp\">\n";
        for (uint32_t d = 0; d < FPU_D_COUNT; ++d)
            xml += plat::format_text("<reg name=\"d%u\" bitsize=\"64\" regnum=\"%u\" "
                                     "type=\"ieee_double\" group=\"float\"/>\n",
                                     d, REG_D0 + d);
        xml += plat::format_text("<reg name=\"fpscr\" bitsize=\"32\" regnum=\"%u\" type=\"int\" "
                                 "group=\"float\"/>\n</feature>\n",
                                 REG_FPSCR);
    }
    return xml + "</target>\n";
}

std::string GdbTarget::memory_map_xml() const {
    const TargetMap& map = host_.map();
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE memory-map PUBLIC \"+//IDN "
                      "gnu.org//DTD GDB Memory Map V1.0//EN\" "
                      "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n<memory-map>\n";
    std::vector<Range> taken;
    // Flash as the algorithms program it: one element per run of equal sectors.
    for (const FlashAlgorithm& a : map.algorithms) {
        const flash_device& d = a.device;
        for (uint32_t i = 0, count = sector_count(d); i < count;) {
            // Sectors of one size collapse into one element. With four sectors of 0x4000 followed
            // by one of 0x10000, the first pass gives length 0x10000 with blocksize 0x4000, and
            // the second starts at i = 4.
            const uint32_t size = sector_size(d, i);
            uint32_t n = 1;
            while (i + n < count && sector_size(d, i + n) == size)
                ++n;
            xml += plat::format_text("<memory type=\"flash\" start=\"0x%x\" length=\"0x%x\">"
                                     "<property name=\"blocksize\">0x%x</property></memory>\n",
                                     sector_start(d, i), size * n, size);
            i += n;
        }
        taken.push_back({a.start(), a.end()});
    }
    // GDB refuses overlapping regions: the rest of the map where no flash is.
    for (const MemoryRegion& m : map.regions) {
        if (!m.readable || m.size == 0) continue;
        // Walks the region from its start, either jumping over a taken range or emitting the gap
        // up to the next one. A region 0x08000000 to 0x08100000 whose first 0x80000 bytes belong
        // to an algorithm yields a single "rom" element from 0x08080000.
        uint64_t at = m.start;
        while (at < m.end()) {
            uint64_t stop = m.end();
            bool inside = false;
            for (const Range& t : taken) {
                if (at >= t.start && at < t.end) {
                    at = t.end;
                    inside = true;
                    break;
                }
                if (t.start > at && t.start < stop) stop = t.start;
            }
            // The jump may have landed inside another taken range or at the region's end, so the
            // loop tests the new position again before emitting.
            if (inside) continue;
            const bool rom = m.kind == MemoryRegion::Kind::flash || !m.writable;
            xml += plat::format_text("<memory type=\"%s\" start=\"0x%llx\" length=\"0x%llx\"/>\n",
                                     rom ? "rom" : "ram", static_cast<unsigned long long>(at),
                                     static_cast<unsigned long long>(stop - at));
            // Emitted pieces count as taken too, so when two map regions overlap, the earlier one
            // decides the type of the shared part.
            taken.push_back({at, stop});
            at = stop;
        }
    }
    return xml + "</memory-map>\n";
}

std::string GdbTarget::read_registers() {
    uint32_t block[REG_BLOCK_WORDS] = {};
    session_.api().all_reg(REG_ALL_READ, block);
    std::string out;
    for (const RegisterRow& r : REGISTERS)
        out += hex_le32(value_of(r, block));
    return out;
}

bool GdbTarget::write_registers(std::string_view hex) {
    // GDB sends what "g" gave, or the whole description with the FPU's.
    if (hex.size() < std::size(REGISTERS) * 8) return false;
    uint32_t block[REG_BLOCK_WORDS] = {};
    // The block is read once, before the first write, and all comparisons use it. The sp register
    // is the banked view of msp or psp, so when GDB changes only sp, the old msp value it sends
    // along still equals this block and is skipped instead of undoing the new sp.
    session_.api().all_reg(REG_ALL_READ, block);
    for (size_t i = 0; i < std::size(REGISTERS); ++i) {
        const auto v = parse_hex_le32(hex.substr(8 * i, 8));
        if (!v) return false;
        // Unchanged registers cost no driver call.
        if (*v != value_of(REGISTERS[i], block) &&
            !write_register(REGISTERS[i].number, hex.substr(8 * i, 8)))
            return false;
    }
    return true;
}

std::optional<std::string> GdbTarget::read_register(uint32_t number) {
    if (number >= REG_D0 && number <= REG_FPSCR) {
        CoreDebug& debug = host_.core_debug();
        if (!debug.has_fpu()) return std::nullopt;
        if (number == REG_FPSCR) {
            uint32_t v = 0;
            if (!debug.read_register(scs::SEL_FPSCR, v)) return std::nullopt;
            return hex_le32(v);
        }
        // Each double is a pair of single registers with the low word first: d3 has number 35, so
        // s is 6 and the value is s6 followed by s7. Both halves are little-endian, so joining
        // their hex gives the little-endian 64-bit value.
        const uint32_t s = 2 * (number - REG_D0);
        uint32_t low = 0, high = 0;
        if (!debug.read_register(scs::SEL_S0 + s, low) ||
            !debug.read_register(scs::SEL_S0 + s + 1, high))
            return std::nullopt;
        return hex_le32(low) + hex_le32(high);
    }
    const RegisterRow* r = row_of(number);
    if (!r) return std::nullopt;
    uint32_t block[REG_BLOCK_WORDS] = {};
    session_.api().all_reg(REG_ALL_READ, block);
    return hex_le32(value_of(*r, block));
}

uint32_t GdbTarget::pc() {
    uint32_t block[REG_BLOCK_WORDS] = {};
    session_.api().all_reg(REG_ALL_READ, block);
    return block[15];
}

// The digit count must match the register: 16 for a double and 8 for the others. Both halves of a
// double are parsed before either is written, so bad hex changes nothing, but a failed second
// transfer leaves the first half written.
bool GdbTarget::write_register(uint32_t number, std::string_view hex) {
    if (number >= REG_D0 && number <= REG_FPSCR) {
        CoreDebug& debug = host_.core_debug();
        if (!debug.has_fpu()) return false;
        if (number == REG_FPSCR) {
            const auto v = hex.size() == 8 ? parse_hex_le32(hex) : std::nullopt;
            return v && debug.write_register(scs::SEL_FPSCR, *v);
        }
        const auto low = hex.size() == 16 ? parse_hex_le32(hex.substr(0, 8)) : std::nullopt;
        const auto high = hex.size() == 16 ? parse_hex_le32(hex.substr(8)) : std::nullopt;
        const uint32_t s = 2 * (number - REG_D0);
        return low && high && debug.write_register(scs::SEL_S0 + s, *low) &&
               debug.write_register(scs::SEL_S0 + s + 1, *high);
    }
    const RegisterRow* r = row_of(number);
    const auto value = hex.size() == 8 ? parse_hex_le32(hex) : std::nullopt;
    if (!r || !value) return false;
    // Bits above a special register's byte are dropped, so writing 0x1FF to primask passes 0xFF to
    // the driver.
    uint32_t v = *value & r->mask;
    // A driver call that returns 0 still counts as failed if the session was asked to exit. The
    // memory transfers apply the same rule.
    return session_.api().reg_acc(REG_WRITE, r->view_id, &v) == 0 && !session_.exit_requested();
}

std::string GdbTarget::monitor_registers(const std::vector<std::string>& args, bool& ok) {
    ok = true;
    uint32_t block[REG_BLOCK_WORDS] = {};
    session_.api().all_reg(REG_ALL_READ, block);
    // Captures the block by reference, so after a write the second all_reg call is enough for it
    // to print the new value.
    const auto line = [&](const RegisterRow& r) {
        return plat::format_text("%-10s 0x%08x\n", r.name, value_of(r, block));
    };
    if (args.empty()) {
        std::string text;
        for (const RegisterRow& r : REGISTERS)
            text += line(r);
        if (host_.core_debug().has_fpu()) {
            uint32_t v = 0;
            if (host_.core_debug().read_register(scs::SEL_FPSCR, v))
                text += plat::format_text("%-10s 0x%08x\n", "fpscr", v);
        }
        return text;
    }
    const RegisterRow* row = nullptr;
    for (const RegisterRow& r : REGISTERS)
        if (args[0] == r.name) row = &r;
    if (!row) {
        ok = false;
        return "reg: no register \"" + args[0] + "\" (r0-r12, sp, lr, pc, xpsr, msp, psp, "
               "primask, basepri, faultmask, control)\n";
    }
    if (args.size() == 1) return line(*row);
    uint32_t value = 0;
    if (!parse_number(args[1], value)) {
        ok = false;
        return "reg: bad value \"" + args[1] + "\"\n";
    }
    // Goes through the same path as "P", which expects target byte order: 0x20001000 is passed as
    // "00100020".
    ok = write_register(row->number, hex_le32(value));
    if (!ok) return "reg: writing " + args[0] + " failed\n";
    // Reads back instead of echoing the request, so the text shows what the driver now reports for
    // the register.
    session_.api().all_reg(REG_ALL_READ, block);
    return line(*row);
}

template <typename Accept>
bool GdbTarget::covered(uint32_t address, uint32_t length, Accept accept) const {
    Range refused;
    // The end is computed in 64 bits: 0xFFFFFFF0 plus 0x20 gives 0x100000010 and not a small
    // wrapped address that could seem to be inside a region.
    return !host_.map().first_refused({address, uint64_t{address} + length}, accept, refused);
}

void GdbTarget::forget_memory() {
    fetched_.bytes.clear();
    // No 32-bit address equals this value, so the next read cannot count as in order and
    // read-ahead starts over from the minimum.
    next_read_ = ~0ull;
    ahead_ = 0;
}

bool GdbTarget::fetch(uint32_t address, uint32_t length) {
    const MemoryRegion* region = host_.map().region_at(address);
    // Compared before next_read_ moves on. Swapping the two lines would lose where the previous
    // read ended.
    const bool in_order = address == next_read_;
    next_read_ = uint64_t{address} + length;
    uint64_t size = length;
    // Peripheral registers change under the debugger and some change when
    // read: only flash and RAM are read ahead.
    if (in_order && region &&
        (region->kind == MemoryRegion::Kind::flash || region->kind == MemoryRegion::Kind::ram)) {
        // From 0 the clamp gives 64, and later fetches in order use 128, 256 and so on up to the
        // maximum.
        ahead_ = std::clamp<uint32_t>(ahead_ * 2, READ_AHEAD_MIN, READ_AHEAD_MAX);
        // Up to a multiple of the window: a dump of an aligned range ends
        // where a fetch ends.
        const uint64_t end = (uint64_t{address} + length + ahead_ - 1) / ahead_ * ahead_;
        // A 4-byte read at 0x20000004 that follows one at 0x20000000 has a window of 64, so it
        // ends at 0x20000040 and fetches 0x3C bytes. The fetch ahead stops at the region's end,
        // but never drops below the requested length, which may itself run on into the next
        // region.
        size = std::max<uint64_t>(length, std::min(end, region->end()) - address);
    } else {
        ahead_ = 0;
    }
    fetched_.start = address;
    fetched_.bytes.assign(static_cast<size_t>(size), 0);
    session_.clear_error_text();
    if (host_.read_memory(address, fetched_.bytes.data(), static_cast<uint32_t>(size)) &&
        !session_.exit_requested())
        return true;
    // The buffer already has its full size here, so it must be emptied, or read_memory would take
    // its contents for fetched data.
    forget_memory();
    return false;
}

bool GdbTarget::read_memory(uint32_t address, uint32_t length, std::vector<uint8_t>& out) {
    out.clear();
    if (length == 0) return true;
    if (!covered(address, length, [](const MemoryRegion& m) { return m.readable; })) return false;
    // A running core changes memory under what was fetched.
    if (host_.run().running()) forget_memory();
    const uint64_t end = uint64_t{address} + length;
    // The request must lie entirely in the buffer. One that only overlaps it is fetched anew from
    // its own address, not pieced together.
    const bool held = !fetched_.bytes.empty() && address >= fetched_.start &&
                      end <= fetched_.start + uint64_t{fetched_.bytes.size()};
    if (held) {
        // A read served from the buffer also moves the expected position, so the first read past
        // the buffer's end still counts as in order and widens the window.
        next_read_ = end;
    } else if (!fetch(address, length)) {
        return false;
    }
    const auto from = fetched_.bytes.begin() + (address - fetched_.start);
    out.assign(from, from + length);
    return true;
}

bool GdbTarget::write_memory(uint32_t address, const uint8_t* data, uint32_t length) {
    // Done before the checks and the transfer, so even a write that fails partway leaves no old
    // bytes to be served.
    forget_memory();
    if (length == 0) return true;
    if (!covered(address, length, [](const MemoryRegion& m) {
            return m.writable && m.kind != MemoryRegion::Kind::flash;
        }))
        return false;
    session_.clear_error_text();
    if (!host_.write_memory(address, data, length) || session_.exit_requested()) return false;
    // A load writes its RAM sections before its flash (GDB orders them so);
    // the flash algorithm then runs in RAM at vFlashDone, over them. What
    // the client wrote to RAM since the core last ran is written again after.
    for (uint32_t i = 0; i < length; ++i)
        ram_written_[address + i] = data[i];
    return true;
}

void GdbTarget::core_runs() {
    ram_written_.clear();
}

// Breakpoints at one address share one host record, whether type 0 or 1, while watchpoints share
// comparators block by block. Each successful request adds its own Point, even when an equal one
// exists, and so needs its own remove_point call.
bool GdbTarget::insert_point(uint32_t type, uint32_t address, uint32_t kind) {
    if (type > 4 || kind == 0) return false;
    Point p{type, address, kind, {}};
    if (type <= 1) {
        const MemoryRegion* region = host_.map().region_at(address);
        // The FPB compares code addresses only; the driver gives code in RAM
        // a BKPT instead, which is no hardware breakpoint.
        if (type == 1 && (!region || region->kind != MemoryRegion::Kind::flash)) return false;
        agdi_bp* record = nullptr;
        for (const Point& q : points_)
            if (q.type <= 1 && q.address == address) record = q.records.front();
        if (!record) record = host_.place_breakpoint(address);
        if (!record) return false;
        p.records.push_back(record);
        points_.push_back(p);
        return true;
    }
    if (uint64_t{address} + kind > 0x100000000ull) return false;
    const uint16_t access = watch_access(type);
    const auto blocks = exact_blocks(address, kind);
    // Blocks another point watches already share its comparator.
    size_t new_ones = 0;
    const auto shared = [&](uint32_t base, uint32_t size) -> agdi_bp* {
        for (const Comparator& c : comparators_)
            if (c.base == base && c.size == size && c.access == access) return c.record;
        return nullptr;
    };
    for (const auto& [base, size] : blocks)
        if (!shared(base, size)) ++new_ones;
    // Checked before anything is placed. With three comparators in use, a range that splits into
    // two new blocks is refused (3 + 2 > 4), but it fits if one of the blocks is already watched
    // with the same access.
    if (comparators_.size() + new_ones > DWT_COMPARATORS) return false;
    for (const auto& [base, size] : blocks) {
        agdi_bp* record = shared(base, size);
        if (!record) {
            record = host_.place_watchpoint(base, size, access);
            if (!record) {
                // Back out the blocks placed so far.
                for (agdi_bp* r : p.records)
                    if (std::none_of(points_.begin(), points_.end(), [&](const Point& q) {
                            return std::find(q.records.begin(), q.records.end(), r) !=
                                   q.records.end();
                        })) {
                        comparators_.erase(
                            std::remove_if(comparators_.begin(), comparators_.end(),
                                           [&](const Comparator& c) { return c.record == r; }),
                            comparators_.end());
                        host_.remove_breakpoint(r);
                    }
                return false;
            }
            // Appended in the order of placing, because stop_reason and arm_watchpoints_for_step
            // take the position in this list as the hardware comparator's number.
            comparators_.push_back({record, base, size, access});
        }
        p.records.push_back(record);
    }
    points_.push_back(p);
    return true;
}

bool GdbTarget::remove_point(uint32_t type, uint32_t address, uint32_t kind) {
    auto it = std::find_if(points_.begin(), points_.end(), [&](const Point& p) {
        return p.type == type && p.address == address && p.length == kind;
    });
    if (it == points_.end()) return false;
    // Copied because erasing the point destroys its list. The point must go first, or the search
    // for other users below would find the point itself and no record would ever be released.
    const std::vector<agdi_bp*> records = it->records;
    points_.erase(it);
    for (agdi_bp* record : records) {
        // Points that ask for the same comparator share its record.
        if (std::any_of(points_.begin(), points_.end(), [&](const Point& p) {
                return std::find(p.records.begin(), p.records.end(), record) != p.records.end();
            }))
            continue;
        comparators_.erase(std::remove_if(comparators_.begin(), comparators_.end(),
                                          [&](const Comparator& c) { return c.record == record; }),
                           comparators_.end());
        host_.remove_breakpoint(record);
    }
    return true;
}

void GdbTarget::remove_all_points() {
    while (!points_.empty()) {
        // A copy, since remove_point erases from points_ while its arguments are still in use.
        // With equal points it may erase a different one than the last, but one goes on each pass,
        // so the loop ends.
        const Point p = points_.back();
        remove_point(p.type, p.address, p.length);
    }
}

bool GdbTarget::arm_watchpoints_for_step() {
    if (comparators_.empty()) return true;
    // COMP, MASK and FUNCTION of each comparator (and its reserved word):
    // one write for all of them.
    std::vector<uint8_t> regs(DWT_STRIDE * comparators_.size(), 0);
    for (size_t i = 0; i < comparators_.size(); ++i) {
        const Comparator& c = comparators_[i];
        // MASK is the number of low address bits the comparator ignores, the base-2 logarithm of
        // the size: 0 for 1 byte, 2 for 4 bytes. It describes the block exactly because
        // exact_blocks yields only aligned powers of two.
        uint32_t mask = 0;
        while ((uint64_t{1} << mask) < c.size)
            ++mask;
        put_le32(&regs[DWT_STRIDE * i], c.base);
        put_le32(&regs[DWT_STRIDE * i + 4], mask);
        put_le32(&regs[DWT_STRIDE * i + 8], dwt_function(c.access));
    }
    return host_.write_memory(DWT_COMP0, regs.data(), static_cast<uint32_t>(regs.size())) &&
           !session_.exit_requested();
}

std::string GdbTarget::stop_reason(bool step) {
    // 05 is the number of SIGTRAP in GDB's protocol, sent as the plain reason when no point
    // matches.
    std::string reason = "05";
    if (!comparators_.empty()) {
        // The driver arms its watchpoints into comparators 0, 1, ... in the
        // order they were set.
        const uint32_t n = static_cast<uint32_t>(comparators_.size());
        // Starts at the first FUNCTION register and ends with the last one in use: three
        // comparators need 2 * 16 + 4 = 36 bytes. The read clears the match bits, so a second call
        // for the same stop would no longer find the watchpoint.
        std::vector<uint8_t> regs((n - 1) * DWT_STRIDE + 4);
        if (host_.read_memory(DWT_FUNCTION0, regs.data(), static_cast<uint32_t>(regs.size()))) {
            for (uint32_t i = 0; i < n; ++i) {
                if (!(get_le32(&regs[i * DWT_STRIDE]) & DWT_MATCHED)) continue;
                for (const Point& p : points_)
                    if (p.type >= 2 && std::find(p.records.begin(), p.records.end(),
                                                 comparators_[i].record) != p.records.end())
                        return reason + plat::format_text("%s:%x;", watch_word(p.type), p.address);
            }
        }
    }
    // After a step, pc may merely have arrived at a breakpoint's address without the breakpoint
    // having been hit.
    if (step) return reason;
    const uint32_t pc = session_.pc();
    for (const Point& p : points_)
        if (p.type <= 1 && p.address == pc) return reason + (p.type == 0 ? "swbreak:;" : "hwbreak:;");
    return reason;
}

bool GdbTarget::map_ram(uint32_t address) const {
    const MemoryRegion* region = host_.map().region_at(address);
    return region && region->kind == MemoryRegion::Kind::ram;
}

bool GdbTarget::flash_erase(uint32_t address, uint32_t length) {
    if (length == 0) return true;
    const Range r{address, uint64_t{address} + length};
    for (const FlashAlgorithm& a : host_.map().algorithms) {
        // The range has to fit within a single algorithm; one that spans two is refused even if
        // they adjoin.
        if (r.start < a.start() || r.end > a.end()) continue;
        flash_erased_.push_back(r);
        return true;
    }
    return false;
}

bool GdbTarget::flash_write(uint32_t address, const uint8_t* data, size_t length) {
    if (length == 0) return true;
    const Range r{address, uint64_t{address} + length};
    const bool in_flash = std::any_of(
        host_.map().algorithms.begin(), host_.map().algorithms.end(),
        [&](const FlashAlgorithm& a) { return r.start >= a.start() && r.end <= a.end(); });
    if (!in_flash) return false;
    // GDB writes in ascending pieces: most join the block before.
    if (!flash_data_.empty()) {
        ImageBlock& last = flash_data_.back();
        // With 0x400 bytes held from 0x08000000, a piece at 0x08000400 extends that block. Only
        // the last block is tried, so a piece that arrives out of order starts a new one and is
        // left to merge_blocks.
        if (uint64_t{last.start} + last.bytes.size() == address) {
            last.bytes.insert(last.bytes.end(), data, data + length);
            return true;
        }
    }
    flash_data_.push_back({address, std::vector<uint8_t>(data, data + length)});
    return true;
}

void GdbTarget::drop_load() {
    flash_data_.clear();
    flash_erased_.clear();
    // Cleared as well, or a later client's load would write this client's RAM contents again.
    ram_written_.clear();
}

bool GdbTarget::flash_done() {
    forget_memory();
    // The three records are taken out and left empty before anything can fail, so a failed load
    // passes nothing on to the next.
    std::vector<ImageBlock> blocks = std::exchange(flash_data_, {});
    const std::vector<Range> erased = std::exchange(flash_erased_, {});
    for (const auto& [address, byte] : std::exchange(ram_written_, {})) {
        // The map runs in address order, so consecutive bytes grow one block. The map_ram test
        // keeps a RAM byte from being appended to a flash block that happens to end where RAM
        // begins.
        if (!blocks.empty() && uint64_t{blocks.back().start} + blocks.back().bytes.size() == address &&
            map_ram(blocks.back().start))
            blocks.back().bytes.push_back(byte);
        else
            blocks.push_back({address, {byte}});
    }
    std::string error;
    if (!merge_blocks(blocks, error)) {
        std::printf("gdbserver: load: %s\n", error.c_str());
        return false;
    }
    // Sectors GDB erased without writing into them ("flash-erase") end up
    // erased: blocks of the erased value stand for them.
    for (const FlashAlgorithm& a : host_.map().algorithms) {
        const flash_device& d = a.device;
        for (uint32_t i = 0, count = sector_count(d); i < count; ++i) {
            const Range sector{sector_start(d, i), uint64_t{sector_start(d, i)} + sector_size(d, i)};
            // Both ranges are half-open, so one that ends exactly where the sector starts does not
            // touch it.
            const auto touches = [&](uint64_t start, uint64_t end) {
                return start < sector.end && end > sector.start;
            };
            if (!std::any_of(erased.begin(), erased.end(),
                             [&](const Range& r) { return touches(r.start, r.end); }))
                continue;
            if (std::any_of(blocks.begin(), blocks.end(), [&](const ImageBlock& b) {
                    return touches(b.start, uint64_t{b.start} + b.bytes.size());
                }))
                continue;
            // The fill covers the whole sector even if the erase range reached only part of it. A
            // sector that a block touches anywhere gets no fill, which keeps the fill from
            // overlapping the loaded data.
            blocks.push_back({static_cast<uint32_t>(sector.start),
                              std::vector<uint8_t>(sector.end - sector.start, d.erased_value)});
        }
    }
    // Merged again because the fill blocks were appended at the end, behind blocks with higher
    // addresses.
    if (!merge_blocks(blocks, error)) {
        std::printf("gdbserver: load: %s\n", error.c_str());
        return false;
    }
    // With nothing written and nothing erased there is nothing to program, which counts as
    // success.
    if (blocks.empty()) return true;
    session_.clear_error_text();
    const bool ok = host_.program("load", blocks, true, false) == EXIT_OK;
    std::fflush(stdout);
    return ok;
}

} // namespace probehost::gdb
