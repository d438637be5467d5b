#include "usblink/probe_scan.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

namespace {

// libusb_init fails now and then while its udev monitor starts, as when
// several programs start on the bus at once (a production line): a few tries
// a moment apart.
constexpr int INIT_TRIES = 5;
constexpr auto INIT_RETRY_PAUSE = std::chrono::milliseconds(20);

} // namespace

std::string FoundProbe::node() const {
    char text[32];
    // Both numbers are padded to three digits, so bus 1, address 12 gives "001/012". As neither
    // exceeds 255, the text always fits.
    std::snprintf(text, sizeof text, "/dev/bus/usb/%03u/%03u", bus, address);
    return text;
}

std::string read_serial(libusb_device_handle* handle, uint8_t index) {
    // In USB descriptors, string index 0 means that the device has no such string.
    if (index == 0) return {};
    unsigned char text[128] = {};
    const int n = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text - 1);
    return n > 0 ? std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n)) : "";
}

int init_libusb(libusb_context** ctx) {
    int rc = LIBUSB_ERROR_OTHER;
    for (int attempt = 0; attempt < INIT_TRIES; ++attempt) {
        if (attempt) std::this_thread::sleep_for(INIT_RETRY_PAUSE);
        rc = libusb_init(ctx);
        if (rc == 0) break;
    }
    return rc;
}

const char* wanted_probe_serial() {
    const char* serial = std::getenv(PROBE_SERIAL_VARIABLE);
    return serial && *serial ? serial : nullptr;
}

bool scan_probes(std::vector<FoundProbe>& out, std::string& error) {
    out.clear();
    libusb_context* ctx = nullptr;
    if (const int rc = init_libusb(&ctx); rc != 0) {
        error = std::string("libusb cannot start: ") + libusb_strerror(rc);
        return false;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(ctx, &list);
    if (count < 0) {
        error = std::string("libusb cannot list the USB devices: ") +
                libusb_strerror(static_cast<int>(count));
        libusb_exit(ctx);
        return false;
    }
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(list[i], &desc) != 0) continue;
        const ProbeIdentity* id = find_probe_identity(desc.idVendor, desc.idProduct);
        if (!id) continue;
        FoundProbe probe;
        probe.firmware = id->firmware;
        probe.bus = libusb_get_bus_number(list[i]);
        probe.address = libusb_get_device_address(list[i]);
        libusb_device_handle* handle = nullptr;
        probe.open_error = libusb_open(list[i], &handle);
        if (probe.open_error == 0) {
            probe.serial = read_serial(handle, desc.iSerialNumber);
            libusb_close(handle);
        }
        out.push_back(probe);
    }
    libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    return true;
}

std::string udev_rules_advice(const std::string& program_dir) {
    const std::filesystem::path beside = std::filesystem::path(program_dir) / UDEV_RULES_FILE;
    std::error_code ec;
    // With the error code argument a failed lookup does not throw; it counts as no file, and the
    // packaging path is named instead.
    const std::string rules = std::filesystem::is_regular_file(beside, ec)
                                  ? beside.string()
                                  : "packaging/linux/" + std::string(UDEV_RULES_FILE);
    return "install the udev rules " + rules + " (sudo cp " + rules +
           " /etc/udev/rules.d/ && sudo udevadm control --reload-rules && sudo udevadm "
           "trigger), then plug the probe in again";
}
