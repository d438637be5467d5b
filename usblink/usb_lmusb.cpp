// The USB operations over TI's USB library, imported by ordinal only.
#include <cstdint>

#include "usblink/usb_backend.h"
#if UINTPTR_MAX > 0xFFFFFFFFu
#include "usblink/handle_table.h"
#endif

// The USB library's functions use the Windows API calling convention.
#define LMUSB_CALL __stdcall

extern "C" {
// Ordinal 5: open the index-th device matching vendor id, product id and GUID.
void* LMUSB_CALL lmusb_open(uint32_t vid, uint32_t pid, const usb_guid* guid, uint32_t index,
                            int32_t open_data_endpoints, int32_t* driver_installed);
// Ordinal 2.
int32_t LMUSB_CALL lmusb_close(void* device);
// Ordinal 3: non-zero on success.
int32_t LMUSB_CALL lmusb_write(void* device, const uint8_t* buffer, uint32_t count,
                               uint32_t* written);
// Ordinal 4: 0 on success.
uint32_t LMUSB_CALL lmusb_read(void* device, uint8_t* buffer, uint32_t count, uint32_t* received,
                               uint32_t timeout_ms, void* abort_event);
// Ordinal 6: endpoint-0 transfer, non-zero on success.
int32_t LMUSB_CALL lmusb_control(void* device, uint32_t request_type, uint32_t request,
                                 uint32_t value, uint32_t index, uint32_t length, uint8_t* buffer,
                                 uint32_t* transferred);
}

namespace {

#if UINTPTR_MAX > 0xFFFFFFFFu
// A 64-bit device pointer does not fit the 32-bit handle the driver keeps.
HandleTable<void*> g_devices;
usb_handle_t to_handle(void* device) {
    return device ? g_devices.add(device) : 0;
}
void* to_device(usb_handle_t handle) {
    void* device = nullptr;
    return g_devices.find(handle, device) ? device : nullptr;
}
void* release_device(usb_handle_t handle) {
    void* device = nullptr;
    return g_devices.remove(handle, device) ? device : nullptr;
}
#else
usb_handle_t to_handle(void* device) {
    return static_cast<usb_handle_t>(reinterpret_cast<uintptr_t>(device));
}
void* to_device(usb_handle_t handle) {
    return reinterpret_cast<void*>(uintptr_t{handle});
}
void* release_device(usb_handle_t handle) {
    return to_device(handle);
}
#endif

usb_handle_t usb_open(uint16_t vid, uint16_t pid, const usb_guid* guid, uint32_t index,
                      int32_t open_data_endpoints, int32_t* driver_installed) {
    void* device = lmusb_open(vid, pid, guid, index, open_data_endpoints, driver_installed);
    usb_handle_t handle = to_handle(device);
    if (device && !handle) lmusb_close(device);
    return handle;
}

// An unknown or closed handle never reaches TI's library: it fails here, with
// the same results the libusb build gives.
int32_t usb_close(usb_handle_t handle) {
    void* device = release_device(handle);
    return device ? lmusb_close(device) : 0;
}

int32_t usb_write(usb_handle_t handle, const uint8_t* buffer, uint32_t count, uint32_t* written) {
    void* device = to_device(handle);
    return device ? lmusb_write(device, buffer, count, written) : 0;
}

uint32_t usb_read(usb_handle_t handle, uint8_t* buffer, uint32_t count, uint32_t* received,
                  uint32_t timeout_ms) {
    void* device = to_device(handle);
    return device ? lmusb_read(device, buffer, count, received, timeout_ms, nullptr) : 1;
}

int32_t usb_control(usb_handle_t handle, uint8_t request_type, uint8_t request, uint16_t value,
                    uint16_t index, uint16_t length, uint8_t* buffer, uint32_t* transferred) {
    void* device = to_device(handle);
    if (!device) return 0;
    return lmusb_control(device, request_type, request, value, index, length,
                         length ? buffer : nullptr, transferred);
}

constexpr usb_backend lmusb_backend = {usb_open, usb_close, usb_write, usb_read, usb_control};

const bool installed = (set_default_usb_backend(&lmusb_backend), true);

} // namespace
