// The USB operations over libusb. The interface GUID selects a device
// interface class on Windows only; libusb finds the probe by vendor and
// product id alone, so the GUID has no role here. PROBE_SERIAL_VARIABLE
// narrows the match to one probe.
#include <libusb-1.0/libusb.h>

#include <cstring>
#include <mutex>

#include "usblink/handle_table.h"
#include "usblink/probe_scan.h"
#include "usblink/usb_backend.h"

namespace {

// The USB library's bulk write and control transfer take no time-out; here
// they get a fixed one, so a stuck probe cannot block a call forever.
constexpr unsigned FIXED_TIMEOUT_MS = 5000;

struct device_record {
    libusb_device_handle* handle;
    int interface_number;
    uint8_t in_endpoint;
    uint8_t out_endpoint;
};

HandleTable<device_record> g_devices;

// libusb's event thread must stop before the library is unloaded, which the
// driver does at every link close.
class UsbContext {
  public:
    ~UsbContext() {
        g_devices.drain([](device_record& rec) {
            libusb_release_interface(rec.handle, rec.interface_number);
            libusb_close(rec.handle);
        });
        if (ctx_) libusb_exit(ctx_);
    }
    // Null when libusb cannot start; the next call tries again.
    libusb_context* get() {
        std::lock_guard<std::mutex> lock(lock_);
        if (!ctx_ && init_libusb(&ctx_) != 0) ctx_ = nullptr;
        return ctx_;
    }

  private:
    std::mutex lock_;
    libusb_context* ctx_ = nullptr;
};

UsbContext g_context;

libusb_context* context() {
    return g_context.get();
}

// The first interface with a bulk IN and a bulk OUT endpoint, preferring a
// vendor-specific one (the probe also offers a serial port and DFU).
bool find_bulk_interface(libusb_device* dev, device_record& rec) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(dev, &config) != 0) return false;
    bool found = false;
    for (int pass = 0; pass < 2 && !found; ++pass) {
        for (uint8_t i = 0; i < config->bNumInterfaces && !found; ++i) {
            if (config->interface[i].num_altsetting < 1) continue;
            const libusb_interface_descriptor& alt = config->interface[i].altsetting[0];
            if (pass == 0 && alt.bInterfaceClass != LIBUSB_CLASS_VENDOR_SPEC) continue;
            uint8_t in = 0, out = 0;
            for (uint8_t e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                if ((ep.bmAttributes & 0x3) != LIBUSB_TRANSFER_TYPE_BULK) continue;
                if (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
                    if (!in) in = ep.bEndpointAddress;
                } else if (!out) {
                    out = ep.bEndpointAddress;
                }
            }
            if (in && out) {
                rec.interface_number = alt.bInterfaceNumber;
                rec.in_endpoint = in;
                rec.out_endpoint = out;
                found = true;
            }
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

usb_handle_t usb_open(uint16_t vid, uint16_t pid, const usb_guid*, uint32_t index,
                      int32_t open_data_endpoints, int32_t* driver_installed) {
    libusb_context* ctx = context();
    if (!ctx) return 0;
    libusb_device** list = nullptr;
    ssize_t count = libusb_get_device_list(ctx, &list);
    if (count < 0) return 0;
    const char* wanted = wanted_probe_serial();
    device_record rec{};
    uint32_t seen = 0;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(list[i], &desc) != 0) continue;
        if (desc.idVendor != vid || desc.idProduct != pid) continue;
        libusb_device_handle* handle = nullptr;
        // The serial number takes an open device to read; without one to
        // match, only the chosen device is opened.
        if (wanted) {
            if (libusb_open(list[i], &handle) != 0) continue;
            if (read_serial(handle, desc.iSerialNumber) != wanted) {
                libusb_close(handle);
                continue;
            }
        }
        if (seen++ != index) {
            if (handle) libusb_close(handle);
            continue;
        }
        if (find_bulk_interface(list[i], rec) && (handle || libusb_open(list[i], &handle) == 0))
            rec.handle = handle;
        else if (handle)
            libusb_close(handle);
        break;
    }
    usb_handle_t result = 0;
    if (rec.handle) {
        if (driver_installed) *driver_installed = 1;
        libusb_set_auto_detach_kernel_driver(rec.handle, 1);
        bool claimed =
            !open_data_endpoints || libusb_claim_interface(rec.handle, rec.interface_number) == 0;
        if (claimed) result = g_devices.add(rec);
        if (!result) {
            if (claimed && open_data_endpoints)
                libusb_release_interface(rec.handle, rec.interface_number);
            libusb_close(rec.handle);
        }
    }
    libusb_free_device_list(list, 1);
    return result;
}

int32_t usb_close(usb_handle_t handle) {
    device_record rec{};
    if (!g_devices.remove(handle, rec)) return 0;
    libusb_release_interface(rec.handle, rec.interface_number);
    libusb_close(rec.handle);
    return 1;
}

int32_t usb_write(usb_handle_t handle, const uint8_t* buffer, uint32_t count, uint32_t* written) {
    device_record rec{};
    if (!g_devices.find(handle, rec)) return 0;
    int done = 0;
    int rc = libusb_bulk_transfer(rec.handle, rec.out_endpoint, const_cast<uint8_t*>(buffer),
                                  static_cast<int>(count), &done, FIXED_TIMEOUT_MS);
    if (rc == LIBUSB_ERROR_PIPE) libusb_clear_halt(rec.handle, rec.out_endpoint);
    if (written) *written = static_cast<uint32_t>(done);
    return rc == 0 && static_cast<uint32_t>(done) == count ? 1 : 0;
}

uint32_t usb_read(usb_handle_t handle, uint8_t* buffer, uint32_t count, uint32_t* received,
                  uint32_t timeout_ms) {
    device_record rec{};
    if (!g_devices.find(handle, rec)) return 1;
    int done = 0;
    // libusb reads 0 as "no time-out"; keep every wait bounded.
    unsigned timeout = timeout_ms ? timeout_ms : 1;
    int rc = libusb_bulk_transfer(rec.handle, rec.in_endpoint, buffer, static_cast<int>(count),
                                  &done, timeout);
    // A stalled endpoint stays halted until cleared: the transfer failed, the
    // next one may go through.
    if (rc == LIBUSB_ERROR_PIPE) libusb_clear_halt(rec.handle, rec.in_endpoint);
    if (received) *received = static_cast<uint32_t>(done);
    return rc == 0 ? 0 : static_cast<uint32_t>(-rc);
}

int32_t usb_control(usb_handle_t handle, uint8_t request_type, uint8_t request, uint16_t value,
                    uint16_t index, uint16_t length, uint8_t* buffer, uint32_t* transferred) {
    device_record rec{};
    if (!g_devices.find(handle, rec)) return 0;
    // As on Windows, a request to an interface goes to the claimed interface.
    if ((request_type & 0x1F) == LIBUSB_RECIPIENT_INTERFACE)
        index = static_cast<uint16_t>((index & 0xFF00) | rec.interface_number);
    int rc = libusb_control_transfer(rec.handle, request_type, request, value, index, buffer,
                                     length, FIXED_TIMEOUT_MS);
    if (rc < 0) return 0;
    if (transferred) *transferred = static_cast<uint32_t>(rc);
    return 1;
}

constexpr usb_backend libusb_backend = {usb_open, usb_close, usb_write, usb_read, usb_control};

// Installed when the library loads.
const bool installed = (set_default_usb_backend(&libusb_backend), true);

} // namespace
