#pragma once
// Registry tables: which core and flash operation tables serve an
// architecture through an adapter. It names tables of the engine and of the
// flash layer, so it sits above both. Each table is a static array walked
// from the start to its end record; the first match wins. The command sets
// of the adapters are the engine's (find_cmdset, cmdset.h), the register
// views the host's (find_regview, regview.h).
#include <cstdint>

namespace probedrv {

struct core_ops;
struct flash_ops;

struct core_binding {
    const char* arch_name;    // null ends the table
    const char* adapter_name; // null ends the table
    const core_ops* ops;
};

// Flash driver kinds: only kind 1 is matched; a kind 2 record ends the walk.
constexpr uint32_t FLASH_KIND_FLM = 1;
constexpr uint32_t FLASH_KIND_END = 2;

struct flash_binding {
    const char* arch_name;
    const char* adapter_name;
    uint32_t kind;
    const flash_ops* driver; // null ends the table
};

// Names are compared exactly (case-sensitive). A null name finds nothing.
const core_ops* find_core(const char* arch_name, const char* adapter_name);
const flash_ops* find_flash_driver(const char* arch_name, const char* adapter_name);

} // namespace probedrv
