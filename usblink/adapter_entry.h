#pragma once
// The eight entry points of the adapter library, as exported by usblink (and
// by every stand-in for it) and resolved by name in the driver. All arguments
// and results are 32-bit values; the device handle is opaque and 0 means no
// device.
#include <cstdint>

using adapter_handle_t = uint32_t;

extern "C" {
typedef int32_t (*adapter_connect_fn)(uint32_t reserved, adapter_handle_t* handle);
typedef int32_t (*adapter_disconnect_fn)(adapter_handle_t handle);
typedef int32_t (*adapter_read_fn)(adapter_handle_t handle, void* buffer, uint32_t count,
                                   uint32_t* received);
typedef int32_t (*adapter_write_fn)(adapter_handle_t handle, const void* buffer, uint32_t count,
                                    uint32_t* written);
typedef int32_t (*adapter_setTimeouts_fn)(adapter_handle_t handle, uint32_t write_ms,
                                          uint32_t read_ms);
typedef int32_t (*adapter_flushBulkBuffer_fn)(adapter_handle_t handle, uint32_t first,
                                              uint32_t second);
typedef int32_t (*adapter_getBulkStatus_fn)(adapter_handle_t handle, uint32_t* word0,
                                            uint32_t* word1);
typedef int32_t (*adapter_getInfo_fn)(adapter_handle_t handle, uint32_t* capacity,
                                      uint32_t* second);
}

// Exported names, in the order the driver resolves them.
inline constexpr const char* ADAPTER_ENTRY_NAMES[8] = {
    "adapter_connect",     "adapter_disconnect",      "adapter_read",          "adapter_write",
    "adapter_setTimeouts", "adapter_flushBulkBuffer", "adapter_getBulkStatus", "adapter_getInfo",
};
