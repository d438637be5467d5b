/*
 * Keeps one process-wide error code and turns codes into fixed texts by a linear search of a
 * table. The first failure wins because a code is stored by compare-and-exchange against 0, and
 * only an unconditional store or a reset changes it afterwards. A detail text can be kept beside
 * the code; the message lookup prefers it as long as the code it was recorded with is still the
 * current one.
 */
#include "probedrv/base/errors.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace probedrv {

namespace {

struct ErrorRow {
    int32_t code;
    const char* message;
};

// Code 35 has no row; the row with code 49 ends the table and never matches.
constexpr ErrorRow error_table[] = {
    {ERR_OK, "OK"},
    {ERR_INVALID_ADAPTER, "Invalid adapter name"},
    {ERR_INVALID_PORT, "Invalid port"},
    {ERR_INVALID_CLOCK, "Invalid adapter clock"},
    {ERR_ADAPTER_NOT_FOUND, "Adapter not found"},
    {ERR_DEVICE_NOT_FOUND, "Device not found"},
    {ERR_USB_FAILED, "USB communication failed"},
    {ERR_RESET_TIMEOUT, "Reset timeout"},
    {ERR_DEPENDENT_LIBRARY, "Could not load the dependent dll"},
    {ERR_GDBSERVER_ARGUMENT, "Load gdbserver argument error"},
    {ERR_GLOBAL_CONFIG, "Load global config xml failed or had bad setting"},
    {ERR_DEVICE_FILE_NOT_FOUND, "Device XML file not find"},
    {ERR_DEBUG_SETTING, "Device debugsetting XML load failed or had bad setting"},
    {ERR_BAD_DEVICE_NAME, "Bad device name, context init failed !"},
    {ERR_DEVICE_FILE_BAD, "Device XML has bad setting"},
    {ERR_ILLEGAL_ELF, "illegal elf file"},
    {ERR_ELF_NO_SECTORS, "elf file missing sector info"},
    {ERR_ALGO_PORT, "can't get algorithm port"},
    {ERR_HOST_REQUEST_FAILED, "uplevel init failed"},
    {ERR_CONNECT_FAILED, "connect to target failed"},
    {ERR_BAD_ALGO_TYPE, "bad algorithm type"},
    {ERR_ARCH_UNSUPPORTED, "adapter not support the chip arch"},
    {ERR_IMAGE_FORMAT, "Unsupported image format. The file may be corrupt"},
    {ERR_NO_PROCESSOR, "No support processor is specified"},
    {ERR_NO_IMAGE_FILE, "No target image file is specified"},
    {ERR_NO_RAM_INFO, "No processor sram info is specified"},
    {ERR_BAD_ERASE_OPTION, "Invaild erase option"},
    {ERR_BAD_ERASE_RANGE, "Invaild erase range"},
    {ERR_ALGO_DOES_NOT_FIT, "Invaild driver file"},
    {ERR_BAD_DRIVER_EXTENSION, "Invalid driver file extension"},
    {ERR_FLASH_FILE_OPEN, "Failed to open flash driver file"},
    {ERR_FLASH_FILE_PARSE, "Failed to parse flash driver file"},
    {ERR_NO_MORE_DRIVERS, "No more driver support"},
    {ERR_FLASH_FUNC_MISSING, "No flash driver function is found "},
    {ERR_FLASH_FUNC_TIMEOUT, "Flash driver function execute timeout"},
    {ERR_FLASH_FUNC_FAILED, "Flash driver function execute error"},
    {ERR_BAD_ERASE_SIZE, "Invaild erase range size"},
    {ERR_BAD_ERASE_START, "Invaild erase start address"},
    {ERR_NO_SECTOR_INFO, "Lack of infomation on flash sectors description"},
    {ERR_BAD_PROGRAM_OFFSET, "Invaild program offset,must be integer multiple of the page size"},
    {ERR_ERASE_WITHOUT_IMAGE, "An image file is not specified when try to erase affected"},
    {ERR_IMAGE_OPEN, "Error occurs when open the image file"},
    {ERR_IMAGE_READ, "Error occurs when read the image file"},
    {ERR_IMAGE_TYPE, "Can not support Image file type"},
    {ERR_IMAGE_NOT_GIVEN, "Target image file is not specified"},
    {ERR_IMAGE_TOO_LARGE, "Target image file size is too large"},
    {ERR_BLANK_CHECK_FAILED, "Blank Check fails"},
    {ERR_VERIFY_FAILED, "Verify fails"},
    {ERR_IMAGE_OUTSIDE_FLASH, "Image data outside flash"},
    {ERR_OPTIONS_TOO_LONG, "Option string too long"},
    {ERR_ERASE_MODE_REFUSED, "Erase mode must be 0 (none), 1 (sectors) or 2 (full chip)"},
    {ERR_ALGO_FILE_MISSING, "Flash algorithm file not found"},
    {ERR_ALGO_SECTORS_TOO_SMALL, "Flash algorithm's sectors are smaller than the chip erases"},
    {ERR_ERASE_NOT_BLANK, "Flash not blank after the erase (write-protected?)"},
    {49, ""},
};

// Threads of the host may fail at the same time; the first store still wins.
std::atomic<int32_t> g_last_error{0};
// Handed out by pointer, so callers share this storage and a new text replaces the one before it.
char g_message_buffer[MESSAGE_BUFFER_SIZE];
// The message of the code recorded with a detail; code 0 when there is none.
int32_t g_detail_code = 0;
// Means something only while g_detail_code is non-zero; that code, not the content here, decides
// whether the text is used.
char g_detail_message[MESSAGE_BUFFER_SIZE];

} // namespace

