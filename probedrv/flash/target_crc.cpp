#include "probedrv/flash/target_crc.h"
#include <vector>
#include "probedrv/base/crc32.h"
#include "probedrv/base/core_ops.h"
#include "probedrv/engine/context.h"
namespace probedrv {
uint32_t target_crc_space(uint32_t count) { return 1400 + 12 * count; }
int target_crc_ranges(uint32_t, const uint32_t* starts, const uint32_t* lengths, uint32_t count, uint32_t* crcs) {
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> b(lengths[i]);
        if (!current_core()->core_read_mem_raw(starts[i], b.data(), lengths[i])) return 0;
        crcs[i] = crc32_update(0, b.data(), b.size());
    }
    return 1;
}
}
