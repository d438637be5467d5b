#pragma once
// Fixtures for the algorithm loader and runner over the scripted adapter:
// hand-built algorithm files, a device with one RAM block, and a model of the
// target that replays the bytes the driver sent (memory writes, core register
// writes through DCRDR/DCRSR, run and halt requests, reads).
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "probedrv/config/device_desc.h"
#include "probedrv/engine/context.h"
#include "probedrv/flash/flash_device.h"
#include "probedrv/flash/flash_loader.h"
#include "tests/engine/link_fixture.h"
#include "tests/common/elf_builder.h"

using namespace probedrv;

namespace algo_fixture {

using elf_fixture::put32;

constexpr uint32_t DHCSR = 0xE000EDF0;
constexpr uint32_t DCRSR = 0xE000EDF4;
constexpr uint32_t DCRDR = 0xE000EDF8;
constexpr uint32_t DHCSR_RUN = 0xA05F0001;
constexpr uint32_t DHCSR_HALT = 0xA05F0003;
constexpr uint32_t S_HALT = 0x20000;

struct run_record {
    uint32_t regs[16];
};

// The target as the driver's bytes leave it.
struct target_model {
    std::map<uint32_t, uint8_t> memory;
    std::map<uint32_t, uint32_t> regs; // core registers written, by selector
    std::vector<uint32_t> register_order;
    std::vector<run_record> runs;
    std::vector<uint32_t> reads; // addresses of 32-bit reads
    uint32_t halt_requests = 0;
    size_t block_writes = 0;
    std::vector<uint32_t> block_lengths;
    bool garbled = false;

    uint32_t byte_at(uint32_t a) const {
        auto it = memory.find(a);
        return it == memory.end() ? 0x100 : it->second;
    }
    std::vector<uint8_t> bytes(uint32_t a, size_t n) const {
        std::vector<uint8_t> out(n);
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(byte_at(static_cast<uint32_t>(a + i)));
        return out;
    }
    bool written(uint32_t a) const { return memory.count(a) != 0; }
};

inline uint32_t le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Replays the command stream of every write of the adapter.
inline target_model replay(const std::vector<std::vector<uint8_t>>& writes) {
    target_model t;
    std::vector<uint8_t> s;
    for (const auto& w : writes)
        s.insert(s.end(), w.begin(), w.end());
    uint32_t dcrdr = 0;
    uint32_t regs[16] = {};
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t op = s[i];
        if (op == 0x8C && i + 10 <= s.size()) { // write_u32
            const uint32_t addr = le32(&s[i + 2]), value = le32(&s[i + 6]);
            if (addr == DCRDR) dcrdr = value;
            if (addr == DCRSR && (value & 0x10000)) {
                const uint32_t sel = value & 0xFFFF;
                t.regs[sel] = dcrdr;
                t.register_order.push_back(sel);
                if (sel < 16) regs[sel] = dcrdr;
            }
            if (addr == DHCSR && value == DHCSR_RUN) {
                run_record r;
                std::memcpy(r.regs, regs, sizeof regs);
                t.runs.push_back(r);
            }
            if (addr == DHCSR && value == DHCSR_HALT) ++t.halt_requests;
            i += 10;
        } else if (op == 0x90 && i + 8 <= s.size()) { // write_block
            const uint32_t len = s[i + 2] | (s[i + 3] << 8), addr = le32(&s[i + 4]);
            if (i + 8 + len > s.size()) break;
            for (uint32_t k = 0; k < len; ++k)
                t.memory[addr + k] = s[i + 8 + k];
            ++t.block_writes;
            t.block_lengths.push_back(len);
            i += 8 + len;
        } else if (op == 0x8B && i + 6 <= s.size()) { // read_u32
            t.reads.push_back(le32(&s[i + 2]));
            i += 6;
        } else {
            t.garbled = true;
            break;
        }
    }
    return t;
}

inline std::vector<uint8_t> word_bytes(std::initializer_list<uint32_t> words) {
    return elf_fixture::le32_bytes(words);
}

// A flash device description: one run of `sector` bytes from offset 0 unless
// runs are given.
struct description {
    uint32_t address = 0x00000000;
    uint32_t size = 0x4000;
    uint32_t page = 0x400;
    std::vector<flash_sector> runs = {{0x1000, 0}};
};

