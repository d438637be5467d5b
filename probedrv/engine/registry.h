#pragma once
// Registry tables: which command set serves an adapter and port, which
// operation tables serve an architecture through an adapter. Each table is a
// static array walked from the start to its end record; the first match wins.
#include <cstdint>

struct cmdset_desc;
struct core_ops;
struct flash_ops;
struct regview_ops;

struct cmdset_binding {
    const char* adapter_name; // null ends the table
    uint32_t port;
    const cmdset_desc* cmdset;
};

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

struct regview_binding {
    const char* arch_name; // null ends the table; matched ignoring case
    const regview_ops* ops;
};

// Names are compared exactly (case-sensitive) except in find_regview. A null
// name finds nothing.
const cmdset_desc* find_cmdset(const char* adapter_name, uint32_t port);
const core_ops* find_core(const char* arch_name, const char* adapter_name);
const flash_ops* find_flash_driver(const char* arch_name, const char* adapter_name);
const regview_ops* find_regview(const char* arch_name);
