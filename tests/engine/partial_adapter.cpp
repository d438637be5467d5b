// An adapter library that lacks most of the entry points.
#include "platform/export.h"
#include "usblink/adapter_entry.h"

PROBE_EXPORT int32_t adapter_connect(uint32_t, adapter_handle_t* handle) {
    *handle = 1;
    return 1;
}

PROBE_EXPORT int32_t adapter_getInfo(adapter_handle_t, uint32_t* capacity, uint32_t* second) {
    *capacity = 0x3000;
    *second = 0x3000;
    return 1;
}
