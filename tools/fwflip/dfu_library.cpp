#include "tools/fwflip/dfu_library.h"

namespace {

constexpr const char* DFU_FUNCTIONS[] = {
    "LMDFUInit",
    "LMDFUDeviceOpen",
    "LMDFUDeviceClose",
    "LMDFUDeviceStringGet",
    "LMDFUDeviceASCIIStringGet",
    "LMDFUParamsGet",
    "LMDFUIsValidImage",
    "LMDFUDownload",
    "LMDFUDownloadBin",
    "LMDFUErase",
    "LMDFUBlankCheck",
    "LMDFUUpload",
    "LMDFUStatusGet",
    "LMDFUErrorStringGet",
    "LMDFUModeSwitch",
};
constexpr int DFU_FUNCTION_COUNT = sizeof(DFU_FUNCTIONS) / sizeof(DFU_FUNCTIONS[0]);

template <typename Fn> void bind(Fn& slot, void* address) {
    slot = reinterpret_cast<Fn>(address);
}

} // namespace

DfuLoad DfuLibrary::load(const char* name) {
    lib_ = plat::Library(name);
    if (!lib_) return DfuLoad::NotFound;
    void* found[DFU_FUNCTION_COUNT];
    for (int i = 0; i < DFU_FUNCTION_COUNT; ++i) {
        found[i] = lib_.symbol(DFU_FUNCTIONS[i]);
        if (!found[i]) return DfuLoad::Unsupported;
    }
    bind(api_.init, found[0]);
    bind(api_.device_open, found[1]);
    bind(api_.device_close, found[2]);
    bind(api_.device_string_get, found[3]);
    bind(api_.device_ascii_string_get, found[4]);
    bind(api_.params_get, found[5]);
    bind(api_.is_valid_image, found[6]);
    bind(api_.download, found[7]);
    bind(api_.download_bin, found[8]);
    bind(api_.erase, found[9]);
    bind(api_.blank_check, found[10]);
    bind(api_.upload, found[11]);
    bind(api_.status_get, found[12]);
    bind(api_.error_string_get, found[13]);
    bind(api_.mode_switch, found[14]);
    return DfuLoad::Ok;
}
