#pragma once
// Control interface of the simulated DFU library that stands in for TI's in
// the fwflip tests. A test loads the plugin, scripts the probe's behaviour,
// runs the tool (which loads the same library) and reads the call log.
#include <cstdint>

enum SimProbeMode { SIM_TI_FIRMWARE, SIM_TARVEX_FIRMWARE, SIM_DFU_MODE };

struct SimDfuScript {
    int init_result = 0;
    int mode = SIM_TI_FIRMWARE;
    // Open calls that fail before the probe is plugged in.
    int absent_opens = 0;
    // Open calls that fail after a mode switch until the DFU device is there.
    int reenumerate_opens = 2;
    bool never_reenumerates = false;
    // The device answering to the DFU identity reports runtime mode.
    bool dfu_reports_runtime = false;
    bool ti_extensions = true;
    uint8_t attributes = 0x0D;
    uint16_t max_transfer = 1024;
    bool strings_fail = false;
    int params_result = 0;
    int valid_result = 0;
    uint8_t stellaris_prefix = 1;
    int download_result = 0;
};

constexpr int SIM_IMAGE_KEPT = 256;

struct SimDfuLog {
    int init_calls = 0;
    int open_calls = 0;
    int opens_ok = 0;
    int dfu_identity_opens = 0;
    // Opens with a known vendor and product but the wrong interface or instance.
    int bad_identity_opens = 0;
    int close_calls = 0;
    int last_close_reset = -1;
    uintptr_t last_close_handle = 0;
    uintptr_t last_open_handle = 0;
    int mode_switches = 0;
    int string_length_not_256 = 0;
    int params_calls = 0;
    int valid_calls = 0;
    int download_calls = 0;
    int download_bin_calls = 0;
    uint32_t length = 0;
    uint32_t address = 0;
    int skip = -1;
    int ignore_ids = -1;
    int window = -1;
    uint8_t image[SIM_IMAGE_KEPT] = {};
};

using SimDfuSetupFn = void (*)(const SimDfuScript*);
using SimDfuLogFn = void (*)(SimDfuLog*);
