/*
 * Finds the operation tables for a pair of architecture and adapter names by walking two static
 * tables with exact string comparison. The selection code looks up both with the same pair
 * whenever the device or adapter changes, so a new pair needs a row in each table, placed before
 * the end row; with a row in only one, the other lookup returns null.
 */
#include "probedrv/context/registry.h"

#include "probedrv/engine/cortex_m.h"
#include "probedrv/flash/flm_flash.h"

#include <cstring>

namespace probedrv {

namespace {

// Cortex-M4 shares the Armv7-M debug registers, FPB and DWT of Cortex-M3.
constexpr core_binding CORE_TABLE[] = {
    {"Cortex-M3", "Stellaris-ICDI-QX", &CORTEX_M_CORE_OPS},
    {"Cortex-M4", "Stellaris-ICDI-QX", &CORTEX_M_CORE_OPS},
    {nullptr, nullptr, nullptr},
};

constexpr flash_binding FLASH_TABLE[] = {
    {"Cortex-M3", "Stellaris-ICDI-QX", FLASH_KIND_FLM, &FLM_FLASH_OPS},
    {"Cortex-M4", "Stellaris-ICDI-QX", FLASH_KIND_FLM, &FLM_FLASH_OPS},
    {nullptr, nullptr, FLASH_KIND_END, nullptr},
};

} // namespace

const core_ops* find_core(const char* arch_name, const char* adapter_name) {
    if (!arch_name || !adapter_name) return nullptr;
    for (const core_binding* b = CORE_TABLE; b->arch_name && b->adapter_name; ++b) {
        if (std::strcmp(b->arch_name, arch_name) == 0 &&
            std::strcmp(b->adapter_name, adapter_name) == 0)
            return b->ops;
    }
    return nullptr;
}

const flash_ops* find_flash_driver(const char* arch_name, const char* adapter_name) {
    if (!arch_name || !adapter_name) return nullptr;
    for (const flash_binding* b = FLASH_TABLE; b->driver && b->kind != FLASH_KIND_END; ++b) {
        // A null name here only skips the row, whereas in find_core it ends the walk.
        if (b->kind == FLASH_KIND_FLM && b->arch_name && b->adapter_name &&
            std::strcmp(b->arch_name, arch_name) == 0 &&
            std::strcmp(b->adapter_name, adapter_name) == 0)
            return b->driver;
    }
    return nullptr;
}

} // namespace probedrv
