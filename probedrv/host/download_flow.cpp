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
#include "probedrv/flash/check_record.h"
#include "probedrv/flash/flash_exec.h"
#include "probedrv/flash/flash_loader.h"
#include "probedrv/flash/flm_flash.h"
#include "probedrv/base/range_check.h"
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

// The host's image (at least one block), the algorithms and where each block
// goes; false when any is missing or a block has no home (error recorded).
bool plan_image(const flash_ops& flash, host_image& image, std::vector<algorithm>& algorithms,
                std::vector<placement>& places) {
    return read_image(image) && !image.blocks.empty() && read_algorithms(flash, algorithms) &&
           place_blocks(image, algorithms, places);
}

bool load_algorithm(const flash_ops& flash, const char* path) {
    return flash.flash_init(current_device(), &current_settings(), path) && flash.flash_load();
}

// The look at the sectors before an erase needs only the algorithm's layout:
// its code goes to the target once something is to be erased (load_code).
bool load_layout(const flash_ops& flash, const char* path) {
    if (&flash != &FLM_FLASH_OPS) return load_algorithm(flash, path);
    return flash.flash_init(current_device(), &current_settings(), path) && flash_load_layout();
}

bool load_code(const flash_ops& flash) {
    return &flash != &FLM_FLASH_OPS || flash_module().code_in_place || flash.flash_load();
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

// A mass erase replaces the sector erases when more than this share of the
// device's sectors needs erasing (and the rest reads erased already).
constexpr uint32_t CHIP_ERASE_SHARE = 8;

// What sector `i` of `device` holds after an erase and the download: the
// image's bytes over the erased value.
std::vector<uint8_t> expected_sector(const flash_device& device, uint32_t i,
                                     const host_image& image,
                                     const std::vector<placement>& places) {
    const uint64_t s = sector_start(device, i);
    const uint64_t e = s + sector_size(device, i);
    std::vector<uint8_t> bytes(static_cast<size_t>(e - s), device.erased_value);
    for (size_t k = 0; k < image.blocks.size(); ++k) {
        if (places[k] != placement::flash) continue;
        const span b = block_span(*image.blocks[k]);
        const uint64_t from = std::max(b.start, s), to = std::min(b.end, e);
        if (from < to)
            std::memcpy(bytes.data() + (from - s), image.blocks[k]->data + (from - b.start),
                        static_cast<size_t>(to - from));
    }
    return bytes;
}

// Runs of the sectors whose flag is 0, as [start, length) pairs.
void unflagged_runs(const flash_device& device, const std::vector<uint32_t>& flags,
                    std::vector<uint32_t>& starts, std::vector<uint32_t>& lengths) {
    for (uint32_t i = 0; i < flags.size(); ++i) {
        if (flags[i]) continue;
        const uint32_t s = sector_start(device, i), n = sector_size(device, i);
        if (!starts.empty() && i > 0 && !flags[i - 1])
            lengths.back() += n;
        else {
            starts.push_back(s);
            lengths.push_back(n);
        }
    }
}

enum class erase_plan { sectors, chip };

// Which of the ranges read blank by the exact check on the target. False when
// the target could not be asked (error recorded); without the routine no
// range counts as blank.
bool blank_ranges(const flash_device& device, const std::vector<uint32_t>& starts,
                  const std::vector<uint32_t>& lengths, std::vector<bool>& blank) {
    blank.assign(starts.size(), false);
    if (starts.empty()) return true;
    std::vector<uint32_t> first(starts.size());
    const int asked = flash_target_check(target_check::blank, 0x01010101u * device.erased_value,
                                         starts.data(), lengths.data(),
                                         static_cast<uint32_t>(starts.size()), first.data());
    if (asked == 0) return false;
    if (asked < 0) return true;
    for (size_t k = 0; k < starts.size(); ++k)
        blank[k] = first[k] == uint64_t{starts[k]} + lengths[k];
    return true;
}

// With the algorithm loaded: finds on the target which affected sectors are
// blank and which hold the image already (hash and word sums), drops the
// flags of both (blank ones noted as erased: programmed without an erase),
// and chooses a mass erase where it leaves the same flash. False when the
// target could not be asked (error recorded).
bool plan_erase(const flash_ops& flash, const flash_device& device, const host_image& image,
                const std::vector<placement>& places, std::vector<uint32_t>& flags,
                erase_plan& plan) {
    plan = erase_plan::sectors;
    if (flash_sequential_flow()) return true;
    std::vector<uint32_t> index, starts, lengths;
    for (uint32_t i = 0; i < flags.size(); ++i) {
        if (!flags[i]) continue;
        index.push_back(i);
        starts.push_back(sector_start(device, i));
        lengths.push_back(sector_size(device, i));
    }
    // One look at the target: a sector is blank (the exact check), or is
    // checked by a hash and word sums, which must all match the image for it
    // to count as holding it. What the checks found stays on record for the
    // verify.
    const uint32_t erased_word = 0x01010101u * device.erased_value;
    const uint32_t n = static_cast<uint32_t>(index.size());
    std::vector<std::vector<uint8_t>> wants(n);
    std::vector<uint32_t> expected(3 * n);
    for (uint32_t k = 0; k < n; ++k) {
        wants[k] = expected_sector(device, index[k], image, places);
        const std::vector<uint8_t>& w = wants[k];
        const range_check c = check_of(starts[k], w.data(), w.size());
        expected[3 * k] = c.hash;
        expected[3 * k + 1] = c.s1;
        expected[3 * k + 2] = c.s2;
    }
    std::vector<uint32_t> found(target_check_results(target_check::plan, n));
    const int asked = flash_target_plan(erased_word, starts.data(), lengths.data(),
                                        expected.data(), n, found.data());
    if (asked == 0) return false;
    if (asked < 0) return true;
    size_t unchanged = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const std::vector<uint8_t>& want = wants[k];
        const plan_status status = static_cast<plan_status>(found[k]);
        if (status == plan_status::blank) {
            const std::vector<uint8_t> blank(lengths[k], device.erased_value);
            record_check(starts[k], lengths[k], check_of(starts[k], blank.data(), blank.size()));
            flags[index[k]] = 0;
            if (want == blank) {
                flash_note_unchanged(starts[k], lengths[k]);
                ++unchanged;
            } else {
                // Programmed without an erase.
                flash_note_erased(starts[k], lengths[k]);
            }
            continue;
        }
        if (status != plan_status::checked) continue;
        const range_check c{found[n + 3 * k], found[n + 3 * k + 1], found[n + 3 * k + 2]};
        record_check(starts[k], lengths[k], c);
        if (c == range_check{expected[3 * k], expected[3 * k + 1], expected[3 * k + 2]}) {
            flags[index[k]] = 0;
            flash_note_unchanged(starts[k], lengths[k]);
            ++unchanged;
        }
    }
    if (unchanged) {
        // Said to the host as a job without work: which sectors the download
        // leaves alone is known here only.
        uint64_t bytes = 0;
        for (size_t k = 0; k < index.size(); ++k)
            if (!flags[index[k]] && flash_span_unchanged(starts[k], lengths[k])) bytes += lengths[k];
        host_progress_start(static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFFF)),
                            PROGRESS_UNCHANGED);
        host_progress_end();
    }
    const uint32_t total = static_cast<uint32_t>(flags.size());
    const uint32_t changed = static_cast<uint32_t>(
        std::count_if(flags.begin(), flags.end(), [](uint32_t f) { return f != 0; }));
    // A mass erase would also take the sectors that hold the image already.
    if (changed == 0 || unchanged != 0 || algo_address(ALGO_ERASE_CHIP) == ALGO_ABSENT ||
        (changed != total && changed * CHIP_ERASE_SHARE <= total))
        return true;
    // A mass erase skips write-protected blocks and says nothing: only taken
    // where the algorithm tells that none is.
    if (!load_code(flash)) return false;
    const int protected_blocks = algo_write_protected();
    if (protected_blocks == -2) return false;
    if (protected_blocks != 0) return true;
    // A mass erase also takes the sectors the image leaves out: only where
    // they are erased already does it leave what the sector erases would.
    std::vector<uint32_t> rest_starts, rest_lengths;
    unflagged_runs(device, flags, rest_starts, rest_lengths);
    std::vector<bool> rest_blank;
    if (!blank_ranges(device, rest_starts, rest_lengths, rest_blank)) return false;
    if (std::find(rest_blank.begin(), rest_blank.end(), false) != rest_blank.end()) return true;
    plan = erase_plan::chip;
    return true;
}

} // namespace

