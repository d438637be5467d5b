#include "probedrv/host/download_flow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "probedrv/config/device_desc.h"
#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"
#include "probedrv/base/errors.h"
#include "probedrv/flash/flash_device.h"
#include "probedrv/flash/flash_loader.h"
#include "probedrv/host/host_services.h"

namespace probedrv {

namespace {

constexpr uint32_t ERASE_NONE = 0;
constexpr uint32_t ERASE_AFFECTED = 1;
constexpr uint32_t ERASE_CHIP = 2;

// [start, end) in 64 bits: a block may end exactly at the top of the address
// space, and the host's start + size may even pass it.
struct span {
    uint64_t start;
    uint64_t end;
};

span block_span(const flash_block& b) {
    return {b.start, uint64_t{b.start} + b.size};
}

// What remains of `whole` outside every span of `covers`, in ascending order.
std::vector<span> uncovered(span whole, std::vector<span> covers) {
    std::sort(covers.begin(), covers.end(),
              [](const span& a, const span& b) { return a.start < b.start; });
    std::vector<span> rest;
    uint64_t at = whole.start;
    for (const span& c : covers) {
        if (c.end <= at || c.start >= c.end) continue;
        if (c.start >= whole.end) break;
        if (c.start > at) rest.push_back({at, c.start});
        at = std::max(at, c.end);
        if (at >= whole.end) break;
    }
    if (at < whole.end) rest.push_back({at, whole.end});
    return rest;
}

// The host's image: every block up to the one of size 0 (or up to a missing
// record). `has_record` tells whether the host handed out a first record.
struct host_image {
    bool has_record = false;
    std::vector<const flash_block*> blocks;
};

bool read_image(host_image& image) {
    const flash_block* b = host_next_block(nullptr);
    image.has_record = b != nullptr;
    for (; b && b->size != 0; b = host_next_block(b)) {
        if (!b->data) return false;
        image.blocks.push_back(b);
    }
    return true;
}

// The algorithm files of the download settings with their descriptions.
struct algorithm {
    const char* path;
    flash_device device;
    span range() const { return {device.device_address, uint64_t{device.device_address} +
                                                            device.device_size}; }
};

bool read_algorithms(const flash_ops& flash, std::vector<algorithm>& out) {
    const uint32_t count = flash_algo_count();
    // Descriptions are 4 KB each: kept on the heap.
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        out[i].path = current_download().algo_path[i];
        if (!flash.flash_read_description(&out[i].device, out[i].path)) return false;
    }
    return count != 0;
}

std::vector<span> flash_spans(const std::vector<algorithm>& algorithms) {
    std::vector<span> spans;
    for (const algorithm& a : algorithms)
        spans.push_back(a.range());
    return spans;
}

std::vector<span> ram_spans() {
    std::vector<span> spans;
    const device_desc* device = current_device();
    if (!device || !device->ram_blocks) return spans;
    for (uint32_t i = 0; i < device->ram_block_count; ++i) {
        const memory_block& b = device->ram_blocks[i];
        spans.push_back({b.start, uint64_t{b.start} + b.size});
    }
    return spans;
}

// A block goes to flash when the algorithms' devices cover all of it; a block
// wholly in RAM is not flash's business and is left out. Anything else would
// be lost without a word: it fails the command, before anything is erased,
// with the first range that nothing holds.
enum class placement { flash, ram };

bool place_blocks(const host_image& image, const std::vector<algorithm>& algorithms,
                  std::vector<placement>& out) {
    const std::vector<span> flash = flash_spans(algorithms);
    const std::vector<span> ram = ram_spans();
    out.clear();
    for (const flash_block* b : image.blocks) {
        const span whole = block_span(*b);
        const std::vector<span> outside_flash = uncovered(whole, flash);
        if (outside_flash.empty()) {
            out.push_back(placement::flash);
            continue;
        }
        const std::vector<span> outside_ram = uncovered(whole, ram);
        if (outside_ram.empty()) {
            out.push_back(placement::ram);
            continue;
        }
        // Partly in flash: name what flash lacks; otherwise what lies beyond RAM.
        const bool touches_flash =
            outside_flash.size() != 1 || outside_flash[0].start != whole.start ||
            outside_flash[0].end != whole.end;
        const span bad = touches_flash ? outside_flash[0] : outside_ram[0];
        char detail[64];
        std::snprintf(detail, sizeof detail, "0x%08llX..0x%08llX",
                      static_cast<unsigned long long>(bad.start),
                      static_cast<unsigned long long>(bad.end - 1));
        record_error_detail(ERR_IMAGE_OUTSIDE_FLASH, detail);
        return false;
    }
    return true;
}

bool load_algorithm(const flash_ops& flash, const char* path) {
    return flash.flash_init(current_device(), &current_settings(), path) && flash.flash_load();
}

// Flags of the sectors of `device` that hold a byte of a flash block.
std::vector<uint32_t> affected_sectors(const flash_device& device, const host_image& image,
                                       const std::vector<placement>& places) {
    const uint32_t count = sector_count(device);
    std::vector<uint32_t> flags(count, 0);
    for (size_t k = 0; k < image.blocks.size(); ++k) {
        if (places[k] != placement::flash) continue;
        const span b = block_span(*image.blocks[k]);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t s = sector_start(device, i);
            const uint64_t e = s + sector_size(device, i);
            if (s < b.end && b.start < e) flags[i] = 1;
        }
    }
    return flags;
}

