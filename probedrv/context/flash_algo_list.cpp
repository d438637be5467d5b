// The flash algorithm list of the download settings.
#include "probedrv/config/device_desc.h"
#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"
#include "probedrv/base/errors.h"
#include "probedrv/base/fixed_text.h"
#include "probedrv/flash/flash_device.h"

#include <cstring>
#include <memory>

namespace probedrv {

namespace {

char (&algo_paths())[MAX_FLASH_ALGOS][PATH_TEXT_SIZE] {
    return current_download().algo_path;
}

} // namespace

uint32_t flash_algo_count() {
    uint32_t n = 0;
    while (n < MAX_FLASH_ALGOS && algo_paths()[n][0] != '\0')
        ++n;
    return n;
}

int add_flash_algo(const char* path) {
    if (!path || path[0] == '\0') return 0;
    const uint32_t count = flash_algo_count();
    for (uint32_t i = 0; i < count; ++i) {
        if (std::strcmp(algo_paths()[i], path) == 0) return 1;
    }
    if (count >= MAX_FLASH_ALGOS) {
        record_error(ERR_NO_MORE_DRIVERS);
        return 0;
    }
    if (std::strlen(path) >= PATH_TEXT_SIZE) {
        // Refused rather than cut: a cut path would name another file.
        record_error(ERR_FLASH_FILE_OPEN);
        return 0;
    }
    auto description = std::make_unique<flash_device>();
    if (!flash_read_description(description.get(), path)) return 0;
    copy_text(algo_paths()[count], path);
    return 1;
}

int remove_flash_algo(uint32_t index) {
    if (index >= MAX_FLASH_ALGOS) return 0;
    auto& paths = algo_paths();
    for (uint32_t i = index; i + 1 < MAX_FLASH_ALGOS; ++i)
        std::memcpy(paths[i], paths[i + 1], PATH_TEXT_SIZE);
    std::memset(paths[MAX_FLASH_ALGOS - 1], 0, PATH_TEXT_SIZE);
    return 1;
}

int remove_flash_algo_by_path(const char* path) {
    if (!path) return 0;
    const uint32_t count = flash_algo_count();
    for (uint32_t i = 0; i < count; ++i) {
        if (std::strcmp(algo_paths()[i], path) == 0) return remove_flash_algo(i);
    }
    return 0;
}

int add_default_algos() {
    const device_desc* device = current_device();
    if (!device || !device->loader_paths) return 1;
    for (uint32_t i = 0; i < device->loader_count; ++i)
        add_flash_algo(device->loader_paths[i]);
    return 1;
}

} // namespace probedrv
