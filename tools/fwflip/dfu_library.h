#pragma once
// TI's DFU library, loaded by name at run time; its functions are called
// through the table below.
#include "platform/library.h"

#include <cstdint>
#include <string>

// The library's functions use the Windows API convention.
#if defined(_WIN32)
#define DFU_CALL __stdcall
#else
#define DFU_CALL
#endif

// Laid out as the Windows GUID.
struct DfuGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

using DfuHandle = void*;

constexpr int DFU_INFO_SIZE = 36;
constexpr int DFU_PARAMS_SIZE = 12;
constexpr int DFU_STRING_SIZE = 256;
// LMDFUIsValidImage: the image is for another target device.
constexpr int DFU_ERR_UNSUPPORTED = -5;

using DfuUnused = void(DFU_CALL*)();

// The fifteen functions, in the order they are looked up.
struct dfu_api {
    int(DFU_CALL* init)();
    int(DFU_CALL* device_open)(uint16_t vid, uint16_t pid, const DfuGuid* guid, int instance,
                               uint8_t* info, DfuHandle* handle);
    int(DFU_CALL* device_close)(DfuHandle handle, int reset);
    DfuUnused device_string_get;
    int(DFU_CALL* device_ascii_string_get)(DfuHandle handle, uint8_t index, char* text,
                                           uint32_t* length);
    int(DFU_CALL* params_get)(DfuHandle handle, uint8_t* params);
    int(DFU_CALL* is_valid_image)(DfuHandle handle, uint8_t* image, uint32_t length,
                                  uint8_t* has_prefix);
    int(DFU_CALL* download)(DfuHandle handle, uint8_t* image, uint32_t length, int skip,
                            int ignore_ids, int window);
    int(DFU_CALL* download_bin)(DfuHandle handle, uint8_t* image, uint32_t length, uint32_t address,
                                int skip, int window);
    DfuUnused erase;
    DfuUnused blank_check;
    DfuUnused upload;
    DfuUnused status_get;
    const char*(DFU_CALL* error_string_get)(int error);
    int(DFU_CALL* mode_switch)(DfuHandle handle);
};

// The library's text for an error code (never null).
inline const char* dfu_error_text(const dfu_api& api, int error) {
    const char* text = api.error_string_get(error);
    return text ? text : "";
}

enum class DfuLoad { Ok, NotFound, Unsupported };

// Owns the loaded library and its resolved functions.
class DfuLibrary {
  public:
    // Loads the library by name; Unsupported when any function is missing.
    DfuLoad load(const char* name);
    const dfu_api& api() const { return api_; }
    // After a failed load, why, in one line: the library not found and where
    // the system looked, or the function it lacks.
    const std::string& failure() const { return failure_; }

  private:
    plat::Library lib_;
    dfu_api api_{};
    std::string failure_;
};
