// The adapter library's entry points: each is one USB operation with fixed
// identification values and one fixed class request.
#include "usblink/usblink.h"
#include "usblink/usb_backend_testing.h"
#include "usblink/usblink_testing.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<uint32_t> g_write_timeout{DEFAULT_WRITE_TIMEOUT_MS};
std::atomic<uint32_t> g_read_timeout{DEFAULT_READ_TIMEOUT_MS};

// These five functions make up the fallback backend used until another is registered. They ignore
// their arguments and return failure, so the entry points can call through the table without a
// null check.
usb_handle_t no_open(uint16_t, uint16_t, const usb_guid*, uint32_t, int32_t, int32_t*) {
    return 0;
}
int32_t no_close(usb_handle_t) {
    return 0;
}
int32_t no_write(usb_handle_t, const uint8_t*, uint32_t, uint32_t*) {
    return 0;
}
// Read reports success as 0, the reverse of write and control, so its failure value is 1.
uint32_t no_read(usb_handle_t, uint8_t*, uint32_t, uint32_t*, uint32_t) {
    return 1;
}
int32_t no_control(usb_handle_t, uint8_t, uint8_t, uint16_t, uint16_t, uint16_t, uint8_t*,
                   uint32_t*) {
    return 0;
}
constexpr usb_backend no_device_backend = {no_open, no_close, no_write, no_read, no_control};

// Constant initialization sets both pointers before any dynamic initializer runs, so a backend
// that registers itself from a static initializer in another source file isn't overwritten later.
std::atomic<const usb_backend*> g_default{&no_device_backend};
std::atomic<const usb_backend*> g_hook{nullptr};

} // namespace

// A hook takes precedence over the default. Entry points look the backend up on every call, so a
// switch also affects handles that the previous backend opened.
const usb_backend& active_usb_backend() {
    const usb_backend* hook = g_hook.load();
    return hook ? *hook : *g_default.load();
}

void set_default_usb_backend(const usb_backend* backend) {
    // Null restores the fallback, which keeps g_default non-null for the unchecked dereference
    // above. Only the pointer is stored, so the table must outlive its use.
    g_default = backend ? backend : &no_device_backend;
}
void set_usb_backend_hook(const usb_backend* backend) {
    g_hook = backend;
}

// Opens the first match, index 0, with data endpoints requested. On failure the caller's handle is
// set to 0.
PROBE_EXPORT int32_t adapter_connect(uint32_t, adapter_handle_t* handle) {
    int32_t driver_installed = 0;
    usb_handle_t h = active_usb_backend().open(PROBE_USB_VID, PROBE_USB_PID, &PROBE_INTERFACE_GUID, 0,
                                            1, &driver_installed);
    if (handle) *handle = h;
    return h != 0 ? 1 : 0;
}

PROBE_EXPORT int32_t adapter_disconnect(adapter_handle_t handle) {
    return active_usb_backend().close(handle);
}

PROBE_EXPORT int32_t adapter_read(adapter_handle_t handle, void* buffer, uint32_t count,
                                  uint32_t* received) {
    uint32_t got = 0;
    uint32_t status = active_usb_backend().read(handle, static_cast<uint8_t*>(buffer), count, &got,
                                             g_read_timeout.load());
    if (received) *received = got;
    // Turns the backend's 0 for success into this interface's 1. The received count is stored even
    // when the read fails.
    return status == 0 ? 1 : 0;
}

PROBE_EXPORT int32_t adapter_write(adapter_handle_t handle, const void* buffer, uint32_t count,
                                   uint32_t* written) {
    uint32_t sent = 0;
    int32_t result =
        active_usb_backend().write(handle, static_cast<const uint8_t*>(buffer), count, &sent);
    if (written) *written = sent;
    return result;
}

// The values are shared by all handles, and a new read time-out applies from the next
// adapter_read.
PROBE_EXPORT int32_t adapter_setTimeouts(adapter_handle_t, uint32_t write_ms, uint32_t read_ms) {
    g_write_timeout = write_ms;
    g_read_timeout = read_ms;
    return 1;
}

PROBE_EXPORT int32_t adapter_flushBulkBuffer(adapter_handle_t handle, uint32_t first,
                                             uint32_t second) {
    // The flags become bits 0 and 1: (5, 0) gives 1, (0, 1) gives 2 and both set give 3.
    uint16_t value = static_cast<uint16_t>((first ? 1 : 0) | (second ? 2 : 0));
    uint32_t transferred = 0;
    return active_usb_backend().control(handle, BULK_REQUEST_TYPE, BULK_REQUEST, value, 0, 0, nullptr,
                                     &transferred);
}

PROBE_EXPORT int32_t adapter_getBulkStatus(adapter_handle_t handle, uint32_t* word0,
                                           uint32_t* word1) {
    uint8_t record[BULK_STATUS_LENGTH] = {};
    uint32_t transferred = 0;
    if (!active_usb_backend().control(handle, BULK_REQUEST_TYPE, BULK_REQUEST, 0, 0,
                                   BULK_STATUS_LENGTH, record, &transferred))
        return 0;
    // Bytes 00 30 00 00 give 0x3000. Widening before the shift keeps a top byte of 0x80 or more
    // out of the sign bit of an int.
    auto word = [&](int offset) {
        return static_cast<uint32_t>(record[offset]) |
               static_cast<uint32_t>(record[offset + 1]) << 8 |
               static_cast<uint32_t>(record[offset + 2]) << 16 |
               static_cast<uint32_t>(record[offset + 3]) << 24;
    };
    if (word0) *word0 = word(0);
    if (word1) *word1 = word(4);
    return 1;
}

// Answers from a constant without touching the device, so the handle isn't checked.
PROBE_EXPORT int32_t adapter_getInfo(adapter_handle_t, uint32_t* capacity, uint32_t* second) {
    if (capacity) *capacity = PROBE_BUFFER_SIZE;
    if (second) *second = PROBE_BUFFER_SIZE;
    return 1;
}

uint32_t usblink_write_timeout() {
    return g_write_timeout;
}
uint32_t usblink_read_timeout() {
    return g_read_timeout;
}

void reset_usblink() {
    g_write_timeout = DEFAULT_WRITE_TIMEOUT_MS;
    g_read_timeout = DEFAULT_READ_TIMEOUT_MS;
}
