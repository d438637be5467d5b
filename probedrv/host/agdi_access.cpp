// AG_MemAcc, AG_RegAcc, AG_AllReg and AG_MemAtt.
#include "probedrv/engine/context.h"
#include "probedrv/host/agdi_exports.h"
#include "probedrv/host/export_guard.h"
#include "probedrv/host/host_services.h"
#include "probedrv/host/memory_attributes.h"
#include "probedrv/base/regview_ops.h"

namespace probedrv {

namespace {

constexpr uint32_t UNKNOWN_CODE = 3;

// Codes 1 and 4 both read, but only 1 clears address->extra; 2 and 3 write alike, and other codes
// do nothing. The results of the core calls are dropped here, and AG_MemAcc answers with
// error_check() instead.
void mem_access(uint32_t code, uint8_t* buffer, agdi_addr* address, uint32_t count) {
    const core_ops* core = current_core();
    if (!core || !address) return;
    switch (code) {
    case 1:
        core->core_read_mem(address->address, buffer, count);
        address->extra = 0;
        break;
    case 2:
    case 3:
        core->core_write_mem(address->address, buffer, count);
        break;
    case 4:
        core->core_read_mem(address->address, buffer, count);
        break;
    default:
        break;
    }
}

} // namespace

} // namespace probedrv

using namespace probedrv;

PROBE_EXPORT uint32_t AG_MemAcc(uint32_t code, uint8_t* buffer, agdi_addr* address,
                                uint32_t count) {
    guarded<int>(0, [&] {
        mem_access(code, buffer, address, count);
        return 0;
    });
    return error_check();
}

// Unlike AG_MemAcc, this does not consult error_check(). A missing register view or a null value
// also gives 0 with no register touched, so 0 alone does not prove a transfer took place.
PROBE_EXPORT uint32_t AG_RegAcc(uint32_t code, uint32_t id, uint32_t* value) {
    if (code != 1 && code != 2) return UNKNOWN_CODE;
    return guarded<uint32_t>(0, [&] {
        const regview_ops* view = current_regview();
        if (!view || !value) return 0u;
        if (code == 1)
            view->regview_get(id, value);
        else
            view->regview_set(id, *value);
        return 0u;
    });
}

PROBE_EXPORT uint32_t AG_AllReg(uint32_t code, uint32_t* record) {
    if (code != 1 && code != 2) return UNKNOWN_CODE;
    guarded<int>(0, [&] {
        const core_ops* core = current_core();
        // With no core or a null record the read is skipped, and the answer still comes from
        // error_check().
        if (code == 1 && core && record) core->core_read_all_regs(record);
        return 0;
    });
    return error_check();
}

// Code 2 hands out the table's pointer without filling it, so a host that wants it filled sends
// code 1 first. Every code returns 0, even one that does nothing.
PROBE_EXPORT uint32_t AG_MemAtt(uint32_t code, uint32_t, uint32_t** out) {
    if (code == 1) fill_memory_attributes();
    if (code == 2 && out) *out = memory_attribute_table();
    return 0;
}
