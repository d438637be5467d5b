#pragma once
// The emulated USB bus: a umockdev test bed whose sysfs lists the probes and
// whose device nodes lead to their usbfs handlers. Probes come and go on it
// as a user plugs them: pulled by a fault, back once the program that lost
// one has let it go, and re-enumerated by a firmware switch.
//
// Created, changed and destroyed on the main thread, whose default main
// context must run (the handlers post their events to it).
#include <memory>
#include <string>
#include <vector>

#include <umockdev.h>

#include "sim/usb/usbfs_device.h"

namespace usbemu {

class UsbBus {
  public:
    UsbBus() = default;
    ~UsbBus();
    UsbBus(const UsbBus&) = delete;
    UsbBus& operator=(const UsbBus&) = delete;

    // Makes the test bed ($UMOCKDEV_DIR of the programs run on it); false,
    // with the reason, when umockdev cannot make one.
    bool create(std::string& error);
    // Device nodes made from now on refuse to open (mode 0000).
    void set_no_access(bool no_access) { no_access_ = no_access; }
    // Plugs `probe` into port `port` (from 1) as `firmware`; false, after
    // saying why, when the port is taken or umockdev refuses.
    bool plug(EmulatedProbe& probe, int port, ProbeFirmware firmware);
    // One line per event (pulled, plugged back, re-enumerated) on standard
    // error.
    void set_verbose(bool verbose) { verbose_ = verbose; }

  private:
    struct Appearance {
        std::unique_ptr<UsbfsDevice> device;
        UMockdevIoctlBase* handler = nullptr;
        std::string syspath;
        int port = 0;
        int devnum = 0;
        bool present = false;
    };

    Appearance* find(const UsbfsDevice& device);
    void unplug(Appearance& appearance);
    UsbfsDevice::Events events();

    UMockdevTestbed* testbed_ = nullptr;
    std::vector<std::unique_ptr<Appearance>> appearances_;
    // Device numbers are never used twice, as the kernel's are not (soon).
    int next_devnum_ = 2;
    bool no_access_ = false;
    bool verbose_ = false;
};

} // namespace usbemu
