// Debug setting files of the toolkit: architecture, SWD and JTAG with their
// expected ID codes, reset kinds, the extra memory map.
#include <cstddef>
#include <cstdint>

#include "probedrv/config/device_db.h"

using namespace probedrv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (load_debug_desc_text(reinterpret_cast<const char*>(data), size)) {
        const device_desc* d = loaded_device();
        const debug_desc* debug = d->debug;
        uint64_t sum = debug->default_reset_type + debug->reset_clock_hz;
        for (uint32_t i = 0; i < debug->swd->expected_id_count; ++i)
            sum += debug->swd->expected_ids[i];
        uint32_t taps = 0;
        for (const tap_desc* tap = debug->jtag->taps; tap; tap = tap->next, ++taps)
            for (uint32_t i = 0; i < tap->expected_id_count; ++i)
                sum += tap->expected_ids[i];
        if (taps != debug->jtag->tap_count) __builtin_trap();
        for (uint32_t i = 0; i < d->extra_block_count; ++i)
            sum += d->extra_blocks[i].size;
        (void)sum;
    }
    free_device_desc();
    return 0;
}
