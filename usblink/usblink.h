/*
 * Declares a C-style interface that turns calls on an adapter handle into operations of the active
 * USB backend, along with the constants those calls use. A caller connects first, passes the
 * resulting handle to the transfer and bulk-buffer calls, and disconnects last. Time-outs belong
 * to the library rather than to a handle, so they can be set before connecting. A return of 0
 * means failure.
 */
#pragma once
// The adapter library's eight entry points and its two time-outs.
#include <cstdint>

#include "platform/export.h"
#include "usblink/adapter_entry.h"
#include "usblink/usb_backend.h"

constexpr uint16_t PROBE_USB_VID = 0x05AC;
constexpr uint16_t PROBE_USB_PID = 0x2360;
constexpr usb_guid PROBE_INTERFACE_GUID = {
    0x6E45736A, 0x2B1B, 0x4078, {0xB7, 0x72, 0xB3, 0xAF, 0x2B, 0x6F, 0xDE, 0x1C}};

// The probe's class request for its bulk buffers: flush (no data) and status
// (two little-endian words).
constexpr uint8_t BULK_REQUEST_TYPE = 0xA1;
constexpr uint8_t BULK_REQUEST = 0xD0;
// Sizes both the control request and the buffer that receives it: two words of four bytes, at
// offsets 0 and 4.
constexpr uint16_t BULK_STATUS_LENGTH = 8;

// adapter_getInfo reports this value, 12288, for both of its outputs.
constexpr uint32_t PROBE_BUFFER_SIZE = 0x3000;
constexpr uint32_t DEFAULT_WRITE_TIMEOUT_MS = 1000;
constexpr uint32_t DEFAULT_READ_TIMEOUT_MS = 5000;

PROBE_EXPORT int32_t adapter_connect(uint32_t reserved, adapter_handle_t* handle);
PROBE_EXPORT int32_t adapter_disconnect(adapter_handle_t handle);
PROBE_EXPORT int32_t adapter_read(adapter_handle_t handle, void* buffer, uint32_t count,
                                  uint32_t* received);
PROBE_EXPORT int32_t adapter_write(adapter_handle_t handle, const void* buffer, uint32_t count,
                                   uint32_t* written);
PROBE_EXPORT int32_t adapter_setTimeouts(adapter_handle_t handle, uint32_t write_ms,
                                         uint32_t read_ms);
PROBE_EXPORT int32_t adapter_flushBulkBuffer(adapter_handle_t handle, uint32_t first,
                                             uint32_t second);
PROBE_EXPORT int32_t adapter_getBulkStatus(adapter_handle_t handle, uint32_t* word0,
                                           uint32_t* word1);
PROBE_EXPORT int32_t adapter_getInfo(adapter_handle_t handle, uint32_t* capacity, uint32_t* second);