bool any_flag(const std::vector<uint32_t>& flags) {
    return std::any_of(flags.begin(), flags.end(), [](uint32_t f) { return f != 0; });
}

} // namespace

const flash_progress host_flash_progress = {host_progress_start, host_progress_end,
                                            host_progress_end, host_progress_step};

int flash_erase_command() {
    uint32_t mode = current_download().erase_mode;
    host_image image;
    if (!read_image(image)) return 0;
    if (!image.has_record) {
        // Without any record there is no image to speak of: only an explicit
        // full-chip erase has something to do.
        if (mode != ERASE_CHIP) return 1;
    } else if (image.blocks.empty()) {
        mode = ERASE_CHIP;
    } else if (mode == ERASE_NONE) {
        // The download checks the image before it programs anything.
        return 1;
    }

    const flash_ops* flash = current_flash();
    if (!flash) return 0;
    std::vector<algorithm> algorithms;
    if (!read_algorithms(*flash, algorithms)) return 0;
    std::vector<placement> places;
    if (!place_blocks(image, algorithms, places)) return 0;
    if (mode != ERASE_CHIP && mode != ERASE_AFFECTED) return 1;

    for (const algorithm& a : algorithms) {
        if (mode == ERASE_CHIP) {
            if (!load_algorithm(*flash, a.path) || !flash->flash_erase_chip(&host_flash_progress))
                return 0;
            continue;
        }
        // Every sector that any block touches, each once.
        std::vector<uint32_t> flags = affected_sectors(a.device, image, places);
        if (!any_flag(flags)) continue;
        if (!load_algorithm(*flash, a.path) ||
            !flash->flash_erase_sectors(flags.data(), static_cast<uint32_t>(flags.size()),
                                        &host_flash_progress))
            return 0;
    }
    return 1;
}

int flash_download_command() {
    const flash_ops* flash = current_flash();
    if (!flash) return 0;
    host_image image;
    if (!read_image(image) || image.blocks.empty()) return 0;
    std::vector<algorithm> algorithms;
    if (!read_algorithms(*flash, algorithms)) return 0;
    std::vector<placement> places;
    if (!place_blocks(image, algorithms, places)) return 0;

    const char* loaded = nullptr;
    for (size_t k = 0; k < image.blocks.size(); ++k) {
        if (places[k] != placement::flash) continue;
        const flash_block& block = *image.blocks[k];
        // A later algorithm that programs what an earlier one failed clears
        // what the earlier one recorded.
        const int32_t error_before = last_error();
        // Each part of the block goes to the first algorithm that programs it;
        // a block across two devices is programmed by both.
        std::vector<span> remaining{block_span(block)};
        for (const algorithm& a : algorithms) {
            if (remaining.empty()) break;
            std::vector<span> still;
            for (const span& r : remaining) {
                const span device = a.range();
                const span part{std::max(r.start, device.start), std::min(r.end, device.end)};
                if (part.start >= part.end) {
                    still.push_back(r);
                    continue;
                }
                if (!loaded || std::strcmp(loaded, a.path) != 0) {
                    if (!load_algorithm(*flash, a.path)) return 0;
                    loaded = a.path;
                }
                const uint8_t* data = block.data + (part.start - block.start);
                const bool done =
                    flash->flash_program(static_cast<uint32_t>(part.start), data,
                                         static_cast<uint32_t>(part.end - part.start),
                                         &host_flash_progress) != 0;
                if (!done) {
                    still.push_back(r);
                    continue;
                }
                if (r.start < part.start) still.push_back({r.start, part.start});
                if (part.end < r.end) still.push_back({part.end, r.end});
            }
            remaining = std::move(still);
        }
        if (!remaining.empty()) return 0;
        set_last_error(error_before);
    }
    return 1;
}

} // namespace probedrv