inline std::vector<uint8_t> description_bytes(const description& d) {
    flash_device dev;
    std::memset(&dev, 0xFF, sizeof dev);
    dev.version = 0x0101;
    std::memset(dev.device_text, 0, sizeof dev.device_text);
    std::strcpy(dev.device_text, "Fixture Flash");
    dev.device_type = FLASH_TYPE_ONCHIP;
    dev.device_address = d.address;
    dev.device_size = d.size;
    dev.page_size = d.page;
    dev.reserved = 0;
    for (size_t i = 0; i < d.runs.size(); ++i)
        dev.sectors[i] = d.runs[i];
    std::vector<uint8_t> out(sizeof dev);
    std::memcpy(out.data(), &dev, sizeof dev);
    return out;
}

// Symbol values of the fixture algorithm (Thumb bit set).
constexpr uint32_t SYM_INIT = 0x01, SYM_UNINIT = 0x11, SYM_ERASE_CHIP = 0x21,
                   SYM_ERASE_SECTOR = 0x31, SYM_PROGRAM_PAGE = 0x41, SYM_VERIFY = 0x51;

struct algorithm {
    size_t code_size = 0x1E4;
    int data_size = 4;    // -1: no "PrgData"
    int data_1_size = -1; // -1: no "PrgData_1"
    // >= 0: a second "PrgData", zero-initialised (NOBITS), right after the
    // first, as vendors' linkers emit it.
    int bss_size = -1;
    bool erase_chip = true;
    bool with_code = true;
    bool with_description = true;
    description dev;
};

inline std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

inline std::vector<uint8_t> algorithm_file(const algorithm& a) {
    elf_fixture::layout l;
    if (a.with_code) l.sections.push_back({"PrgCode", pattern(a.code_size, 0x11), 0});
    if (a.data_size >= 0)
        l.sections.push_back({"PrgData", pattern(static_cast<size_t>(a.data_size), 0x55),
                              static_cast<uint32_t>(a.code_size)});
    if (a.bss_size >= 0)
        l.sections.push_back({"PrgData", {},
                              static_cast<uint32_t>(a.code_size + std::max(a.data_size, 0)), 8,
                              static_cast<uint32_t>(a.bss_size)});
    if (a.data_1_size >= 0)
        l.sections.push_back(
            {"PrgData_1", pattern(static_cast<size_t>(a.data_1_size), 0x99), 0x8000});
    if (a.with_description) l.sections.push_back({"DevDscr", description_bytes(a.dev), 0});
    l.symbols = {{"Init", SYM_INIT},
                 {"UnInit", SYM_UNINIT},
                 {"EraseSector", SYM_ERASE_SECTOR},
                 {"ProgramPage", SYM_PROGRAM_PAGE},
                 {"Verify", SYM_VERIFY}};
    if (a.erase_chip) l.symbols.push_back({"EraseChip", SYM_ERASE_CHIP});
    return elf_fixture::build(l).bytes;
}

// The RAM block of the test device, where the algorithm goes.
constexpr uint32_t R = 0x20000000;
constexpr uint32_t RAM_SIZE = 0x2000;

// A device whose first RAM block takes the algorithm.
struct test_device {
    memory_block ram[1];
    debug_desc debug{};
    device_desc desc{};
    explicit test_device(uint32_t ram_start = R, uint32_t ram_size = RAM_SIZE) {
        ram[0] = {"IRAM1", ram_start, ram_size, MEM_READ | MEM_WRITE | MEM_EXEC};
        debug.arch_name = "Cortex-M3";
        debug.reset_clock_hz = 12000000;
        desc.name = "TestDevice";
        desc.debug = &debug;
        desc.ram_block_count = 1;
        desc.ram_blocks = ram;
    }
};

inline target_settings probe_settings() {
    target_settings s{};
    std::strcpy(s.adapter_name, PROBE_ADAPTER);
    s.debug_port = PORT_SWD;
    return s;
}

// The test device and the probe's settings, the link open.
class AlgoTest : public LinkTest {
  protected:
    test_device device;
    target_settings settings = probe_settings();

    void SetUp() override {
        LinkTest::SetUp();
        open_link();
    }
};

} // namespace algo_fixture
