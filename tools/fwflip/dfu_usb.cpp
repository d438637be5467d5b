#include "tools/fwflip/dfu_usb.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "probedrv/base/crc32.h"
#include "tools/fwflip/dfu_protocol.h"
#include "usblink/probe_identity.h"
#include "usblink/probe_scan.h"

namespace {

constexpr unsigned CONTROL_TIMEOUT_MS = 5000;
// A device that keeps asking for time is given up after this long.
constexpr uint32_t BUSY_LIMIT_MS = 10000;
// Counts the terminating zero, so a name has at most nine characters.
constexpr size_t TARGET_NAME_MAX = 10;
constexpr uint8_t DID0_CLASS_SHIFT = 16;

// The object behind a DfuHandle. find_dfu_interface fills the descriptor fields before the device
// is open, try_open the rest. The caller owns it from a successful lm_device_open until
// lm_device_close.
struct DfuDevice {
    libusb_device_handle* handle = nullptr;
    uint8_t interface = 0;
    bool dfu_mode = false;
    bool ti_extensions = false;
    bool will_detach = false;
    uint8_t attributes = 0;
    // Above zero on an open device, because find_dfu_interface rejects zero: download could not
    // advance with it.
    uint16_t transfer_size = 0;
    uint16_t detach_timeout = 0;
    uint16_t vendor = 0;
    uint16_t product = 0;
    std::string serial;
};

libusb_context* g_ctx = nullptr;
// The probe that LMDFUModeSwitch sent into DFU mode: the DFU-mode device
// opened next must be that one, not another probe waiting there.
std::string g_switched_serial;

DfuDevice* device_of(DfuHandle handle) {
    return static_cast<DfuDevice*>(handle);
}

int control_out(DfuDevice& d, uint8_t request, uint16_t value, const uint8_t* data,
                uint16_t length) {
    const int rc = libusb_control_transfer(d.handle, dfu::REQUEST_OUT, request, value, d.interface,
                                           const_cast<uint8_t*>(data), length, CONTROL_TIMEOUT_MS);
    // A short write counts as failure too. Requests without data expect exactly 0 back, and
    // libusb's negative error codes cannot match a length.
    return rc == length ? 0 : DFU_ERR_USB;
}

// The bytes of the data stage, or DFU_ERR_USB.
int control_in(DfuDevice& d, uint8_t request, uint16_t value, uint8_t* data, uint16_t length) {
    const int rc = libusb_control_transfer(d.handle, dfu::REQUEST_IN, request, value, d.interface,
                                           data, length, CONTROL_TIMEOUT_MS);
    return rc < 0 ? DFU_ERR_USB : rc;
}

struct Status {
    uint8_t status = 0;
    uint32_t poll_ms = 0;
    uint8_t state = 0;
};

int get_status(DfuDevice& d, Status& s) {
    uint8_t answer[dfu::STATUS_LENGTH] = {};
    // GETSTATUS is more than a query: under DFU it also moves the device on, for example out of
    // dfuDNLOAD-SYNC after a block.
    if (control_in(d, dfu::GETSTATUS, 0, answer, sizeof answer) != dfu::STATUS_LENGTH)
        return DFU_ERR_USB;
    s.status = answer[0];
    // Three bytes, lowest first: 0x10, 0x27, 0x00 give 0x2710, a wait of 10000 ms.
    s.poll_ms = answer[1] | answer[2] << 8 | answer[3] << 16;
    s.state = answer[4];
    return 0;
}

// Asks for the status until the device leaves the states of work in
// progress, waiting as long as it asks each time.
int settle(DfuDevice& d, Status& s) {
    const uint32_t start = plat::tick_ms();
    for (;;) {
        if (int rc = get_status(d, s)) return rc;
        // The status is folded into the error code: status 7 gives -0x100 - 7 = -263, which
        // lm_error_string turns back into a name.
        if (s.state == dfu::ERROR) return DFU_ERR_DEVICE_STATUS - s.status;
        if (s.state != dfu::DNBUSY && s.state != dfu::DNLOAD_SYNC &&
            s.state != dfu::MANIFEST_SYNC && s.state != dfu::MANIFEST)
            return 0;
        // The limit covers one call, so one block and not the whole image. It is tested before the
        // sleep: at 9900 ms, with 500 ms asked for, the loop still sleeps and asks once more.
        if (plat::tick_ms() - start >= BUSY_LIMIT_MS) return DFU_ERR_USB;
        plat::sleep_ms(std::max<uint32_t>(1, s.poll_ms));
    }
}

// Brings the device to dfuIDLE, clearing an old error or an unfinished
// transfer.
int to_idle(DfuDevice& d) {
    Status s;
    if (int rc = get_status(d, s)) return rc;
    // dfuERROR is left by CLRSTATUS, other states by ABORT. At most one of the two is sent, since
    // `s` still holds the first answer.
    if (s.state == dfu::ERROR && control_out(d, dfu::CLRSTATUS, 0, nullptr, 0) != 0)
        return DFU_ERR_USB;
    if (s.state != dfu::IDLE && s.state != dfu::ERROR &&
        control_out(d, dfu::ABORT, 0, nullptr, 0) != 0)
        return DFU_ERR_USB;
    // Neither request tells which state it led to, so the status is read again. A device still not
    // idle gives a nonzero code even when its status is 0.
    if (int rc = get_status(d, s)) return rc;
    return s.state == dfu::IDLE ? 0 : DFU_ERR_DEVICE_STATUS - s.status;
}

// One download: the bytes in blocks of the transfer size, then the empty
// block that ends it.
int download(DfuDevice& d, const uint8_t* bytes, size_t length) {
    if (!d.dfu_mode) return DFU_ERR_NOT_DFU_MODE;
    if (int rc = to_idle(d)) return rc;
    Status s;
    // With a transfer size of 1024, 2500 bytes go out as blocks 0 and 1 of 1024 bytes, block 2 of
    // 452 and the empty block 3.
    uint16_t block = 0;
    for (size_t sent = 0; sent < length; ++block) {
        const uint16_t n = static_cast<uint16_t>(std::min<size_t>(d.transfer_size, length - sent));
        if (control_out(d, dfu::DNLOAD, block, bytes + sent, n) != 0) return DFU_ERR_USB;
        // The device must finish this block before it gets the next. A failed flash write shows up
        // here, not in the transfer itself.
        if (int rc = settle(d, s)) return rc;
        sent += n;
    }
    if (control_out(d, dfu::DNLOAD, block, nullptr, 0) != 0) return DFU_ERR_USB;
    return settle(d, s);
}

// A command block alone (no data after it).
int command(DfuDevice& d, uint8_t code, uint16_t a, uint32_t b) {
    if (!d.ti_extensions) return DFU_ERR_NO_TI_EXTENSIONS;
    uint8_t block[dfu::COMMAND_LENGTH] = {code, 0};
    dfu::put16(block + 2, a);
    dfu::put32(block + 4, b);
    if (!d.dfu_mode) return DFU_ERR_NOT_DFU_MODE;
    if (int rc = to_idle(d)) return rc;
    if (control_out(d, dfu::DNLOAD, 0, block, sizeof block) != 0) return DFU_ERR_USB;
    Status s;
    if (int rc = settle(d, s)) return rc;
    // Ends the download without the empty block, which would start manifestation. The device goes
    // back to dfuIDLE, from where upload can fetch what the command prepared.
    return control_out(d, dfu::ABORT, 0, nullptr, 0);
}

// What a command left to be read, up to `length` bytes.
int upload(DfuDevice& d, std::vector<uint8_t>& out, size_t length) {
    out.clear();
    std::vector<uint8_t> block(d.transfer_size);
    for (uint16_t n = 0; out.size() < length; ++n) {
        // Full blocks are asked for even near the end, so the last one may bring more than wanted;
        // the surplus is cut off below.
        const int got = control_in(d, dfu::UPLOAD, n, block.data(), d.transfer_size);
        if (got < 0) return got;
        out.insert(out.end(), block.begin(), block.begin() + got);
        if (got < d.transfer_size) break;
    }
    if (out.size() > length) out.resize(length);
    // Reaching `length` on a full block leaves the upload open, and to_idle aborts it. Too few
    // bytes is an error, so on 0 `out` holds exactly `length` bytes.
    return to_idle(d) == 0 && out.size() == length ? 0 : DFU_ERR_USB;
}

// On success `info` has exactly DEVICE_INFO_LENGTH bytes, which the fixed offsets in fill_record
// and lm_params_get rely on. On failure it may hold part of an answer.
int device_info(DfuDevice& d, std::vector<uint8_t>& info) {
    if (int rc = command(d, dfu::CMD_INFO, 0, 0)) return rc;
    return upload(d, info, dfu::DEVICE_INFO_LENGTH);
}

// The DFU interface and its functional descriptor in the active
// configuration; false when the device has none.
bool find_dfu_interface(libusb_device* dev, DfuDevice& d) {
    // Reads descriptors without opening the device, so a DFU device closed to this user is still
    // recognised and try_open can report the refusal.
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(dev, &config) != 0) return false;
    bool found = false;
    for (uint8_t i = 0; i < config->bNumInterfaces && !found; ++i) {
        if (config->interface[i].num_altsetting < 1) continue;
        const libusb_interface_descriptor& alt = config->interface[i].altsetting[0];
        if (alt.bInterfaceClass != dfu::INTERFACE_CLASS ||
            alt.bInterfaceSubClass != dfu::INTERFACE_SUBCLASS)
            continue;
        for (int at = 0; at + 1 < alt.extra_length; at += alt.extra[at]) {
            const uint8_t* f = alt.extra + at;
            // A descriptor shorter than the functional one ends the walk, whatever its type;
            // length 0 would otherwise keep `at` in place forever. One that reaches past the given
            // bytes ends it as well.
            if (f[0] < dfu::FUNCTIONAL_LENGTH || at + f[0] > alt.extra_length) break;
            if (f[1] != dfu::FUNCTIONAL_DESCRIPTOR) continue;
            d.interface = alt.bInterfaceNumber;
            d.dfu_mode = alt.bInterfaceProtocol == dfu::PROTOCOL_DFU_MODE;
            d.attributes = f[2];
            d.will_detach = f[2] & dfu::ATTR_WILL_DETACH;
            d.detach_timeout = dfu::get16(f + 3);
            d.transfer_size = dfu::get16(f + 5);
            found = d.transfer_size > 0;
            break;
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

// A short name for the boot loader's part, by the class field of its DID0.
const char* family_name(uint32_t did0) {
    // A DID0 of 0x10050102 shifts to 0x1005 and masks to 0x05, a TM4C123.
    switch ((did0 >> DID0_CLASS_SHIFT) & 0xFF) {
    case 0x05:
        return "TM4C123";
    case 0x0A:
        return "TM4C129";
    default:
        return "LM3S";
    }
}

void fill_record(const DfuDevice& d, const libusb_device_descriptor& desc, uint8_t dfu_name,
                 const std::vector<uint8_t>& info, uint8_t* record) {
    // `record` must have room for DFU_INFO_SIZE bytes. Clearing it first leaves zeros wherever
    // nothing is written below, including the part's fields when `info` is empty.
    std::memset(record, 0, DFU_INFO_SIZE);
    dfu::put16(record, d.vendor);
    dfu::put16(record + 2, d.product);
    dfu::put16(record + 8, d.transfer_size);
    record[10] = d.attributes;
    record[11] = desc.iManufacturer;
    record[12] = desc.iProduct;
    record[13] = desc.iSerialNumber;
    record[14] = dfu_name;
    record[15] = d.ti_extensions ? 1 : 0;
    record[16] = d.dfu_mode ? 1 : 0;
    if (info.size() == dfu::DEVICE_INFO_LENGTH) {
        const uint32_t did0 = dfu::get32(info.data() + 8);
        record[24] = static_cast<uint8_t>(did0 >> 8); // major revision: 'A' + value
        record[25] = static_cast<uint8_t>(did0);      // minor revision
        std::snprintf(reinterpret_cast<char*>(record + 26), TARGET_NAME_MAX, "%s",
                      family_name(did0));
    }
}

// Opens `dev` as a DFU device when it is the wanted one; 0, DFU_ERR_ACCESS or
// DFU_ERR_NOT_FOUND.
int try_open(libusb_device* dev, const libusb_device_descriptor& desc, const char* wanted,
             DfuDevice& d) {
    if (!find_dfu_interface(dev, d)) return DFU_ERR_NOT_FOUND;
    const int rc = libusb_open(dev, &d.handle);
    if (rc != 0) return rc == LIBUSB_ERROR_ACCESS ? DFU_ERR_ACCESS : DFU_ERR_NOT_FOUND;
    d.serial = read_serial(d.handle, desc.iSerialNumber);
    // Must come before the claim, which is when libusb detaches a kernel driver. The result is not
    // needed: where this is unsupported, the claim is tried all the same.
    libusb_set_auto_detach_kernel_driver(d.handle, 1);
    // A device that is not wanted or cannot be claimed is closed here, so after a failure the
    // caller has just the object to delete.
    if ((wanted && d.serial != wanted) || libusb_claim_interface(d.handle, d.interface) != 0) {
        libusb_close(d.handle);
        d.handle = nullptr;
        return DFU_ERR_NOT_FOUND;
    }
    d.vendor = desc.idVendor;
    d.product = desc.idProduct;
    uint8_t query[dfu::TI_QUERY_LENGTH] = {};
    // A device may refuse this query or answer something else. Both mean no extensions, and the
    // open still succeeds.
    d.ti_extensions =
        control_in(d, dfu::TI_REQUEST, dfu::TI_QUERY_VALUE, query, sizeof query) ==
            dfu::TI_QUERY_LENGTH &&
        dfu::get16(query) == dfu::TI_MARKER;
    return 0;
}

void close_device(DfuDevice* d) {
    libusb_release_interface(d->handle, d->interface);
    libusb_close(d->handle);
    delete d;
}

int DFU_CALL lm_init() {
    if (g_ctx) return 0;
    return init_libusb(&g_ctx) == 0 ? 0 : DFU_ERR_INIT;
}

int DFU_CALL lm_device_open(uint16_t vid, uint16_t pid, const DfuGuid*, int, uint8_t* info,
                            DfuHandle* handle) {
    if (!g_ctx || !info || !handle) return DFU_ERR_HANDLE;
    // The serial from wanted_probe_serial comes first. The switched probe's serial narrows only
    // identities with DFU firmware, so a search for running firmware is not tied to it.
    const char* wanted = wanted_probe_serial();
    const ProbeIdentity* id = find_probe_identity(vid, pid);
    if (!wanted && id && id->firmware == ProbeFirmware::dfu && !g_switched_serial.empty())
        wanted = g_switched_serial.c_str();
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(g_ctx, &list);
    if (count < 0) return DFU_ERR_USB;
    int result = DFU_ERR_NOT_FOUND;
    // The first device that opens ends the loop. A refusal is remembered in `result`, but a later
    // match that opens replaces it with 0.
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(list[i], &desc) != 0 || desc.idVendor != vid ||
            desc.idProduct != pid)
            continue;
        auto* d = new DfuDevice;
        const int rc = try_open(list[i], desc, wanted, *d);
        if (rc != 0) {
            delete d;
            if (rc == DFU_ERR_ACCESS) result = rc;
            continue;
        }
        std::vector<uint8_t> device;
        // A failed info read does not fail the open. Clearing drops a partial answer, so the
        // record's part fields stay zero.
        if (d->dfu_mode && d->ti_extensions && device_info(*d, device) != 0) device.clear();
        uint8_t dfu_name = 0;
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(list[i], &config) == 0) {
            for (uint8_t n = 0; n < config->bNumInterfaces; ++n)
                if (config->interface[n].num_altsetting > 0 &&
                    config->interface[n].altsetting[0].bInterfaceNumber == d->interface)
                    dfu_name = config->interface[n].altsetting[0].iInterface;
            libusb_free_config_descriptor(config);
        }
        fill_record(*d, desc, dfu_name, device, info);
        *handle = d;
        result = 0;
        break;
    }
    libusb_free_device_list(list, 1);
    return result;
}