void record_error(int32_t code) {
    int32_t expected = 0;
    // The exchange succeeds only while the stored code is 0. With 19 recorded, a later 34 changes
    // nothing; recording 0 never has an effect.
    g_last_error.compare_exchange_strong(expected, code);
}

void record_error_detail(int32_t code, const char* detail) {
    int32_t expected = 0;
    // A caller that lost to an earlier failure leaves before touching the detail, so the text
    // keeps belonging to the code that was stored.
    if (!g_last_error.compare_exchange_strong(expected, code)) return;
    const char* message = error_message_for(code);
    // The code stays recorded even when no text can be built; error_message then falls back to the
    // table.
    if (!message || !detail) return;
    // A long detail is cut at 511 characters and still terminated.
    std::snprintf(g_detail_message, sizeof g_detail_message, "%s: %s", message, detail);
    g_detail_code = code;
}

int32_t last_error() {
    return g_last_error.load();
}

void set_last_error(int32_t code) {
    // Storing another code drops the detail for good. After a detailed 34, a store of 0 and a
    // plain 34, the message is the table's text again and not the old range. Storing the same code
    // keeps the detail.
    if (code != g_detail_code) g_detail_code = 0;
    g_last_error.store(code);
}

const char* error_message_for(int32_t code) {
    for (const ErrorRow& row : error_table) {
        // Tested before the comparison with `code`, so asking for 49 gives null like an unknown
        // code and not the empty text of the end row.
        if (row.code == 49) break;
        if (row.code == code) return row.message;
    }
    return nullptr;
}

const char* error_message() {
    const int32_t code = last_error();
    // Code 0 is excluded because g_detail_code is also 0 when there is no detail; without the
    // test, success would return the detail buffer instead of "OK".
    if (code != 0 && code == g_detail_code) return g_detail_message;
    return error_message_for(code);
}

char* message_buffer() {
    return g_message_buffer;
}

void clear_message_buffer() {
    std::memset(g_message_buffer, 0, sizeof(g_message_buffer));
}

void reset_errors() {
    g_last_error.store(0);
    // Clearing the code is enough to retire the detail; its old text can stay in the buffer
    // unread.
    g_detail_code = 0;
    clear_message_buffer();
}

} // namespace probedrv
