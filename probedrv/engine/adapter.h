#pragma once
// The adapter table and the binding of the adapter library: where the library
// is looked for, loading it and resolving its eight entry points.
#include <cstdint>
#include <string>

#include "probedrv/base/driver_dir.h"
#include "usblink/adapter_entry.h"

namespace probedrv {

struct adapter_desc {
    const char* maker;
    const char* name;    // key; null ends the table
    const char* library; // file name as the Windows build ships it
    uint32_t swd_capable;
    uint32_t jtag_capable;
    uint32_t default_clock_hz;
    uint32_t reserved;
};

// The adapter's record by exact (case-sensitive) name, or null.
const adapter_desc* find_adapter(const char* name);
// The adapter table in its order, ended by the row whose name is null.
const adapter_desc* adapter_rows();

// Entry points of the bound adapter library. Either `module` is null and every
// field is null, or `module` is the loaded library and the fields hold what
// the look-up of the eight names returned.
struct adapter_api {
    void* module;
    adapter_connect_fn connect;
    adapter_disconnect_fn disconnect;
    adapter_read_fn read;
    adapter_write_fn write;
    adapter_setTimeouts_fn set_timeouts;
    adapter_flushBulkBuffer_fn flush_bulk_buffer;
    adapter_getBulkStatus_fn get_bulk_status;
    adapter_getInfo_fn get_info;
};

// The module-wide table the transport binds.
adapter_api& bound_adapter();

// File that is loaded for `desc`: its library name on Windows, the same base
// name with the platform's suffix elsewhere ("usblink.dll" -> "usblink.so").
std::string adapter_library_file(const adapter_desc& desc);

// Loads the named adapter's library from driver_dir() and resolves the eight
// entry points into `table`. 1 when the library was loaded, else 0. With no
// driver directory set nothing is loaded; a library that lacks one of the
// eight names is freed again and the table cleared.
int adapter_bind(const char* name, adapter_api& table);
// Why the last adapter_bind could not load or take the library, for the
// user ("usblink.dll needs lmusbdll.dll, which Windows did not find in ...");
// null after a bind that loaded it or failed before trying (unknown name, no
// driver directory).
const char* adapter_load_failure();
// Frees a bound library and clears the table. Always 1.
int adapter_unbind(adapter_api& table);

} // namespace probedrv