int DFU_CALL lm_device_close(DfuHandle handle, int reset) {
    DfuDevice* d = device_of(handle);
    if (!d) return DFU_ERR_HANDLE;
    // The boot loader starts the firmware it now holds; the device leaves the
    // bus at once, so the command's own answer may be lost.
    if (reset && d->dfu_mode && d->ti_extensions) {
        // The bytes after the code are zero. If the device cannot be brought to dfuIDLE the
        // command is skipped, but the handle is closed anyway.
        uint8_t block[dfu::COMMAND_LENGTH] = {dfu::CMD_RESET};
        if (to_idle(*d) == 0) control_out(*d, dfu::DNLOAD, 0, block, sizeof block);
    } else if (reset && d->dfu_mode) {
        // Without TI's reset command, a bus reset is the way out of DFU mode. A device in runtime
        // mode gets neither and is just closed.
        libusb_reset_device(d->handle);
    }
    close_device(d);
    return 0;
}

void DFU_CALL lm_unused() {}

int DFU_CALL lm_string_get(DfuHandle handle, uint8_t index, char* text, uint32_t* length) {
    DfuDevice* d = device_of(handle);
    if (!d || !text || !length || *length == 0) return DFU_ERR_HANDLE;
    // A descriptor uses index 0 to say that it has no such string; USB itself keeps that index for
    // the list of languages.
    if (index == 0) return DFU_ERR_NOT_FOUND;
    // `*length` comes in as the buffer's size and goes out as the number of characters, without
    // the terminator.
    const int size = static_cast<int>(std::min<uint32_t>(*length, 256));
    const int n = libusb_get_string_descriptor_ascii(d->handle, index,
                                                     reinterpret_cast<unsigned char*>(text), size);
    if (n < 0) return DFU_ERR_USB;
    text[std::min(n, size - 1)] = '\0';
    *length = static_cast<uint32_t>(n);
    return 0;
}

