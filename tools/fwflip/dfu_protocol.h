#pragma once
// The wire format of USB DFU 1.1 and TI's extensions to it (the Stellaris
// boot loader's command block), as both ends of a firmware switch see it:
// fwflip's DFU layer over libusb and the emulated probe.
#include <cstddef>
#include <cstdint>

namespace dfu {

// Class requests to the DFU interface (bmRequestType 0x21 out, 0xA1 in).
enum Request : uint8_t {
    DETACH = 0,
    DNLOAD = 1,
    UPLOAD = 2,
    GETSTATUS = 3,
    CLRSTATUS = 4,
    GETSTATE = 5,
    ABORT = 6,
};
inline constexpr uint8_t REQUEST_OUT = 0x21;
inline constexpr uint8_t REQUEST_IN = 0xA1;

enum State : uint8_t {
    APP_IDLE = 0,
    APP_DETACH = 1,
    IDLE = 2,
    DNLOAD_SYNC = 3,
    DNBUSY = 4,
    DNLOAD_IDLE = 5,
    MANIFEST_SYNC = 6,
    MANIFEST = 7,
    MANIFEST_WAIT_RESET = 8,
    UPLOAD_IDLE = 9,
    ERROR = 10,
};

enum Status : uint8_t {
    OK = 0,
    ERR_TARGET = 1,
    ERR_FILE = 2,
    ERR_WRITE = 3,
    ERR_ERASE = 4,
    ERR_CHECK_ERASED = 5,
    ERR_PROG = 6,
    ERR_VERIFY = 7,
    ERR_ADDRESS = 8,
    ERR_NOTDONE = 9,
    ERR_FIRMWARE = 10,
    ERR_VENDOR = 11,
    ERR_USBR = 12,
    ERR_POR = 13,
    ERR_UNKNOWN = 14,
    ERR_STALLEDPKT = 15,
};

// GETSTATUS answer: bStatus, bwPollTimeout (3 bytes), bState, iString.
inline constexpr uint16_t STATUS_LENGTH = 6;

// Interface class, subclass and protocols of a DFU interface, and the
// functional descriptor that follows it in the configuration.
inline constexpr uint8_t INTERFACE_CLASS = 0xFE;
inline constexpr uint8_t INTERFACE_SUBCLASS = 0x01;
inline constexpr uint8_t PROTOCOL_RUNTIME = 0x01;
inline constexpr uint8_t PROTOCOL_DFU_MODE = 0x02;
inline constexpr uint8_t FUNCTIONAL_DESCRIPTOR = 0x21;
inline constexpr uint8_t FUNCTIONAL_LENGTH = 9;
// bmAttributes of the functional descriptor.
inline constexpr uint8_t ATTR_CAN_DNLOAD = 0x01;
inline constexpr uint8_t ATTR_CAN_UPLOAD = 0x02;
inline constexpr uint8_t ATTR_MANIFEST_TOLERANT = 0x04;
inline constexpr uint8_t ATTR_WILL_DETACH = 0x08;

// TI's query whether a device speaks its extensions: class IN request 0x42
// with wValue 0x23 answers the marker "LM" (0x4C4D) and version 1.
inline constexpr uint8_t TI_REQUEST = 0x42;
inline constexpr uint16_t TI_QUERY_VALUE = 0x23;
inline constexpr uint16_t TI_MARKER = 0x4C4D;
inline constexpr uint16_t TI_VERSION = 0x0001;
inline constexpr uint16_t TI_QUERY_LENGTH = 4;

// TI's command block: the first 8 bytes of a download that starts in dfuIDLE.
// A program command carries its data on in the same download; its header is
// also the "Stellaris prefix" of an image file.
enum TiCommand : uint8_t {
    CMD_PROG = 0x01,  // u16 start / 1024, u32 length: erase and program
    CMD_READ = 0x02,  // u16 start / 1024, u32 length: the next uploads read
    CMD_CHECK = 0x03, // u16 start / 1024, u32 length: blank check
    CMD_ERASE = 0x04, // u16 start block, u16 number of blocks
    CMD_INFO = 0x05,  // the next upload reads the device information
    CMD_BIN = 0x06,   // u8: downloads are raw binaries
    CMD_RESET = 0x07, // restart into the application
};
inline constexpr size_t COMMAND_LENGTH = 8;
inline constexpr uint32_t BLOCK_UNIT = 1024;

// The answer to CMD_INFO (little-endian, packed).
struct DeviceInfo {
    uint16_t block_size;  // bytes per flash block
    uint16_t num_blocks;  // flash blocks in all
    uint32_t part_info;   // the boot loader's DID1
    uint32_t class_info;  // DID0
    uint32_t flash_top;   // end of the writable flash
    uint32_t app_start;   // lowest address an image may go to
};
inline constexpr uint16_t DEVICE_INFO_LENGTH = 20;

// The 16-byte suffix that ends a DFU image file (all little-endian):
// bcdDevice, idProduct, idVendor, bcdDFU 0x0100, "UFD", bLength, dwCRC.
inline constexpr size_t SUFFIX_LENGTH = 16;
inline constexpr uint16_t WILDCARD_ID = 0xFFFF;

inline uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t get32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace dfu
