#include "probedrv/flash/flm_flash.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "probedrv/config/device_desc.h"
#include "probedrv/engine/context.h"
#include "probedrv/base/core_ops.h"
#include "probedrv/base/errors.h"
#include "probedrv/engine/mem_cache.h"
#include "probedrv/flash/flash_exec.h"
#include "probedrv/flash/flash_loader.h"

namespace probedrv {

namespace {

constexpr uint32_t VERIFY_CHUNK_DEFAULT = 1024;
constexpr uint32_t CHIP_ERASE_DONE = 100;

void progress_start(const flash_progress* p, uint32_t total, const char* label) {
    if (p && p->start) p->start(total, label);
}
void progress_step(const flash_progress* p, uint32_t done) {
    if (p && p->step) p->step(done);
}
void progress_end(const flash_progress* p) {
    if (p && p->end) p->end();
}
void progress_abort(const flash_progress* p) {
    if (p && p->abort) p->abort();
}

uint32_t clamp32(uint64_t value) {
    return static_cast<uint32_t>(std::min<uint64_t>(value, 0xFFFFFFFF));
}

const flash_device& algo_device() {
    return flash_module().algo_device;
}

uint32_t reset_clock() {
    const device_desc* device = flash_module().device;
    return device && device->debug ? device->debug->reset_clock_hz : 0;
}

// The sectors [first, end) whose flag is set; every one of them without flags.
struct sector_selection {
    const uint32_t* flags;
    uint32_t first;
    uint32_t end;
    bool selected(uint32_t i) const { return !flags || flags[i] != 0; }
};

int erase_selection(const sector_selection& sel, const flash_progress* progress) {
    const flash_device& d = algo_device();
    if (!algo_init(d.device_address, reset_clock(), ALGO_FNC_ERASE)) return 0;
    uint64_t total = 0;
    for (uint32_t i = sel.first; i < sel.end; ++i)
        if (sel.selected(i)) total += sector_size(d, i);
    progress_start(progress, clamp32(total), PROGRESS_ERASE);
    uint64_t done = 0;
    for (uint32_t i = sel.first; i < sel.end; ++i) {
        if (!sel.selected(i)) continue;
        if (!algo_erase_sector(sector_start(d, i))) {
            progress_abort(progress);
            cache_drop_all();
            return 0;
        }
        done += sector_size(d, i);
        progress_step(progress, clamp32(done));
    }
    progress_end(progress);
    cache_drop_all();
    return algo_uninit(ALGO_FNC_ERASE);
}

void unused_slot() {}

} // namespace

int flash_erase_sectors(const uint32_t* flags, uint32_t count, const flash_progress* progress) {
    if (!flags && count) return 0;
    const uint32_t sectors = sector_count(algo_device());
    return erase_selection({flags, 0, std::min(count, sectors)}, progress);
}

int flash_erase_range(uint32_t start, uint32_t size, const flash_progress* progress) {
    const flash_device& d = algo_device();
    const uint64_t range_start = start;
    const uint64_t range_end = range_start + size;
    const uint32_t sectors = sector_count(d);
    // Sectors ascend, so the overlapping ones are one span.
    uint32_t first = sectors, end = sectors;
    for (uint32_t i = 0; i < sectors; ++i) {
        const uint64_t s = sector_start(d, i);
        const uint64_t e = s + sector_size(d, i);
        if (e <= range_start) continue;
        if (s >= range_end) {
            end = i;
            break;
        }
        if (first == sectors) first = i;
    }
    if (size == 0 || first == sectors) first = end = 0;
    return erase_selection({nullptr, first, end}, progress);
}

int flash_erase_chip(const flash_progress* progress) {
    const flash_device& d = algo_device();
    if (!algo_init(d.device_address, reset_clock(), ALGO_FNC_ERASE)) return 0;
    if (algo_address(ALGO_ERASE_CHIP) != ALGO_ABSENT) {
        progress_start(progress, 0, PROGRESS_ERASE_CHIP);
        const int erased = algo_erase_chip();
        cache_drop_all();
        if (!erased) return 0;
        progress_step(progress, CHIP_ERASE_DONE);
        progress_end(progress);
    } else if (!flash_erase_range(d.device_address, d.device_size, progress)) {
        return 0;
    }
    return algo_uninit(ALGO_FNC_ERASE);
}

int flash_program(uint32_t address, const uint8_t* data, uint32_t length,
                  const flash_progress* progress) {
    if (!data && length) return 0;
    const flash_module_state& flash = flash_module();
    const uint32_t page = flash.algo_device.page_size;
    if (page == 0) {
        record_error(ERR_ALGO_DOES_NOT_FIT);
        return 0;
    }
    if (!algo_init(flash.algo_device.device_address, reset_clock(), ALGO_FNC_PROGRAM)) return 0;
    const core_ops* core = current_core();
    // Algorithms may round the size of the last, short page up to a word or a
    // double word: what lies past its bytes in the buffer is the erased value,
    // never the previous page.
    std::vector<uint8_t> buffer(page, flash.algo_device.erased_value);
    progress_start(progress, length, PROGRESS_PROGRAM);
    uint32_t done = 0;
    while (done < length) {
        const uint32_t n = std::min(page, length - done);
        const uint8_t* bytes = data + done;
        uint32_t sent = n;
        if (n < page) {
            std::memcpy(buffer.data(), bytes, n);
            bytes = buffer.data();
            sent = page;
        }
        const bool written =
            core && core->core_write_mem_raw(flash.page_buffer_address, bytes, sent);
        // The raw write records nothing; a download must not fail without a reason.
        if (!written) record_error(ERR_USB_FAILED);
        if (!written || !algo_program_page(address + done, n)) {
            progress_abort(progress);
            cache_drop_all();
            return 0;
        }
        done += n;
        progress_step(progress, done);
    }
    progress_end(progress);
    cache_drop_all();
    return algo_uninit(ALGO_FNC_PROGRAM);
}

int flash_verify(uint32_t address, const uint8_t* data, uint32_t length,
                 const flash_progress* progress) {
    if (!data && length) return 0;
    const core_ops* core = current_core();
    if (!core) return 0;
    const uint32_t page_size = algo_device().page_size;
    const uint32_t page = page_size ? page_size : VERIFY_CHUNK_DEFAULT;
    std::vector<uint8_t> target(std::min(page, length));
    progress_start(progress, length, PROGRESS_VERIFY);
    uint32_t done = 0;
    while (done < length) {
        const uint32_t n = std::min(page, length - done);
        if (!core->core_read_mem_raw(address + done, target.data(), n)) {
            record_error(ERR_USB_FAILED);
            progress_abort(progress);
            return 0;
        }
        if (std::memcmp(target.data(), data + done, n) != 0) {
            record_error(ERR_VERIFY_FAILED);
            progress_abort(progress);
            return 0;
        }
        done += n;
        progress_step(progress, done);
    }
    progress_end(progress);
    return 1;
}

const flash_ops FLM_FLASH_OPS = {
    flash_init,        flash_load,       unused_slot,   unused_slot,  flash_erase_sectors,
    flash_erase_range, flash_erase_chip, flash_program, flash_verify, flash_read_description,
};

} // namespace probedrv