int DFU_CALL lm_params_get(DfuHandle handle, uint8_t* params) {
    DfuDevice* d = device_of(handle);
    if (!d || !params) return DFU_ERR_HANDLE;
    std::vector<uint8_t> info;
    if (int rc = device_info(*d, info)) return rc;
    // Pages, page size, flash top, application start.
    dfu::put16(params, dfu::get16(info.data() + 2));
    // The info block has the page size before the page count, `params` the other way round, hence
    // the crossed offsets.
    dfu::put16(params + 2, dfu::get16(info.data()));
    dfu::put32(params + 4, dfu::get32(info.data() + 12));
    dfu::put32(params + 8, dfu::get32(info.data() + 16));
    return 0;
}

// The suffix's length when the image ends in a valid DFU suffix, else 0.
size_t suffix_length(const uint8_t* image, uint32_t length) {
    if (length < dfu::SUFFIX_LENGTH) return 0;
    const uint8_t* s = image + length - dfu::SUFFIX_LENGTH;
    // s[11] is the suffix's own length. A longer suffix extends towards the front, so this value
    // is returned and not the constant, once it is known to fit the image.
    if (s[8] != 'U' || s[9] != 'F' || s[10] != 'D' || s[11] < dfu::SUFFIX_LENGTH ||
        s[11] > length)
        return 0;
    // The suffix's CRC: CRC-32 without its final inversion, over all but
    // itself.
    const uint32_t crc = ~probedrv::crc32_update(0, image, length - 4);
    return dfu::get32(s + 12) == crc ? s[11] : 0;
}

