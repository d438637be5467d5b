#pragma once
// The driver's one error code and its messages. The first failure is the one
// reported: a code is stored only while none is recorded.
#include <cstddef>
#include <cstdint>

namespace probedrv {

// Every code of the driver; errors.cpp holds the message of each, and a
// code is named here even where the driver records it nowhere today.
constexpr int32_t ERR_OK = 0;
constexpr int32_t ERR_INVALID_ADAPTER = 1;
constexpr int32_t ERR_INVALID_PORT = 2;
constexpr int32_t ERR_INVALID_CLOCK = 3;
constexpr int32_t ERR_ADAPTER_NOT_FOUND = 4;
constexpr int32_t ERR_DEVICE_NOT_FOUND = 5;
constexpr int32_t ERR_USB_FAILED = 6;
constexpr int32_t ERR_RESET_TIMEOUT = 7;
constexpr int32_t ERR_DEPENDENT_LIBRARY = 8;
constexpr int32_t ERR_GDBSERVER_ARGUMENT = 9;
constexpr int32_t ERR_GLOBAL_CONFIG = 10;
constexpr int32_t ERR_DEVICE_FILE_NOT_FOUND = 11;
constexpr int32_t ERR_DEBUG_SETTING = 12;
constexpr int32_t ERR_BAD_DEVICE_NAME = 13;
constexpr int32_t ERR_DEVICE_FILE_BAD = 14;
constexpr int32_t ERR_ILLEGAL_ELF = 15;
constexpr int32_t ERR_ELF_NO_SECTORS = 16;
constexpr int32_t ERR_ALGO_PORT = 17;
// "uplevel init failed": the driver could not finish the host's request.
constexpr int32_t ERR_HOST_REQUEST_FAILED = 18;
constexpr int32_t ERR_CONNECT_FAILED = 19;
constexpr int32_t ERR_BAD_ALGO_TYPE = 20;
constexpr int32_t ERR_ARCH_UNSUPPORTED = 21;
constexpr int32_t ERR_IMAGE_FORMAT = 22;
constexpr int32_t ERR_NO_PROCESSOR = 23;
constexpr int32_t ERR_NO_IMAGE_FILE = 24;
// The device has no RAM block to load a flash algorithm into.
constexpr int32_t ERR_NO_RAM_INFO = 25;
constexpr int32_t ERR_BAD_ERASE_OPTION = 26;
constexpr int32_t ERR_BAD_ERASE_RANGE = 27;
// A flash algorithm that does not fit its RAM block, or describes no page size.
constexpr int32_t ERR_ALGO_DOES_NOT_FIT = 28;
constexpr int32_t ERR_BAD_DRIVER_EXTENSION = 29;
constexpr int32_t ERR_FLASH_FILE_OPEN = 30;
constexpr int32_t ERR_FLASH_FILE_PARSE = 31;
constexpr int32_t ERR_NO_MORE_DRIVERS = 32;
constexpr int32_t ERR_FLASH_FUNC_MISSING = 33;
constexpr int32_t ERR_FLASH_FUNC_TIMEOUT = 34;
constexpr int32_t ERR_FLASH_FUNC_FAILED = 36;
constexpr int32_t ERR_BAD_ERASE_SIZE = 37;
constexpr int32_t ERR_BAD_ERASE_START = 38;
constexpr int32_t ERR_NO_SECTOR_INFO = 39;
constexpr int32_t ERR_BAD_PROGRAM_OFFSET = 40;
constexpr int32_t ERR_ERASE_WITHOUT_IMAGE = 41;
constexpr int32_t ERR_IMAGE_OPEN = 42;
constexpr int32_t ERR_IMAGE_READ = 43;
constexpr int32_t ERR_IMAGE_TYPE = 44;
constexpr int32_t ERR_IMAGE_NOT_GIVEN = 45;
constexpr int32_t ERR_IMAGE_TOO_LARGE = 46;
constexpr int32_t ERR_BLANK_CHECK_FAILED = 47;
constexpr int32_t ERR_VERIFY_FAILED = 48;
// Image data that no flash algorithm programs and that is not RAM.
constexpr int32_t ERR_IMAGE_OUTSIDE_FLASH = 50;
// An option string longer than the driver can hold (text or tokens).
constexpr int32_t ERR_OPTIONS_TOO_LONG = 51;
// The option string's erase mode is not 0, 1 or 2 written as a number.
constexpr int32_t ERR_ERASE_MODE_REFUSED = 52;
// A --driver file of the option string that does not exist.
constexpr int32_t ERR_ALGO_FILE_MISSING = 53;
// A flash algorithm whose sectors are smaller than the chip erases: keeping
// the rest of a sector would keep too little.
constexpr int32_t ERR_ALGO_SECTORS_TOO_SMALL = 54;
// Flash that still holds data after an erase reported done.
constexpr int32_t ERR_ERASE_NOT_BLANK = 55;

constexpr size_t MESSAGE_BUFFER_SIZE = 512;

// Stores `code` unless a code is already recorded.
void record_error(int32_t code);
// The same, and when `code` is the one stored, its message names `detail`
// (an address range): "<message>: <detail>".
void record_error_detail(int32_t code, const char* detail);
int32_t last_error();
// Stores `code` unconditionally: the adapter port fallback, and a download that
// takes back the failure of an algorithm another one then made good.
void set_last_error(int32_t code);
// Message of the recorded code, with the detail it was recorded with, or null
// for a code without a row.
const char* error_message();
// Message of any code, or null for a code without a row.
const char* error_message_for(int32_t code);

// The buffer user-visible texts are formatted in.
char* message_buffer();
void clear_message_buffer();

// Back to the state at load: no code, empty buffer (tests).
void reset_errors();

} // namespace probedrv