const flash_progress host_flash_progress = {host_progress_start, host_progress_end,
                                            host_progress_end, host_progress_step};

int flash_erase_command() {
    // What an earlier download found or erased says nothing of this one.
    flash_forget_skips();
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
        // Every sector that any block touches, each once, unless it holds
        // its part of the image already.
        std::vector<uint32_t> flags = affected_sectors(a.device, image, places);
        if (!any_flag(flags)) continue;
        erase_plan plan = erase_plan::sectors;
        if (!load_layout(*flash, a.path) ||
            !plan_erase(*flash, a.device, image, places, flags, plan))
            return 0;
        if (plan == erase_plan::chip) {
            if (!load_code(*flash) || !flash->flash_erase_chip(&host_flash_progress)) return 0;
            continue;
        }
        if (any_flag(flags) &&
            (!load_code(*flash) ||
             !flash->flash_erase_sectors(flags.data(), static_cast<uint32_t>(flags.size()),
                                         &host_flash_progress)))
            return 0;
    }
    return 1;
}

int flash_download_command() {
    // What the erase found is this download's only.
    struct forget_at_end {
        ~forget_at_end() { flash_forget_skips(); }
    } forget;
    const flash_ops* flash = current_flash();
    if (!flash) return 0;
    host_image image;
    std::vector<algorithm> algorithms;
    std::vector<placement> places;
    if (!plan_image(*flash, image, algorithms, places)) return 0;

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
                const uint32_t part_start = static_cast<uint32_t>(part.start);
                const uint32_t part_size = static_cast<uint32_t>(part.end - part.start);
                if (flash_span_unchanged(part_start, part_size)) {
                    // Flash holds this part already: nothing to load or program.
                    if (r.start < part.start) still.push_back({r.start, part.start});
                    if (part.end < r.end) still.push_back({part.end, r.end});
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

int flash_verify_command() {
    const flash_ops* flash = current_flash();
    if (!flash) return 0;
    host_image image;
    std::vector<algorithm> algorithms;
    std::vector<placement> places;
    if (!plan_image(*flash, image, algorithms, places)) return 0;

    const char* loaded = nullptr;
    for (size_t k = 0; k < image.blocks.size(); ++k) {
        if (places[k] != placement::flash) continue;
        const flash_block& block = *image.blocks[k];
        const span whole = block_span(block);
        // Each part with the algorithm of its device; placement made sure
        // that the devices cover the block.
        for (const algorithm& a : algorithms) {
            const span device = a.range();
            const span part{std::max(whole.start, device.start), std::min(whole.end, device.end)};
            if (part.start >= part.end) continue;
            // The check on the target needs a halted core and the algorithm's
            // RAM; a running core is read back.
            const core_ops* core = current_core();
            const bool halted = core && core->core_poll() == CORE_HALTED;
            // The layout of the algorithm the download left loaded serves.
            const flash_module_state& in_place = flash_module();
            if (!loaded && in_place.ram_size != 0 && in_place.device == current_device() &&
                std::strcmp(in_place.path, a.path) == 0)
                loaded = a.path;
            if (halted && (!loaded || std::strcmp(loaded, a.path) != 0)) {
                if (!load_algorithm(*flash, a.path)) return 0;
                loaded = a.path;
            }
            if (!flash->flash_verify(static_cast<uint32_t>(part.start),
                                     block.data + (part.start - whole.start),
                                     static_cast<uint32_t>(part.end - part.start),
                                     &host_flash_progress))
                return 0;
        }
    }
    return 1;
}

} // namespace probedrv