int DFU_CALL lm_is_valid_image(DfuHandle handle, uint8_t* image, uint32_t length,
                               uint8_t* has_prefix) {
    DfuDevice* d = device_of(handle);
    if (!d || !image || !has_prefix) return DFU_ERR_HANDLE;
    *has_prefix = 0;
    const size_t suffix = suffix_length(image, length);
    if (suffix == 0) return DFU_ERR_NOT_DFU_IMAGE;
    const uint8_t* s = image + length - dfu::SUFFIX_LENGTH;
    const uint16_t product = dfu::get16(s + 2);
    const uint16_t vendor = dfu::get16(s + 4);
    // An image for this probe names one of its identities, or any device.
    if (!(vendor == dfu::WILDCARD_ID && product == dfu::WILDCARD_ID) &&
        !find_probe_identity(vendor, product))
        return DFU_ERR_UNSUPPORTED;
    // A prefix counts only when its length field equals the payload less the header. An image with
    // a suffix alone still returns 0, with `*has_prefix` left at 0.
    const size_t payload = length - suffix;
    *has_prefix = payload >= dfu::COMMAND_LENGTH && image[0] == dfu::CMD_PROG && image[1] == 0 &&
                  dfu::get32(image + 4) == payload - dfu::COMMAND_LENGTH;
    return 0;
}

