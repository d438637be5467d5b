/*
 * Puts emulated probes on a umockdev test bed and takes them off again. plug() builds an
 * Appearance: a device number, a usbfs handler on the device node, and a sysfs record; unplug()
 * removes the record but keeps the object. Handlers report pulls, releases and re-enumerations
 * through the callbacks of events(), which post the work to the main context, so the list of
 * appearances changes on the main thread. create() must succeed before the first plug().
 */
#include "sim/usb/usb_bus.h"

#include <sys/stat.h>

#include <cstdio>
#include <functional>

namespace usbemu {

namespace {

constexpr int BUS = 1;
// Linux numbers USB device nodes under major 189, 128 minors per bus.
constexpr int USB_DEVICE_MAJOR = 189;

// Cuts the text at 511 characters, and a cut line would lose its newline. The longest line, the
// descriptors in plug(), thereby has room for 495 hex digits, or 247 bytes.
std::string format(const char* fmt, auto... args) {
    char text[512];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (uint8_t b : bytes)
        text += format("%02x", b);
    return text;
}

// Runs `fn` on the main thread's default context.
void post(std::function<void()> fn) {
    // The callable lives on the heap because it may run after post() has returned; the last
    // argument deletes it once GLib is done with it. On a thread that already owns the context it
    // runs at once.
    auto* task = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

const char* firmware_name(ProbeFirmware firmware) {
    return probe_identity(firmware).name;
}

} // namespace

UsbBus::~UsbBus() {
    if (testbed_) g_object_unref(testbed_);
    // The test bed's worker thread is told to stop but not waited for: a
    // handler it still runs must find its device.
    for (auto& a : appearances_)
        (void)a->device.release();
}

bool UsbBus::create(std::string& error) {
    testbed_ = umockdev_testbed_new();
    if (!testbed_) {
        error = "umockdev could not create a test bed";
        return false;
    }
    return true;
}

// Finds pulled devices too, since unplug() leaves their entries in the list. A device whose plug()
// failed was not entered and gives null.
UsbBus::Appearance* UsbBus::find(const UsbfsDevice& device) {
    for (auto& a : appearances_)
        if (a->device.get() == &device) return a.get();
    return nullptr;
}

UsbfsDevice::Events UsbBus::events() {
    UsbfsDevice::Events e;
    e.pulled = [this](UsbfsDevice& device) {
        post([this, &device] {
            Appearance* a = find(device);
            if (!a) return;
            std::fprintf(stderr, "usbemu: %s pulled out (bus %d device %d)\n",
                         device.probe().serial.c_str(), BUS, a->devnum);
            unplug(*a);
        });
    };
    // The program has closed a pulled device, so the probe returns to its old port under a new
    // number. The pull must have been handled before, or plug() finds the port still taken. The
    // entry a stays valid while the list grows, as the list holds pointers.
    e.released = [this](UsbfsDevice& device) {
        post([this, &device] {
            Appearance* a = find(device);
            if (!a) return;
            if (plug(device.probe(), a->port, device.firmware()))
                std::fprintf(stderr, "usbemu: %s plugged back in (bus %d device %d)\n",
                             device.probe().serial.c_str(), BUS, next_devnum_ - 1);
        });
    };
    e.reenumerate = [this](UsbfsDevice& device, ProbeFirmware next) {
        post([this, &device, next] {
            Appearance* a = find(device);
            if (!a) return;
            // Frees the port, which plug() would otherwise refuse.
            unplug(*a);
            if (plug(device.probe(), a->port, next) && verbose_)
                std::fprintf(stderr, "usbemu: %s re-enumerated: %s (bus %d device %d)\n",
                             device.probe().serial.c_str(), firmware_name(next), BUS,
                             next_devnum_ - 1);
        });
    };
    return e;
}

// Takes probe.lock itself, so the caller must not hold it. The appearance enters the list as the
// last step; a failure before that leaves no entry, though the device number is used up.
bool UsbBus::plug(EmulatedProbe& probe, int port, ProbeFirmware firmware) {
    for (const auto& other : appearances_) {
        if (other->present && other->port == port) {
            std::fprintf(stderr, "usbemu: port %d holds a device already; %s stays out\n", port,
                         probe.serial.c_str());
            return false;
        }
    }
    auto a = std::make_unique<Appearance>();
    a->port = port;
    a->devnum = next_devnum_++;
    const std::string node = format("bus/usb/%03d/%03d", BUS, a->devnum);
    a->syspath = format("/sys/devices/pci0000:00/0000:00:14.0/usb%d/%d-%d", BUS, BUS, port);
    a->device = std::make_unique<UsbfsDevice>(probe, firmware, "/dev/" + node, events());
    {
        std::lock_guard<std::mutex> lock(probe.lock);
        probe.dfu.start(firmware == ProbeFirmware::dfu);
    }

    // The handler goes on the node before the device appears, so that a
    // program that sees the device can open it at once.
    a->handler = umockdev_ioctl_base_new();
    a->device->serve(a->handler);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, a->device->devnode().c_str(), a->handler,
                                       &error)) {
        std::fprintf(stderr, "usbemu: cannot serve %s: %s\n", a->device->devnode().c_str(),
                     error ? error->message : "?");
        if (error) g_error_free(error);
        return false;
    }

