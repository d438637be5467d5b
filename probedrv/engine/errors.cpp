/*
 * Keeps one process-wide error code and turns it into text. Recording swaps a code in only while
 * the stored one is 0, so a later failure changes neither the code nor its detail text. The detail
 * text lives apart from the fixed table and is tied to its code by a second variable: the current
 * message is the detail text when both codes match, otherwise the table row. The general text
 * buffer takes no part in this lookup.
 */
#include "probedrv/engine/errors.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

struct ErrorRow {
    int32_t code;
    const char* message;
};

// Code 35 has no row; the row with code 49 ends the table and never matches.
constexpr ErrorRow error_table[] = {
    {0, "OK"},
    {1, "Invalid adapter name"},
    {2, "Invalid port"},
    {3, "Invalid adapter clock"},
    {4, "Adapter not found"},
    {5, "Device not found"},
    {6, "USB communication failed"},
    {7, "Reset timeout"},
    {8, "Could not load the dependent dll"},
    {9, "Load gdbserver argument error"},
    {10, "Load global config xml failed or had bad setting"},
    {11, "Device XML file not find"},
    {12, "Device debugsetting XML load failed or had bad setting"},
    {13, "Bad device name, context init failed !"},
    {14, "Device XML has bad setting"},
    {15, "illegal elf file"},
    {16, "elf file missing sector info"},
    {17, "can't get algorithm port"},
    {18, "uplevel init failed"},
    {19, "connect to target failed"},
    {20, "bad algorithm type"},
    {21, "adapter not support the chip arch"},
    {22, "Unsupported image format. The file may be corrupt"},
    {23, "No support processor is specified"},
    {24, "No target image file is specified"},
    {25, "No processor sram info is specified"},
    {26, "Invaild erase option"},
    {27, "Invaild erase range"},
    {28, "Invaild driver file"},
    {29, "Invalid driver file extension"},
    {30, "Failed to open flash driver file"},
    {31, "Failed to parse flash driver file"},
    {32, "No more driver support"},
    {33, "No flash driver function is found "},
    {34, "Flash driver function execute timeout"},
    {36, "Flash driver function execute error"},
    {37, "Invaild erase range size"},
    {38, "Invaild erase start address"},
    {39, "Lack of infomation on flash sectors description"},
    {40, "Invaild program offset,must be integer multiple of the page size"},
    {41, "An image file is not specified when try to erase affected"},
    {42, "Error occurs when open the image file"},
    {43, "Error occurs when read the image file"},
    {44, "Can not support Image file type"},
    {45, "Target image file is not specified"},
    {46, "Target image file size is too large"},
    {47, "Blank Check fails"},
    {48, "Verify fails"},
    {50, "Image data outside flash"},
    {51, "Option string too long"},
    {49, ""},
};

// Threads of the host may fail at the same time; the first store still wins.
std::atomic<int32_t> g_last_error{0};
char g_message_buffer[MESSAGE_BUFFER_SIZE];
// The message of the code recorded with a detail; code 0 when there is none.
int32_t g_detail_code = 0;
char g_detail_message[MESSAGE_BUFFER_SIZE];

} // namespace

void record_error(int32_t code) {
    int32_t expected = 0;
    g_last_error.compare_exchange_strong(expected, code);
}

void record_error_detail(int32_t code, const char* detail) {
    int32_t expected = 0;
    // A call that finds a code already stored leaves here, before it can overwrite the detail text
    // belonging to that code.
    if (!g_last_error.compare_exchange_strong(expected, code)) return;
    const char* message = error_message_for(code);
    // Without a table row or a detail the code stays recorded, and error_message falls back to the
    // table.
    if (!message || !detail) return;
    // A longer text is cut to 511 characters and the terminator.
    std::snprintf(g_detail_message, sizeof g_detail_message, "%s: %s", message, detail);
    g_detail_code = code;
}

int32_t last_error() {
    return g_last_error.load();
}

void set_last_error(int32_t code) {
    // Storing another code drops the detail for good: after 50 with a detail, storing 5 and then
    // 50 again gives the plain table text. Storing 50 over 50 keeps the detail.
    if (code != g_detail_code) g_detail_code = 0;
    g_last_error.store(code);
}

const char* error_message_for(int32_t code) {
    for (const ErrorRow& row : error_table) {
        // The end is found by this code, not by order, so rows 50 and 51 must stand before it.
        // Looking up 49 gives null, as 35 does.
        if (row.code == 49) break;
        if (row.code == code) return row.message;
    }
    return nullptr;
}

const char* error_message() {
    const int32_t code = last_error();
    // In g_detail_code 0 means no detail, so code 0 must not match it and goes to the table for
    // "OK".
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
    g_detail_code = 0;
    clear_message_buffer();
}