// Programs `bytes` (a program command's header and its data) and, when
// asked, reads the data back.
int program(DfuDevice& d, const uint8_t* bytes, size_t length, bool verify) {
    if (!d.ti_extensions) return DFU_ERR_NO_TI_EXTENSIONS;
    if (int rc = download(d, bytes, length)) return rc;
    if (!verify) return 0;
    // The callers guarantee a whole header whose size field matches the data after it. The
    // comparison below relies on that to stay inside `bytes`.
    const uint32_t size = dfu::get32(bytes + 4);
    if (int rc = command(d, dfu::CMD_READ, dfu::get16(bytes + 2), size)) return rc;
    std::vector<uint8_t> back;
    if (int rc = upload(d, back, size)) return rc;
    return std::equal(back.begin(), back.end(), bytes + dfu::COMMAND_LENGTH) ? 0 : DFU_ERR_VERIFY;
}

int DFU_CALL lm_download(DfuHandle handle, uint8_t* image, uint32_t length, int verify, int,
                         int) {
    DfuDevice* d = device_of(handle);
    if (!d || !image) return DFU_ERR_HANDLE;
    const size_t suffix = suffix_length(image, length);
    // The ids in the suffix are not compared here; lm_is_valid_image does that, so it has to be
    // called first.
    if (suffix == 0) return DFU_ERR_NOT_DFU_IMAGE;
    const size_t payload = length - suffix;
    if (payload < dfu::COMMAND_LENGTH || image[0] != dfu::CMD_PROG ||
        dfu::get32(image + 4) != payload - dfu::COMMAND_LENGTH)
        return DFU_ERR_NOT_DFU_IMAGE;
    return program(*d, image, payload, verify != 0);
}

