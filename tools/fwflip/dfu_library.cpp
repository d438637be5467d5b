#include "tools/fwflip/dfu_library.h"

#include <type_traits>

DfuLoad DfuLibrary::load(const char* name) {
    failure_.clear();
    lib_ = plat::Library(name);
    if (!lib_) {
        failure_ = plat::library_failure_text(name);
        return DfuLoad::NotFound;
    }
    // Every function must be there; the table is taken whole or not at all.
    dfu_api api{};
    bool complete = true;
    auto bind = [&](auto& slot, const char* function) {
        if (complete) slot = lib_.function<std::remove_reference_t<decltype(slot)>>(function);
        if (complete && !slot) failure_ = std::string(name) + " lacks the function " + function;
        complete = complete && slot;
    };
    bind(api.init, "LMDFUInit");
    bind(api.device_open, "LMDFUDeviceOpen");
    bind(api.device_close, "LMDFUDeviceClose");
    bind(api.device_string_get, "LMDFUDeviceStringGet");
    bind(api.device_ascii_string_get, "LMDFUDeviceASCIIStringGet");
    bind(api.params_get, "LMDFUParamsGet");
    bind(api.is_valid_image, "LMDFUIsValidImage");
    bind(api.download, "LMDFUDownload");
    bind(api.download_bin, "LMDFUDownloadBin");
    bind(api.erase, "LMDFUErase");
    bind(api.blank_check, "LMDFUBlankCheck");
    bind(api.upload, "LMDFUUpload");
    bind(api.status_get, "LMDFUStatusGet");
    bind(api.error_string_get, "LMDFUErrorStringGet");
    bind(api.mode_switch, "LMDFUModeSwitch");
    if (!complete) return DfuLoad::Unsupported;
    api_ = api;
    return DfuLoad::Ok;
}
