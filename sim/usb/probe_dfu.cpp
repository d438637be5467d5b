/*
 * Plays the DFU side of an emulated probe on a flash image held in memory. A class request enters
 * through request(), which answers the firmware's few runtime requests or, in DFU mode, drives the
 * state kept in state_. Downloads carry command blocks that erase, program or check the flash or
 * fill the upload buffer, which later uploads drain. A refused step in DFU mode goes through
 * fail(), and the host then has to send CLRSTATUS. Nothing here locks; callers use it under the
 * probe's lock.
 */
#include "sim/usb/probe_dfu.h"

#include <algorithm>
#include <cstring>

#include "tools/fwflip/dfu_protocol.h"

namespace usbemu {

namespace {

constexpr uint8_t ERASED = 0xFF;

} // namespace

ProbeDfu::ProbeDfu(std::vector<uint8_t> flash, std::vector<FirmwareImage> images)
    : flash_(std::move(flash)), images_(std::move(images)) {
    // A shorter image is padded with erased bytes and a longer one cut, so flash_ has exactly
    // PROBE_FLASH_SIZE bytes; the range checks in command() rely on that.
    flash_.resize(PROBE_FLASH_SIZE, ERASED);
    start(false);
}

// Compares the flash from PROBE_APP_START with the images in order; the first match wins, and
// bytes behind the image are not looked at. Erased flash matches no image with other content and
// so gives the boot loader.
ProbeFirmware ProbeDfu::boot_identity() const {
    for (const FirmwareImage& image : images_) {
        // An empty image would match any flash, and an oversized one would be compared past the
        // end of flash_.
        if (image.bytes.empty() || image.bytes.size() > PROBE_FLASH_SIZE - PROBE_APP_START)
            continue;
        if (std::equal(image.bytes.begin(), image.bytes.end(), flash_.begin() + PROBE_APP_START))
            return image.firmware;
    }
    return ProbeFirmware::dfu;
}

// Erases the whole application area first, so nothing of a longer, older image stays behind. An
// image over 0x20000 - 0x1800 = 124928 bytes is cut to fit.
void ProbeDfu::install(const std::vector<uint8_t>& image) {
    const size_t n = std::min<size_t>(image.size(), PROBE_FLASH_SIZE - PROBE_APP_START);
    std::fill(flash_.begin() + PROBE_APP_START, flash_.end(), ERASED);
    std::copy_n(image.begin(), n, flash_.begin() + PROBE_APP_START);
}

// Forgets an open program command and unread upload data but keeps the flash. CLRSTATUS uses it
// too, as the way out of the error state.
void ProbeDfu::start(bool dfu_mode) {
    state_ = dfu_mode ? dfu::IDLE : dfu::APP_IDLE;
    status_ = dfu::OK;
    programming_ = false;
    program_left_ = 0;
    upload_.clear();
    upload_at_ = 0;
}

int ProbeDfu::fail(uint8_t status) {
    status_ = status;
    state_ = dfu::ERROR;
    programming_ = false;
    upload_.clear();
    return -1;
}

int ProbeDfu::status_answer(uint8_t* data, uint16_t length) {
    if (length < dfu::STATUS_LENGTH) return -1;
    // The boot loader works through each block before it answers, so no
    // poll time is ever asked for.
    const uint8_t answer[dfu::STATUS_LENGTH] = {status_, 0, 0, 0, state_, 0};
    std::memcpy(data, answer, sizeof answer);
    return dfu::STATUS_LENGTH;
}

int ProbeDfu::request(bool dfu_mode, uint8_t request_type, uint8_t request, uint16_t value,
                      uint8_t* data, uint16_t length, DfuEvent& event) {
    const bool in = request_type == dfu::REQUEST_IN;
    if (!in && request_type != dfu::REQUEST_OUT) return -1;
    if (in && request == dfu::TI_REQUEST) {
        if (value != dfu::TI_QUERY_VALUE || length < dfu::TI_QUERY_LENGTH) return -1;
        dfu::put16(data, dfu::TI_MARKER);
        dfu::put16(data + 2, dfu::TI_VERSION);
        return dfu::TI_QUERY_LENGTH;
    }
    if (!dfu_mode) return runtime_request(request, value, data, length, event);

    // Asking for the status is what moves a download on: a host that sends its next block without
    // it still meets DNLOAD_SYNC in download() and gets an error.
    if (in && request == dfu::GETSTATUS) {
        if (state_ == dfu::DNLOAD_SYNC) state_ = dfu::DNLOAD_IDLE;
        // Manifestation is done by the time it is asked about; the boot
        // loader stays (manifestation tolerant).
        else if (state_ == dfu::MANIFEST_SYNC)
            state_ = dfu::IDLE;
        return status_answer(data, length);
    }
    if (in && request == dfu::GETSTATE) {
        if (length < 1) return -1;
        data[0] = state_;
        return 1;
    }
    if (!in && request == dfu::CLRSTATUS) {
        if (state_ != dfu::ERROR) return fail(dfu::ERR_STALLEDPKT);
        start(true);
        return 0;
    }
    // From here on requests stall without touching status_, so GETSTATUS still tells the first
    // cause.
    if (state_ == dfu::ERROR) return -1;
    if (!in && request == dfu::ABORT) {
        if (state_ != dfu::IDLE && state_ != dfu::DNLOAD_IDLE && state_ != dfu::UPLOAD_IDLE)
            return fail(dfu::ERR_STALLEDPKT);
        // What a read or information command left for the uploads stays:
        // the host aborts the command's download to get to them.
        state_ = dfu::IDLE;
        programming_ = false;
        return 0;
    }
    if (!in && request == dfu::DNLOAD) return download(data, length, event);
    if (in && request == dfu::UPLOAD) return upload(data, length);
    return fail(dfu::ERR_STALLEDPKT);
}

// A stall in runtime mode leaves state_ and status_ alone instead of going through fail().
// Detaching just reports the event; the mode changes with the next start().
int ProbeDfu::runtime_request(uint8_t request, uint16_t, uint8_t* data, uint16_t length,
                              DfuEvent& event) {
    switch (request) {
    case dfu::DETACH:
        // The firmware leaves for the boot loader on its own (will-detach).
        state_ = dfu::APP_DETACH;
        event = DfuEvent::detach;
        return 0;
    case dfu::GETSTATUS:
        return status_answer(data, length);
    case dfu::GETSTATE:
        if (length < 1) return -1;
        data[0] = state_;
        return 1;
    default:
        return -1;
    }
}

// Takes one block. From IDLE it must hold a command; from DNLOAD_IDLE it continues the open
// program command or, when none is open, holds the next command. An empty block ends the download,
// but not while announced program bytes are outstanding.
int ProbeDfu::download(const uint8_t* data, uint16_t length, DfuEvent& event) {
    if (state_ == dfu::IDLE) {
        if (length == 0) return fail(dfu::ERR_STALLEDPKT);
        if (!command(data, length, event)) return -1;
        state_ = dfu::DNLOAD_SYNC;
        return 0;
    }
    if (state_ != dfu::DNLOAD_IDLE) return fail(dfu::ERR_STALLEDPKT);
    if (length == 0) {
        if (programming_) return fail(dfu::ERR_NOTDONE);
        state_ = dfu::MANIFEST_SYNC;
        return 0;
    }
    // More data of a program command, or (after another command) the next
    // command.
    if (programming_ ? !program(data, length) : !command(data, length, event)) return -1;
    state_ = dfu::DNLOAD_SYNC;
    return 0;
}

bool ProbeDfu::command(const uint8_t* block, uint16_t length, DfuEvent& event) {
    if (length < dfu::COMMAND_LENGTH || block[1] != 0) return refuse(dfu::ERR_FILE);
    const uint32_t start = dfu::get16(block + 2) * dfu::BLOCK_UNIT;
    const uint32_t count = dfu::get32(block + 4);
    // Testing count first keeps the subtraction from wrapping. For start 0x1F000 a count of 0x1000
    // just fits, and 0x1001 does not.
    const bool in_flash = count <= PROBE_FLASH_SIZE && start <= PROBE_FLASH_SIZE - count;
    switch (block[0]) {
    case dfu::CMD_PROG:
        // The boot loader never overwrites itself.
        if (!in_flash || count == 0 || start < PROBE_APP_START)
            return refuse(dfu::ERR_ADDRESS);
        {
            // Whole blocks are erased, as flash requires. With 1 KB blocks, start 6144 and count
            // 1500 end at 7644, rounded up to 8192, so two blocks go.
            const uint32_t end =
                (start + count + dfu::BLOCK_UNIT - 1) / dfu::BLOCK_UNIT * dfu::BLOCK_UNIT;
            std::fill(flash_.begin() + start, flash_.begin() + std::min(end, PROBE_FLASH_SIZE),
                      ERASED);
        }
        // Set before program() runs, which clears it again when this first block already holds all
        // the data.
        programming_ = true;
        program_at_ = start;
        program_left_ = count;
        return program(block + dfu::COMMAND_LENGTH, length - dfu::COMMAND_LENGTH);
    case dfu::CMD_READ:
        if (!in_flash) return refuse(dfu::ERR_ADDRESS);
        upload_.assign(flash_.begin() + start, flash_.begin() + start + count);
        upload_at_ = 0;
        return true;
    case dfu::CMD_CHECK:
        if (!in_flash) return refuse(dfu::ERR_ADDRESS);
        if (!std::all_of(flash_.begin() + start, flash_.begin() + start + count,
                         [](uint8_t b) { return b == ERASED; }))
            return refuse(dfu::ERR_CHECK_ERASED);
        return true;
    case dfu::CMD_ERASE: {
        // The erase command counts blocks in a 16-bit field, so it has its own range check;
        // in_flash reads the count as bytes. Zero blocks succeed and erase nothing.
        const uint32_t first = dfu::get16(block + 2) * dfu::BLOCK_UNIT;
        const uint32_t bytes = dfu::get16(block + 4) * dfu::BLOCK_UNIT;
        if (first < PROBE_APP_START || bytes > PROBE_FLASH_SIZE ||
            first > PROBE_FLASH_SIZE - bytes)
            return refuse(dfu::ERR_ADDRESS);
        std::fill(flash_.begin() + first, flash_.begin() + first + bytes, ERASED);
        return true;
    }
    case dfu::CMD_INFO: {
        upload_.assign(dfu::DEVICE_INFO_LENGTH, 0);
        uint8_t* p = upload_.data();
        dfu::put16(p, dfu::BLOCK_UNIT);
        dfu::put16(p + 2, PROBE_FLASH_SIZE / dfu::BLOCK_UNIT);
        dfu::put32(p + 4, PROBE_DID1);
        dfu::put32(p + 8, PROBE_DID0);
        dfu::put32(p + 12, PROBE_FLASH_SIZE);
        dfu::put32(p + 16, PROBE_APP_START);
        upload_at_ = 0;
        return true;
    }
    case dfu::CMD_BIN:
        return true;
    case dfu::CMD_RESET:
        event = DfuEvent::reboot;
        return true;
    default:
        return refuse(dfu::ERR_TARGET);
    }
}

bool ProbeDfu::program(const uint8_t* data, uint32_t length) {
    // Refused before a byte is written, so program_at_ stays within the range that command()
    // checked.
    if (length > program_left_) return refuse(dfu::ERR_ADDRESS);
    // Flash bits only go from 1 to 0 when programmed.
    for (uint32_t i = 0; i < length; ++i)
        flash_[program_at_ + i] &= data[i];
    program_at_ += length;
    program_left_ -= length;
    if (program_left_ == 0) programming_ = false;
    return true;
}

// A 1500-byte read fetched in 1024-byte requests gives 1024 bytes and UPLOAD_IDLE, then 476 bytes
// and IDLE. Data that ends exactly on a full request takes one more, which returns 0 bytes.
int ProbeDfu::upload(uint8_t* data, uint16_t length) {
    if (state_ != dfu::IDLE && state_ != dfu::UPLOAD_IDLE) return fail(dfu::ERR_STALLEDPKT);
    const size_t n = std::min<size_t>(length, upload_.size() - upload_at_);
    std::memcpy(data, upload_.data() + upload_at_, n);
    upload_at_ += n;
    // A short block ends the upload.
    if (n < length) {
        upload_.clear();
        upload_at_ = 0;
        state_ = dfu::IDLE;
    } else {
        state_ = dfu::UPLOAD_IDLE;
    }
    return static_cast<int>(n);
}

} // namespace usbemu