int DFU_CALL lm_download_bin(DfuHandle handle, uint8_t* image, uint32_t length, uint32_t address,
                             int verify, int) {
    DfuDevice* d = device_of(handle);
    if (!d || (!image && length)) return DFU_ERR_HANDLE;
    // The header carries the address as a 16-bit count of BLOCK_UNIT: in 1 KB units, 0x1800
    // becomes 6. An empty image gets the same error.
    if (address % dfu::BLOCK_UNIT != 0 || address / dfu::BLOCK_UNIT > 0xFFFF || length == 0)
        return DFU_ERR_ADDRESS;
    // The same bytes a prefixed image carries.
    std::vector<uint8_t> bytes(dfu::COMMAND_LENGTH);
    bytes[0] = dfu::CMD_PROG;
    dfu::put16(bytes.data() + 2, static_cast<uint16_t>(address / dfu::BLOCK_UNIT));
    dfu::put32(bytes.data() + 4, length);
    bytes.insert(bytes.end(), image, image + length);
    return program(*d, bytes.data(), bytes.size(), verify != 0);
}

const char* DFU_CALL lm_error_string(int error) {
    static constexpr const char* STATUS_NAMES[] = {
        "OK",          "errTARGET",  "errFILE",    "errWRITE",        "errERASE",    "errCHECK_ERASED",
        "errPROG",     "errVERIFY",  "errADDRESS", "errNOTDONE",      "errFIRMWARE", "errVENDOR",
        "errUSBR",     "errPOR",     "errUNKNOWN", "errSTALLEDPKT"};
    // One buffer per thread; its text lasts until the same thread asks for another device status.
    static thread_local char text[64];
    // Undoes the folding in settle: -263 gives index 7, errVERIFY. The sixteen names cover -256
    // down to -271.
    if (error <= DFU_ERR_DEVICE_STATUS && error > DFU_ERR_DEVICE_STATUS - 16) {
        std::snprintf(text, sizeof text, "the device reported %s",
                      STATUS_NAMES[DFU_ERR_DEVICE_STATUS - error]);
        return text;
    }
    switch (error) {
    case 0:
        return "no error";
    case DFU_ERR_HANDLE:
        return "no such device handle";
    case DFU_ERR_USB:
        return "USB transfer failed";
    case DFU_ERR_NOT_DFU_MODE:
        return "the device is not in DFU mode";
    case DFU_ERR_NOT_DFU_IMAGE:
        return "not a DFU image";
    case DFU_ERR_UNSUPPORTED:
        return "the image is for another device";
    case DFU_ERR_NO_TI_EXTENSIONS:
        return "the device lacks TI's DFU extensions";
    case DFU_ERR_ADDRESS:
        return "the address is not on a 1 KB block";
    case DFU_ERR_NOT_FOUND:
        return "no such device";
    case DFU_ERR_VERIFY:
        return "the flash does not read back as written";
    case DFU_ERR_ACCESS:
        return "no permission to open the device";
    case DFU_ERR_INIT:
        return "libusb could not start";
    default:
        return "unknown error";
    }
}

int DFU_CALL lm_mode_switch(DfuHandle handle) {
    DfuDevice* d = device_of(handle);
    if (!d) return DFU_ERR_HANDLE;
    if (d->dfu_mode) return 0;
    // Noted before the request, since the device may leave the bus right after it. An empty serial
    // narrows nothing in the next open.
    g_switched_serial = d->serial;
    if (control_out(*d, dfu::DETACH, d->detach_timeout, nullptr, 0) != 0) return DFU_ERR_USB;
    // A device that does not leave by itself waits for a bus reset.
    if (!d->will_detach) libusb_reset_device(d->handle);
    return 0;
}

// Filled by position, so the order must follow the members of dfu_api.
constexpr dfu_api USB_DFU_API = {
    lm_init,          lm_device_open, lm_device_close, lm_unused,    lm_string_get,
    lm_params_get,    lm_is_valid_image, lm_download,  lm_download_bin, lm_unused,
    lm_unused,        lm_unused,      lm_unused,       lm_error_string, lm_mode_switch,
};

} // namespace

const dfu_api& usb_dfu_api() {
    return USB_DFU_API;
}
