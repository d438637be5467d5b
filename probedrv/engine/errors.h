#pragma once
// The driver's one error code and its messages. The first failure is the one
// reported: a code is stored only while none is recorded.
#include <cstddef>
#include <cstdint>

constexpr int32_t ERR_OK = 0;
constexpr int32_t ERR_INVALID_ADAPTER = 1;
constexpr int32_t ERR_INVALID_PORT = 2;
constexpr int32_t ERR_INVALID_CLOCK = 3;
constexpr int32_t ERR_ADAPTER_NOT_FOUND = 4;
constexpr int32_t ERR_DEVICE_NOT_FOUND = 5;
constexpr int32_t ERR_USB_FAILED = 6;
constexpr int32_t ERR_RESET_TIMEOUT = 7;
constexpr int32_t ERR_GLOBAL_CONFIG = 10;
constexpr int32_t ERR_DEVICE_FILE_NOT_FOUND = 11;
constexpr int32_t ERR_DEBUG_SETTING = 12;
constexpr int32_t ERR_BAD_DEVICE_NAME = 13;
constexpr int32_t ERR_DEVICE_FILE_BAD = 14;
constexpr int32_t ERR_FLASH_FILE_OPEN = 30;
constexpr int32_t ERR_FLASH_FILE_PARSE = 31;
constexpr int32_t ERR_NO_MORE_DRIVERS = 32;
constexpr int32_t ERR_FLASH_FUNC_MISSING = 33;
constexpr int32_t ERR_FLASH_FUNC_TIMEOUT = 34;
constexpr int32_t ERR_FLASH_FUNC_FAILED = 36;
constexpr int32_t ERR_VERIFY_FAILED = 48;
// Image data that no flash algorithm programs and that is not RAM.
constexpr int32_t ERR_IMAGE_OUTSIDE_FLASH = 50;
// An option string longer than the driver can hold (text or tokens).
constexpr int32_t ERR_OPTIONS_TOO_LONG = 51;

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
