#pragma once
// The emulated probe's own side of a firmware switch: its flash (where the
// boot loader keeps the firmware, from the application address on) and the
// DFU interface of its firmware (runtime mode) and of its boot loader (DFU
// mode, with TI's command block).
#include <cstdint>
#include <string>
#include <vector>

#include "usblink/probe_identity.h"

namespace usbemu {

// The probe's microcontroller: 128 KB of flash in 1 KB blocks, the boot
// loader below 0x1800. Its identification registers are the bench's choice
// (a Stellaris DustDevil-class part, revision A1).
inline constexpr uint32_t PROBE_FLASH_SIZE = 0x20000;
inline constexpr uint32_t PROBE_APP_START = 0x1800;
inline constexpr uint32_t PROBE_DID0 = 0x10030001;
inline constexpr uint32_t PROBE_DID1 = 0x10490000;

// A firmware image the probe can boot, with the identity it then shows.
struct FirmwareImage {
    ProbeFirmware firmware;
    std::vector<uint8_t> bytes;
};

// What a request asks of the USB device as a whole.
enum class DfuEvent { none, detach, reboot };

class ProbeDfu {
  public:
    // `flash` is the probe flash (PROBE_FLASH_SIZE bytes; erased when empty);
    // `images` the firmware the probe recognises when it boots.
    ProbeDfu(std::vector<uint8_t> flash, std::vector<FirmwareImage> images);

    // The identity the probe comes up with from reset: the firmware whose
    // image the flash holds at the application address, else the boot loader
    // in DFU mode.
    ProbeFirmware boot_identity() const;
    // Puts an image at the application address, as a factory would.
    void install(const std::vector<uint8_t>& image);
    const std::vector<uint8_t>& flash() const { return flash_; }

    // A class request to the DFU interface; `dfu_mode` tells whether the
    // boot loader (else the firmware) answers it. Returns the bytes of the
    // data stage (written to `data` for IN requests), or -1 to stall.
    int request(bool dfu_mode, uint8_t request_type, uint8_t request, uint16_t value,
                uint8_t* data, uint16_t length, DfuEvent& event);
    // The probe enumerates afresh: its firmware (runtime mode) or the boot
    // loader (DFU mode) answers from now on.
    void start(bool dfu_mode);

  private:
    int runtime_request(uint8_t request, uint16_t value, uint8_t* data, uint16_t length,
                        DfuEvent& event);
    int download(const uint8_t* data, uint16_t length, DfuEvent& event);
    int upload(uint8_t* data, uint16_t length);
    // A command block at the start of a download; false sets the error.
    bool command(const uint8_t* block, uint16_t length, DfuEvent& event);
    // Takes program data; false sets the error.
    bool program(const uint8_t* data, uint32_t length);
    int status_answer(uint8_t* data, uint16_t length);
    // The error state with `status`: -1 (a stall) and false.
    int fail(uint8_t status);
    bool refuse(uint8_t status) { return fail(status) == 0; }

    std::vector<uint8_t> flash_;
    std::vector<FirmwareImage> images_;
    uint8_t state_ = 0;
    uint8_t status_ = 0;
    // The program command in progress: where the next data byte goes and
    // how many are still expected.
    uint32_t program_at_ = 0;
    uint32_t program_left_ = 0;
    bool programming_ = false;
    // What the next uploads read.
    std::vector<uint8_t> upload_;
    size_t upload_at_ = 0;
};

} // namespace usbemu
