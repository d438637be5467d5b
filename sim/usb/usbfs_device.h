#pragma once
// One USB appearance of an emulated probe behind the kernel's usbfs
// interface: the ioctls libusb makes on /dev/bus/usb/BBB/DDD, answered from
// umockdev's ioctl handler. Bulk transfers on the probe command endpoints and
// the 0xD0 class request go to the probe's bench; the DFU interface to its
// boot loader model; standard requests read the descriptors.
//
// Every handler runs on the test bed's worker thread; the bench and the DFU
// model are used under the probe's lock.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <umockdev.h>

#include "sim/usb/descriptors.h"
#include "sim/usb/emulated_probe.h"

namespace usbemu {

class UsbfsDevice {
  public:
    // What the device asks of the test bed, from the handler's thread.
    struct Events {
        // A fault pulled the device.
        std::function<void(UsbfsDevice&)> pulled;
        // The probe re-enumerates as `next` (a detach into DFU mode, a reboot
        // out of it).
        std::function<void(UsbfsDevice&, ProbeFirmware next)> reenumerate;
        // The last program that had the pulled device open has closed it.
        std::function<void(UsbfsDevice&)> released;
    };

    UsbfsDevice(EmulatedProbe& probe, ProbeFirmware firmware, std::string devnode, Events events);
    ~UsbfsDevice();
    UsbfsDevice(const UsbfsDevice&) = delete;
    UsbfsDevice& operator=(const UsbfsDevice&) = delete;

    // Serves the ioctls that reach `handler` (attached to the device node).
    void serve(UMockdevIoctlBase* handler);

    EmulatedProbe& probe() { return probe_; }
    ProbeFirmware firmware() const { return layout_.firmware; }
    const std::string& devnode() const { return devnode_; }

  private:
    struct Urb {
        UMockdevIoctlClient* client;
        UMockdevIoctlData* data; // the client's usbdevfs_urb, resolved
        bool waiting_in = false; // a bulk IN transfer waiting for answer bytes
    };
    struct Client {
        bool debug_claimed = false;
        uint32_t bench_handle = 0;
    };

    static gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static void on_connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    // Forgets the clients that closed the device node (or whose program
    // ended); G_SOURCE_REMOVE once none is left.
    gboolean check_clients();
    gboolean handle(UMockdevIoctlClient* client);

    void submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool retried);
    void discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    // The data stage length of a control request, or -1 to stall.
    int control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length);
    int standard_request(uint8_t type, uint8_t request, uint16_t value, uint8_t* data,
                         uint16_t length);
    // A bulk transfer on the probe command endpoints; false leaves it pending.
    bool bulk(Client& client, Urb& urb);
    bool has_interface(unsigned interface) const;
    // Takes an interface for the client; the probe command interface opens
    // the bench, which one program at a time may hold.
    bool claim(UMockdevIoctlClient* client, unsigned interface);
    // The errno of a refused claim.
    int claim_error(unsigned interface) const;
    void release(Client& client);
    void complete(Urb& urb, int status, int actual);
    // Leaves the bus: transfers in flight end, every later call fails.
    void disconnect();
    // IN transfers that wait, now that more command bytes arrived.
    void retry_waiting();

    EmulatedProbe& probe_;
    const Layout layout_;
    const std::string devnode_;
    Events events_;
    std::map<UMockdevIoctlClient*, Client> clients_;
    std::vector<Urb> pending_;
    std::deque<Urb> completed_;
    std::set<uint8_t> halted_;
    bool watching_ = false;
    bool gone_ = false;
    // A fault pulled the device: the handler tells the bus once, and the
    // bus plugs the probe back in once the device's last client has gone.
    bool announce_pull_ = false;
    bool pull_pending_ = false;
    // The next bulk IN transfer ends early (a short packet fault).
    bool short_next_in_ = false;
    DfuEvent dfu_event_ = DfuEvent::none;
};

} // namespace usbemu
