#pragma once
// The five USB operations the adapter library stands on: TI's USB library on
// Windows, libusb elsewhere, a fake in tests.
#include <cstdint>

using usb_handle_t = uint32_t; // opaque; 0 means no device

struct usb_guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

struct usb_backend {
    // Opens the index-th device matching the identification; 0 on failure.
    usb_handle_t (*open)(uint16_t vid, uint16_t pid, const usb_guid* guid, uint32_t index,
                         int32_t open_data_endpoints, int32_t* driver_installed);
    // The close result is handed to the caller unchanged.
    int32_t (*close)(usb_handle_t handle);
    // Non-zero on success.
    int32_t (*write)(usb_handle_t handle, const uint8_t* buffer, uint32_t count, uint32_t* written);
    // 0 on success, else an error status.
    uint32_t (*read)(usb_handle_t handle, uint8_t* buffer, uint32_t count, uint32_t* received,
                     uint32_t timeout_ms);
    // Endpoint-0 transfer; `buffer` is null when `length` is 0. Non-zero on
    // success.
    int32_t (*control)(usb_handle_t handle, uint8_t request_type, uint8_t request, uint16_t value,
                       uint16_t index, uint16_t length, uint8_t* buffer, uint32_t* transferred);
};

// The backend the entry points use: the test hook when set, else the default.
const usb_backend& active_usb_backend();
// The library's own backend, installed by the library at load. Until then every
// operation fails as with no device present.
void set_default_usb_backend(const usb_backend* backend);
