// The flash algorithm list of the download settings.
#include "probedrv/config/device_desc.h"
#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"
#include "probedrv/base/errors.h"
#include "probedrv/base/fixed_text.h"
#include "probedrv/flash/flash_device.h"
#include "probedrv/flash/flash_loader.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace probedrv {

namespace {

// The list lives in the current download settings, so each call works on whichever settings are
// current then.
char (&algo_paths())[MAX_FLASH_ALGOS][PATH_TEXT_SIZE] {
    return current_download().algo_path;
}

} // namespace

// Used slots are packed at the front and the first empty path ends the list, so a gap would hide
// the entries after it.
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
        // A path already listed is a success even when the list is full. The comparison is exact,
        // so another spelling of the same path becomes a second entry.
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
    // The description is read only to prove that the file is usable, and is then dropped; a file
    // that fails leaves the list unchanged.
    auto description = std::make_unique<flash_device>();
    if (!flash_read_description(description.get(), path)) return 0;
    copy_text(algo_paths()[count], path);
    return 1;
}

int remove_flash_algo(uint32_t index) {
    if (index >= MAX_FLASH_ALGOS) return 0;
    auto& paths = algo_paths();
    // Later entries move down one slot to close the gap, and clearing the last slot keeps a full
    // list from ending in a duplicate: A, B, C without index 1 becomes A, C.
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
    // Results are ignored on purpose of the loop: one loader that cannot be added does not keep
    // the following ones out.
    for (uint32_t i = 0; i < device->loader_count; ++i)
        add_flash_algo(device->loader_paths[i]);
    return 1;
}

// Returns 0 at the first listed sector that is smaller than the device's own sector at that
// address, and 1 when none is found or there is nothing to compare. Descriptions that cannot be
// read are passed over.
int check_algorithm_sectors() {
    const device_desc* device = current_device();
    if (!device || !device->loader_paths) return 1;
    auto listed = std::make_unique<flash_device>();
    auto own = std::make_unique<flash_device>();
    for (uint32_t i = 0; i < flash_algo_count(); ++i) {
        const char* path = algo_paths()[i];
        if (!flash_read_description(listed.get(), path)) continue;
        for (uint32_t j = 0; j < device->loader_count; ++j) {
            const char* own_path = device->loader_paths[j];
            if (std::strcmp(own_path, path) == 0 || !flash_read_description(own.get(), own_path))
                continue;
            // Each sector of the listed algorithm against the device's sector
            // its first byte lies in.
            const uint64_t own_start = own->device_address;
            // The sum is made in 64 bits, so a range ending at the top of the address space does
            // not wrap: 0xFFFF0000 + 0x10000 stays 0x100000000.
            const uint64_t own_end = own_start + own->device_size;
            for (uint32_t s = 0, n = sector_count(*listed); s < n; ++s) {
                const uint64_t start = sector_start(*listed, s);
                if (start < own_start || start >= own_end) continue;
                uint32_t t = 0;
                const uint32_t own_count = sector_count(*own);
                // Stops at the last own sector starting at or below `start`, which relies on
                // ascending sector starts. With starts 0x0, 0x4000 and 0x8000, address 0x5000
                // gives t = 1.
                while (t + 1 < own_count && sector_start(*own, t + 1) <= start)
                    ++t;
                // Equal or larger sectors pass; 0x400 bytes against the device's 0x800 is
                // reported.
                if (sector_size(*listed, s) >= sector_size(*own, t)) continue;
                char detail[700];
                std::snprintf(detail, sizeof detail,
                              "%s erases 0x%X bytes at 0x%08llX where the device's %s erases "
                              "0x%X",
                              path, sector_size(*listed, s), static_cast<unsigned long long>(start),
                              own_path, sector_size(*own, t));
                record_error_detail(ERR_ALGO_SECTORS_TOO_SMALL, detail);
                return 0;
            }
        }
    }
    return 1;
}

} // namespace probedrv
