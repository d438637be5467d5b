// The adapter table and the binding of the adapter library.
#include "probedrv/engine/adapter.h"
#include "probedrv/engine/adapter_testing.h"

#include <cstring>

#include "platform/fs.h"
#include "platform/library.h"
#include "probedrv/base/fixed_text.h"

namespace probedrv {

namespace {

// The row offers SWD but not JTAG, so port selection turns JTAG down for this adapter; its clock
// of 500000 is copied into the settings when the adapter is selected.
constexpr adapter_desc adapter_table[] = {
    {"Tarvex", "Stellaris-ICDI-QX", "usblink.dll", 1, 0, 500000, 0},
    {nullptr, nullptr, nullptr, 0, 0, 0, 0},
};

adapter_api g_api{};
// Set by the bind that failed to load the library; empty otherwise.
std::string g_load_failure;

void clear(adapter_api& table) {
    table = adapter_api{};
}

} // namespace

const adapter_desc* find_adapter(const char* name) {
    if (!name) return nullptr;
    for (const adapter_desc* d = adapter_table; d->name; ++d)
        if (std::strcmp(d->name, name) == 0) return d;
    return nullptr;
}

const adapter_desc* adapter_rows() {
    return adapter_table;
}

adapter_api& bound_adapter() {
    return g_api;
}

std::string adapter_library_file(const adapter_desc& desc) {
    if (!desc.library) return {};
#if defined(_WIN32)
    return desc.library;
#else
    std::string base = desc.library;
    size_t dot = base.rfind('.');
    // A library name without a dot is used whole as the base name.
    if (dot != std::string::npos) base.erase(dot);
    return plat::shared_library_name(base);
#endif
}

const char* adapter_load_failure() {
    return g_load_failure.empty() ? nullptr : g_load_failure.c_str();
}

int adapter_bind(const char* name, adapter_api& table) {
    g_load_failure.clear();
    if (!name) return 0;
    if (!plat::set_library_dir(driver_dir())) return 0;
    const adapter_desc* desc = find_adapter(name);
    if (!desc || !desc->library) return 0;
    // Without a directory the path would point at the file system root (or,
    // with a bare name, at the system's search path): load nothing instead.
    if (driver_dir()[0] == '\0') {
        clear(table);
        return 0;
    }
    std::string path = plat::join_path(driver_dir(), adapter_library_file(*desc));
    plat::LibHandle lib = plat::load_library(path.c_str());
    if (!lib) {
        g_load_failure = plat::library_failure_text(path.c_str());
        clear(table);
        return 0;
    }
    table.module = lib;
    table.connect =
        reinterpret_cast<adapter_connect_fn>(plat::resolve(lib, ADAPTER_ENTRY_NAMES[0]));
    table.disconnect =
        reinterpret_cast<adapter_disconnect_fn>(plat::resolve(lib, ADAPTER_ENTRY_NAMES[1]));
    table.read = reinterpret_cast<adapter_read_fn>(plat::resolve(lib, ADAPTER_ENTRY_NAMES[2]));
    table.write = reinterpret_cast<adapter_write_fn>(plat::resolve(lib, ADAPTER_ENTRY_NAMES[3]));
    table.set_timeouts =
        reinterpret_cast<adapter_setTimeouts_fn>(plat::resolve(lib, ADAPTER_ENTRY_NAMES[4]));
    table.flush_bulk_buffer =
        reinterpret_cast<adapter_flushBulkBuffer_fn>(plat::resolve(lib, ADAPTER_ENTRY_NAMES[5]));
    table.get_bulk_status =
        reinterpret_cast<adapter_getBulkStatus_fn>(plat::resolve(lib, ADAPTER_ENTRY_NAMES[6]));
    table.get_info =
        reinterpret_cast<adapter_getInfo_fn>(plat::resolve(lib, ADAPTER_ENTRY_NAMES[7]));
    // The driver calls every entry point without checking it: a library that
    // lacks one is not an adapter library.
    if (!table.connect || !table.disconnect || !table.read || !table.write || !table.set_timeouts ||
        !table.flush_bulk_buffer || !table.get_bulk_status || !table.get_info) {
        adapter_unbind(table);
        g_load_failure = path + " is not an adapter library (it lacks an adapter_ entry point)";
        return 0;
    }
    return 1;
}

int adapter_unbind(adapter_api& table) {
    // A null module means nothing is bound, so a second call does nothing and still returns 1.
    if (table.module) {
        plat::free_library(table.module);
        clear(table);
    }
    return 1;
}

void reset_adapter_binding() {
    adapter_unbind(g_api);
    g_load_failure.clear();
    set_driver_dir(nullptr);
}

} // namespace probedrv