    const ProbeIdentity& id = probe_identity(firmware);
    // umockdev's record format: P is the path without "/sys", N the node, E a property, A an
    // attribute and H one in hex. The doubled backslash passes "\n" on as an escape for umockdev
    // to turn into the newline. The first device, number 2 on bus 1, gets dev=189:1.
    const std::string record =
        format("P: %s\n", a->syspath.substr(4).c_str()) + format("N: %s\n", node.c_str()) +
        "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" +
        format("E: DEVNAME=/dev/%s\n", node.c_str()) + format("E: BUSNUM=%03d\n", BUS) +
        format("E: DEVNUM=%03d\n", a->devnum) +
        format("E: PRODUCT=%x/%x/100\n", id.vendor, id.product) +
        format("E: ID_SERIAL_SHORT=%s\n", probe.serial.c_str()) +
        format("A: dev=%d:%d\\n\n", USB_DEVICE_MAJOR, (BUS - 1) * 128 + a->devnum - 1) +
        format("A: busnum=%d\\n\n", BUS) + format("A: devnum=%d\\n\n", a->devnum) +
        format("A: idVendor=%04x\\n\n", id.vendor) + format("A: idProduct=%04x\\n\n", id.product) +
        "A: bConfigurationValue=1\\n\nA: speed=12\\n\n" +
        format("A: serial=%s\\n\n", probe.serial.c_str()) +
        format("H: descriptors=%s\n", hex(sysfs_descriptors(firmware)).c_str());
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
        std::fprintf(stderr, "usbemu: cannot add %s: %s\n", probe.serial.c_str(),
                     error ? error->message : "?");
        if (error) g_error_free(error);
        return false;
    }
    // (Under umockdev's preload library, as usbemu runs, adding the device
    // also sends the "add" event that libusb in running programs waits for.)
    if (no_access_) {
        // The node is a file below the test bed's root folder, so its mode is changed there, once
        // adding the device has made it.
        gchar* root = umockdev_testbed_get_root_dir(testbed_);
        const std::string path = std::string(root) + a->device->devnode();
        g_free(root);
        chmod(path.c_str(), 0);
    }
    a->present = true;
    appearances_.push_back(std::move(a));
    return true;
}

// Clearing present frees the port and makes a second call harmless. The device object stays,
// because a program may still hold the node open and its release must find the entry.
void UsbBus::unplug(Appearance& a) {
    if (!a.present) return;
    a.present = false;
    // The event carries the device's properties, which go with its sysfs
    // directory: send it first.
    umockdev_testbed_uevent(testbed_, a.syspath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, a.syspath.c_str());
}

} // namespace usbemu
