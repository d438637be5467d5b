// A probe that answers garbage. The scripted adapter stands in for the adapter
// library; the input's first three bytes set the probe's buffer size, the
// most bytes one read delivers, the reset kind (bits 0-1), the number of
// bulk-status replies that follow as pairs of words (bits 2-4) and whether
// the core is reset on leaving (bit 7); the rest is everything the probe
// sends. The engine connects, reads registers and memory, sets a
// breakpoint, steps, runs, halts and disconnects; a read with nothing left to
// deliver fails, as a dead probe's does. Time is a counter that each pause
// advances, so waiting loops run through their limits at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/clock_testing.h"
#include "platform/library.h"
#include "probedrv/base/driver_dir.h"
#include "probedrv/config/device_desc.h"
#include "probedrv/engine/adapter.h"
#include "probedrv/engine/breakpoints.h"
#include "probedrv/engine/context.h"
#include "probedrv/engine/cortex_m.h"
#include "probedrv/engine/mem_access.h"
#include "probedrv/engine/run_control.h"
#include "tests/common/driver_state.h"
#include "tests/common/temp_dir.h"
#include "tests/engine/scripted_adapter.h"

#include <filesystem>

using namespace probedrv;

namespace {

constexpr const char* ADAPTER = "Stellaris-ICDI-QX";
constexpr uint32_t IDCODE = 0x2BA01477;

uint32_t g_now_ms = 0;
uint32_t fake_tick() {
    return g_now_ms;
}
void fake_sleep(uint32_t ms) {
    g_now_ms += ms;
}

struct probe {
    TempDir folder{"fuzz_probe"};
    plat::Library lib;
    scripted_reset_fn reset = nullptr;
    scripted_add_answer_fn add_answer = nullptr;
    scripted_set_read_limit_fn set_read_limit = nullptr;
    scripted_set_info_fn set_info = nullptr;
    scripted_add_status_fn add_status = nullptr;
    std::string host_path;

    probe() {
        const std::string file = folder.file(adapter_library_file(*find_adapter(ADAPTER)));
        std::filesystem::copy_file(SCRIPTED_ADAPTER_PATH, file);
        // The extra reference keeps the script alive across the driver's unbinds.
        lib = plat::Library(file.c_str());
        reset = lib.function<scripted_reset_fn>("scripted_reset");
        add_answer = lib.function<scripted_add_answer_fn>("scripted_add_answer");
        set_read_limit = lib.function<scripted_set_read_limit_fn>("scripted_set_read_limit");
        set_info = lib.function<scripted_set_info_fn>("scripted_set_info");
        add_status = lib.function<scripted_add_status_fn>("scripted_add_status");
        if (!reset || !add_answer || !set_read_limit || !set_info || !add_status) std::abort();
        host_path = folder.file("probedrv.dll");
    }
};

probe* g_probe = nullptr;

uint32_t read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

const uint32_t SWD_IDS[] = {IDCODE};
const swd_desc SWD = {1, SWD_IDS, 1};
const jtag_desc JTAG = {0, nullptr, 0, 0};
const debug_desc DEBUG = {"Cortex-M3", &JTAG, &SWD, RESET_SYSTEM, 1, 1, 1, 12000000};
const memory_block FLASH[] = {{"IROM1", 0x00000000, 0x40000, MEM_EXEC | MEM_READ}};
const memory_block RAM[] = {{"IRAM1", 0x20000000, 0x10000, MEM_EXEC | MEM_READ | MEM_WRITE}};
const memory_block EXTRA[] = {{"Peripherals", 0x40000000, 0x20000000, MEM_READ | MEM_WRITE}};
const device_desc DEVICE = {"LM3S6965", "TI", "LM3S", &DEBUG, 1, FLASH, 1, RAM, 1, EXTRA, 0,
                            nullptr};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static probe p;
    g_probe = &p;
    plat::set_tick_source(fake_tick);
    plat::set_sleep_hook(fake_sleep);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    reset_driver_state();
    g_probe->reset();
    g_probe->set_info(64u * (data[0] + 1u), 0x3000);
    g_probe->set_read_limit(data[1]);
    size_t at = 3;
    for (uint32_t n = (data[2] >> 2) & 7; n > 0 && size - at >= 8; --n, at += 8)
        g_probe->add_status(read32(data + at), read32(data + at + 4));
    g_probe->add_answer(data + at, static_cast<uint32_t>(size - at));
    if (!set_driver_dir(g_probe->host_path.c_str())) std::abort();

    target_settings settings{};
    std::snprintf(settings.adapter_name, sizeof settings.adapter_name, "%s", ADAPTER);
    settings.clock_hz = 500000;
    settings.debug_port = PORT_SWD;
    settings.reset_type = data[2] & 3;
    set_current_device(&DEVICE);

    if (core_init(&DEVICE, &settings) && core_connect()) {
        uint32_t regs[CORE_REG_COUNT];
        core_read_all_regs(regs);
        core_read_reg(15);
        uint8_t buffer[1024];
        core_read_mem(0x20000000, buffer, 64);
        core_read_mem(0x00000100, buffer, sizeof buffer);
        core_read_mem(0x40000000, buffer, 8);
        core_write_mem(0x20000100, buffer, 16);
        core_bp_set(0x20000010);
        core_step();
        core_run();
        core_poll();
        core_halt();
        core_reset();
        core_disconnect(data[2] >> 7);
    }
    reset_driver_state();
    return 0;
}
