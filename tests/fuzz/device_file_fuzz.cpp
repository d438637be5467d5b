// Device files of the toolkit: the device's names, memory blocks and default
// flash algorithms. Their debug setting is read from the toolkit's files.
#include <cstddef>
#include <cstdint>

#include "probedrv/config/device_db.h"
#include "probedrv/config/global_config.h"

using namespace probedrv;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The toolkit of the source tree, so that "$TOOLKIT_CONFIG_DIR$" names
    // real debug setting files.
    const char config[] = "<GlobalConfig><TOOLKIT_DIR>" PROBE_TOOLKIT_DIR "</TOOLKIT_DIR>"
                          "<TOOLKIT_CONFIG_DIR>" PROBE_TOOLKIT_DIR "/config</TOOLKIT_CONFIG_DIR>"
                          "<TOOLKIT_FLASH_DIR>" PROBE_TOOLKIT_DIR "/flash</TOOLKIT_FLASH_DIR>"
                          "</GlobalConfig>";
    if (!load_global_config_text(config, sizeof config - 1)) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (load_device_text(reinterpret_cast<const char*>(data), size)) {
        const device_desc* d = loaded_device();
        // The description's records are walked as the driver walks them.
        uint64_t sum = 0;
        for (uint32_t i = 0; i < d->flash_block_count; ++i)
            sum += d->flash_blocks[i].start + d->flash_blocks[i].size;
        for (uint32_t i = 0; i < d->ram_block_count; ++i)
            sum += d->ram_blocks[i].start + d->ram_blocks[i].size;
        for (uint32_t i = 0; i < d->extra_block_count; ++i)
            sum += d->extra_blocks[i].start;
        for (uint32_t i = 0; i < d->loader_count; ++i)
            sum += d->loader_paths[i][0];
        if (!d->debug || !d->debug->swd || !d->debug->jtag) __builtin_trap();
        (void)sum;
    }
    free_device_desc();
    return 0;
}
