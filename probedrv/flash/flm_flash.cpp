#include "probedrv/flash/flm_flash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/console.h"
#include "probedrv/config/device_desc.h"
#include "probedrv/engine/context.h"
#include "probedrv/base/core_ops.h"
#include "probedrv/base/errors.h"
#include "probedrv/engine/mem_cache.h"
#include "probedrv/flash/check_record.h"
#include "probedrv/flash/flash_exec.h"
#include "probedrv/flash/flash_loader.h"
#include "probedrv/flash/flm_flash_testing.h"
#include "probedrv/flash/target_check.h"
#include "probedrv/base/range_check.h"
#include "probedrv/engine/cmdset.h"
#include "probedrv/engine/core_link.h"
#include "probedrv/engine/mem_raw.h"

namespace probedrv {

namespace {

constexpr uint32_t VERIFY_CHUNK_DEFAULT = 1024;
// A short page goes over the link padded to a multiple of this (the TM4C
// parts' 32-word write buffer); the algorithm finds erased bytes past it.
constexpr uint32_t PAD_UNIT = 128;
// Where the chain runs, a download goes in quarter pages of at least this
// many bytes.
constexpr uint32_t PIECE_MIN = 1024;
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

// [start, end) of flash, in 64 bits.
struct flash_span {
    uint64_t start, end;
    bool holds(uint64_t s, uint64_t e) const { return start <= s && e <= end; }
};

// What this download may leave alone: sectors found to hold the image
// already, and sectors erased by it (where a page of erased bytes changes
// nothing).
struct skip_state {
    std::vector<flash_span> unchanged;
    std::vector<flash_span> erased;
    bool sequential = false;
};

skip_state g_skips;

// Sectors come in ascending order: a span that continues the last one
// extends it.
void add_span(std::vector<flash_span>& spans, uint64_t start, uint64_t end) {
    if (!spans.empty() && spans.back().end == start)
        spans.back().end = end;
    else
        spans.push_back({start, end});
}

void note_erased(uint64_t start, uint64_t end) {
    add_span(g_skips.erased, start, end);
}

// The parts of [s, e) outside every unchanged span: flash there is never
// programmed twice.
std::vector<flash_span> outside_unchanged(uint64_t s, uint64_t e) {
    std::vector<flash_span> out{{s, e}};
    for (const flash_span& u : g_skips.unchanged) {
        std::vector<flash_span> next;
        for (const flash_span& p : out) {
            if (u.end <= p.start || u.start >= p.end) {
                next.push_back(p);
                continue;
            }
            if (p.start < u.start) next.push_back({p.start, u.start});
            if (u.end < p.end) next.push_back({u.end, p.end});
        }
        out = std::move(next);
    }
    return out;
}

// Erased bytes in a sector this download erased change nothing.
bool erased_already(uint64_t s, uint64_t e, const uint8_t* bytes, uint8_t erased_value) {
    for (const flash_span& u : g_skips.erased)
        if (u.holds(s, e))
            return std::all_of(bytes, bytes + (e - s), [&](uint8_t b) { return b == erased_value; });
    return false;
}

bool use_chain() {
    return !g_skips.sequential && algo_chain_available();
}

// A call of the algorithm that failed gets its address and a likely cause
// into the message, unless something else failed first.
void name_failed_call(const char* function, uint32_t address, const char* cause) {
    if (last_error() != ERR_FLASH_FUNC_FAILED) return;
    char detail[128];
    std::snprintf(detail, sizeof detail, "%s at 0x%08X (%s)", function, address, cause);
    set_last_error(ERR_OK);
    record_error_detail(ERR_FLASH_FUNC_FAILED, detail);
}

// The first byte of [start, start + length) that is not `erased_value`,
// read back through the link; `length` past the range when it is blank. False
// when a read failed (error recorded).
bool first_unerased_read_back(uint32_t start, uint32_t length, uint8_t erased_value,
                              uint32_t& first) {
    const core_ops* core = current_core();
    std::vector<uint8_t> bytes(std::min<uint32_t>(length, 0x4000));
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(bytes.size()), length - done);
        if (!core || !core->core_read_mem_raw(start + done, bytes.data(), n)) {
            record_error(ERR_USB_FAILED);
            return false;
        }
        for (uint32_t i = 0; i < n; ++i) {
            if (bytes[i] != erased_value) {
                first = start + done + i;
                return true;
            }
        }
        done += n;
    }
    first = start + length;
    return true;
}

// After an erase the controller said was done: every chosen sector must read
// erased. A write-protected block, or a controller that ignored the command
// (a write key not in force), leaves data the erase reported gone. 1 when
// blank; 0 with the sectors that are not in the message.
int check_blank(const std::vector<uint32_t>& chosen) {
    if (g_skips.sequential || chosen.empty()) return 1;
    const flash_device& d = algo_device();
    std::vector<uint32_t> starts, lengths;
    for (uint32_t i : chosen) {
        starts.push_back(sector_start(d, i));
        lengths.push_back(sector_size(d, i));
    }
    std::vector<uint32_t> first(starts.size());
    const uint32_t erased_word = 0x01010101u * d.erased_value;
    const int asked = flash_target_check(target_check::blank, erased_word, starts.data(),
                                         lengths.data(), static_cast<uint32_t>(starts.size()),
                                         first.data());
    if (asked == 0) return 0;
    for (size_t k = 0; k < starts.size(); ++k) {
        if (asked < 0 && !first_unerased_read_back(starts[k], lengths[k], d.erased_value, first[k]))
            return 0;
    }
    size_t bad = 0, first_bad = starts.size();
    for (size_t k = 0; k < starts.size(); ++k) {
        if (first[k] == uint64_t{starts[k]} + lengths[k]) continue;
        if (bad++ == 0) first_bad = k;
    }
    if (bad == 0) return 1;
    char detail[160];
    std::snprintf(detail, sizeof detail, "0x%08X..0x%08X still holds data at 0x%08X%s",
                  starts[first_bad], starts[first_bad] + lengths[first_bad] - 1, first[first_bad],
                  bad > 1 ? plat::format_text(", and %zu more sector(s)", bad - 1).c_str() : "");
    record_error_detail(ERR_ERASE_NOT_BLANK, detail);
    return 0;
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
    // Where the chain runs, Init and UnInit are its first and last calls.
    const bool chained = use_chain();
    if (!chained && !algo_init(d.device_address, reset_clock(), ALGO_FNC_ERASE)) return 0;
    uint64_t total = 0;
    for (uint32_t i = sel.first; i < sel.end; ++i)
        if (sel.selected(i)) total += sector_size(d, i);
    progress_start(progress, clamp32(total), PROGRESS_ERASE);
    std::vector<uint32_t> chosen;
    for (uint32_t i = sel.first; i < sel.end; ++i)
        if (sel.selected(i)) chosen.push_back(i);
    uint64_t done = 0;
    size_t erased_count = 0;
    auto erased = [&](uint32_t i) {
        note_erased(sector_start(d, i), uint64_t{sector_start(d, i)} + sector_size(d, i));
        done += sector_size(d, i);
        ++erased_count;
        progress_step(progress, clamp32(done));
    };
    bool ok = true;
    bool initialised = !chained;
    if (chained) {
        // Call k + 1 erases sector chosen[k].
        const uint32_t count = static_cast<uint32_t>(chosen.size());
        const uint32_t erase_sector = algo_address(ALGO_ERASE_SECTOR);
        ok = run_algo_chain(
            count + 2, 2,
            [&](uint32_t k) {
                if (k == 0)
                    return algo_call{algo_address(ALGO_INIT), d.device_address, reset_clock(),
                                     ALGO_FNC_ERASE};
                if (k == count + 1) return algo_call{algo_address(ALGO_UNINIT), ALGO_FNC_ERASE, 0, 0};
                return algo_call{erase_sector, sector_start(d, chosen[k - 1]), 0, 0};
            },
            {nullptr, [&](uint32_t k) {
                 if (k == 0) initialised = true;
                 if (k >= 1 && k <= count) erased(chosen[k - 1]);
             }});
    } else {
        for (uint32_t i : chosen) {
            if (!(ok = algo_erase_sector(sector_start(d, i)))) break;
            erased(i);
        }
    }
    if (!ok) {
        progress_abort(progress);
        cache_drop_all();
        // The sector the chain stopped at is the one after the last erased.
        if (initialised && erased_count < chosen.size())
            name_failed_call("EraseSector", sector_start(d, chosen[erased_count]),
                             "write-protected?");
        return 0;
    }
    progress_end(progress);
    for (uint32_t i : chosen)
        forget_checks(sector_start(d, i), sector_size(d, i));
    drop_cache_keeping_checks();
    if (!check_blank(chosen)) return 0;
    return chained || algo_uninit(ALGO_FNC_ERASE);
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
        forget_all_checks();
        cache_drop_all();
        if (!erased) {
            name_failed_call("EraseChip", d.device_address, "write-protected?");
            return 0;
        }
        note_erased(d.device_address, uint64_t{d.device_address} + d.device_size);
        progress_step(progress, CHIP_ERASE_DONE);
        progress_end(progress);
        std::vector<uint32_t> every(sector_count(d));
        for (uint32_t i = 0; i < every.size(); ++i)
            every[i] = i;
        if (!check_blank(every)) return 0;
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
    // Flash takes whole words: a block that starts or ends inside a word goes
    // with the bytes the chip holds beside it, so those are programmed with
    // what they hold already (erased bytes change nothing, programmed ones
    // stay) and the algorithm gets whole words at word addresses.
    std::vector<uint8_t> whole_words;
    // Progress counts the caller's bytes.
    const uint32_t shown_length = length;
    const uint32_t head = address & 3u;
    const uint32_t tail = static_cast<uint32_t>((4 - ((uint64_t{address} + length) & 3u)) & 3u);
    if (length && (head || tail)) {
        const core_ops* core = current_core();
        whole_words.resize(size_t{head} + length + tail);
        std::memcpy(whole_words.data() + head, data, length);
        const bool read = core && (!head || core->core_read_mem_raw(address - head,
                                                                   whole_words.data(), head)) &&
                          (!tail || core->core_read_mem_raw(address + length,
                                                            whole_words.data() + head + length,
                                                            tail));
        if (!read) {
            record_error(ERR_USB_FAILED);
            return 0;
        }
        address -= head;
        length += head + tail;
        data = whole_words.data();
    }
    // Where the chain runs, Init and UnInit are its first and last calls.
    const bool chained = use_chain();
    if (!chained &&
        !algo_init(flash.algo_device.device_address, reset_clock(), ALGO_FNC_PROGRAM))
        return 0;
    // Algorithms may round the size of the last, short page up to a word, a
    // double word or their write buffer: what lies past its bytes in the
    // buffer, up to the next PAD_UNIT bytes, is the erased value, never the
    // previous page.
    const uint8_t erased_value = flash.algo_device.erased_value;
    std::vector<uint8_t> padded(page, erased_value);
    struct page_job {
        uint32_t offset, n;
    };
    std::vector<page_job> pages, jobs;
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(page, length - done);
        pages.push_back({done, n});
        if (g_skips.sequential) {
            jobs.push_back({done, n});
        } else {
            // What the erase found in place is left out: a page may go in parts.
            const uint64_t s = uint64_t{address} + done;
            for (const flash_span& part : outside_unchanged(s, s + n))
                jobs.push_back({static_cast<uint32_t>(part.start - address),
                                static_cast<uint32_t>(part.end - part.start)});
        }
        done += n;
    }
    // Where the chain can run, a download goes in quarter pages: the target
    // starts programming once a quarter page has come over the link, a
    // quarter page is left to program once the link is done, and where the
    // link moves data about as fast as the flash takes it, each quarter
    // comes while the one before it is programmed. (The sequential flow, a
    // knob of the tests, runs the same jobs one at a time.)
    const uint32_t quarter = page / 4;
    const bool quartered =
        algo_chain_available() && quarter >= PIECE_MIN && quarter % PAD_UNIT == 0;
    if (quartered) {
        std::vector<page_job> pieces;
        for (const page_job& j : jobs)
            for (uint32_t o = 0; o < j.n; o += quarter)
                pieces.push_back({j.offset + o, std::min(quarter, j.n - o)});
        jobs = std::move(pieces);
    }
    // Erased bytes where the erase left erased flash are not programmed.
    if (!g_skips.sequential)
        std::erase_if(jobs, [&](const page_job& j) {
            const uint64_t s = uint64_t{address} + j.offset;
            return erased_already(s, s + j.n, data + j.offset, erased_value);
        });
    // The bytes a page sends: a short page (the last, or a part) comes padded
    // to the next PAD_UNIT bytes, which holds what an algorithm rounds up to.
    auto sent_bytes = [&](const page_job& p) {
        return std::min(page, (p.n + PAD_UNIT - 1) / PAD_UNIT * PAD_UNIT);
    };
    auto page_bytes = [&](const page_job& p) {
        if (p.n == page) return data + p.offset;
        std::fill(padded.begin(), padded.begin() + sent_bytes(p), erased_value);
        std::memcpy(padded.data(), data + p.offset, p.n);
        return static_cast<const uint8_t*>(padded.data());
    };
    progress_start(progress, shown_length, PROGRESS_PROGRAM);
    // Progress moves page by page, over skipped pages as over programmed ones.
    size_t stepped = 0;
    auto step_through = [&](uint64_t end) {
        for (; stepped < pages.size() && pages[stepped].offset + uint64_t{pages[stepped].n} <= end;
             ++stepped) {
            const uint64_t done = pages[stepped].offset + uint64_t{pages[stepped].n};
            progress_step(progress, static_cast<uint32_t>(std::min<uint64_t>(
                                        done > head ? done - head : 0, shown_length)));
        }
    };
    // Our algorithms read every page back on the target: a page that does not
    // hold what was written fails its call.
    size_t programmed = 0;
    // The chain's Init returned (always so without the chain).
    bool initialised = !chained;
    auto fail = [&]() {
        progress_abort(progress);
        cache_drop_all();
        if (initialised && programmed < jobs.size())
            name_failed_call("ProgramPage", address + jobs[programmed].offset,
                             "the flash does not hold the page: write-protected, or the write "
                             "key not in force?");
        return 0;
    };
    if (chained) {
        const cmdset_desc& cs = *flash.cmdset;
        // As many page buffers as the RAM holds (quarter pages: four in each
        // page buffer): a page goes into a free one while the pages before it
        // are programmed. Call k + 1 of the chain programs jobs[k].
        std::vector<uint32_t> buffers;
        for (uint32_t b : {flash.page_buffer_address, flash.page_buffer_2_address,
                           flash.more_page_buffers[0], flash.more_page_buffers[1]})
            for (uint32_t part = 0; b && part < (quartered ? 4u : 1u); ++part)
                if (buffers.size() < CHAIN_SLOTS_MAX) buffers.push_back(b + part * quarter);
        const uint32_t count = static_cast<uint32_t>(jobs.size());
        // A call's slot and its page buffer are free once the call `slots`
        // before it is done.
        auto buffer_of = [&](uint32_t k) { return buffers[k % buffers.size()]; };
        auto is_page = [&](uint32_t k) { return k >= 1 && k <= count; };
        algo_chain_hooks hooks;
        hooks.post = [&](uint32_t k) {
            if (!is_page(k)) return true;
            const page_job& j = jobs[k - 1];
            return queue_block_writes(cs, buffer_of(k), page_bytes(j), sent_bytes(j));
        };
        hooks.done = [&](uint32_t k) {
            if (k == 0) initialised = true;
            if (!is_page(k)) return;
            ++programmed;
            step_through(jobs[k - 1].offset + uint64_t{jobs[k - 1].n});
        };
        const uint32_t program_page = algo_address(ALGO_PROGRAM_PAGE);
        if (!run_algo_chain(
                count + 2, static_cast<uint32_t>(buffers.size()),
                [&](uint32_t k) {
                    if (k == 0)
                        return algo_call{algo_address(ALGO_INIT), flash.algo_device.device_address,
                                         reset_clock(), ALGO_FNC_PROGRAM};
                    if (k == count + 1)
                        return algo_call{algo_address(ALGO_UNINIT), ALGO_FNC_PROGRAM, 0, 0};
                    const page_job& j = jobs[k - 1];
                    return algo_call{program_page, address + j.offset, j.n, buffer_of(k)};
                },
                hooks))
            return fail();
    } else {
        const core_ops* core = current_core();
        for (const page_job& p : jobs) {
            const bool written =
                core && core->core_write_mem_raw(flash.page_buffer_address, page_bytes(p), page);
            // The raw write records nothing; a download must not fail without a reason.
            if (!written) record_error(ERR_USB_FAILED);
            if (!written || !algo_program_page(address + p.offset, p.n)) return fail();
            ++programmed;
            step_through(p.offset + uint64_t{p.n});
        }
    }
    step_through(length);
    progress_end(progress);
    forget_checks(address, length);
    drop_cache_keeping_checks();
    return chained || algo_uninit(ALGO_FNC_PROGRAM);
}

namespace {

int target_check_batches(target_check kind, uint32_t erased, const uint32_t* starts,
                         const uint32_t* lengths, const uint32_t* expected, uint32_t count,
                         uint32_t* results) {
    const flash_module_state& flash = flash_module();
    if (count == 0) return 1;
    // The routine runs on the core: never on one that runs the program.
    const core_ops* core = current_core();
    if (flash.ram_size == 0 || flash.page_buffer_address == 0 ||
        flash.free_ram_end <= flash.page_buffer_address || !core ||
        core->core_poll() != CORE_HALTED)
        return -1;
    // The routine works in the RAM of the page buffers, as many ranges at a
    // time as that holds.
    const uint32_t room = flash.free_ram_end - flash.page_buffer_address;
    uint32_t batch = count;
    while (batch > 0 && target_check_space(batch) > room)
        batch /= 2;
    if (batch == 0) return -1;
    std::vector<uint32_t> part(target_check_results(kind, batch));
    // Words a range gives after the first word of each range.
    const uint32_t more = kind == target_check::hash_sums ? 2 : kind == target_check::plan ? 3 : 0;
    for (uint32_t done = 0; done < count; done += batch) {
        const uint32_t n = std::min(batch, count - done);
        // The routine needs only the call stub of the algorithm's layout:
        // written again with it, whatever ran since the load.
        TargetGuard guard;
        if (!queue_block_writes(*flash.cmdset, flash.ram_start, exec_stub, EXEC_STUB_SIZE)) {
            record_error(ERR_USB_FAILED);
            return 0;
        }
        const int ok = kind == target_check::plan
                           ? target_plan_ranges(flash.page_buffer_address, erased, starts + done,
                                                lengths + done,
                                                expected ? expected + 3 * done : nullptr, n,
                                                part.data())
                           : target_check_ranges(flash.page_buffer_address, kind, erased,
                                                 starts + done, lengths + done, n, part.data());
        if (!ok) return 0;
        // A batch gives its first words and the rest apart, as the whole does.
        std::copy(part.begin(), part.begin() + n, results + done);
        std::copy(part.begin() + n, part.begin() + (1 + more) * n, results + count + more * done);
    }
    return 1;
}

} // namespace

int flash_target_check(target_check kind, uint32_t erased, const uint32_t* starts,
                       const uint32_t* lengths, uint32_t count, uint32_t* results) {
    if (kind == target_check::plan) return 0;
    return target_check_batches(kind, erased, starts, lengths, nullptr, count, results);
}

int flash_target_plan(uint32_t erased, const uint32_t* starts, const uint32_t* lengths,
                      const uint32_t* expected, uint32_t count, uint32_t* results) {
    return target_check_batches(target_check::plan, erased, starts, lengths, expected, count,
                                results);
}

bool flash_span_unchanged(uint32_t start, uint32_t size) {
    const uint64_t s = start, e = s + size;
    for (const flash_span& u : g_skips.unchanged)
        if (u.holds(s, e)) return true;
    return false;
}

int flash_verify(uint32_t address, const uint8_t* data, uint32_t length,
                 const flash_progress* progress) {
    if (!data && length) return 0;
    const core_ops* core = current_core();
    if (!core) return 0;
    const uint32_t page_size = algo_device().page_size;
    const uint32_t page = page_size ? page_size : VERIFY_CHUNK_DEFAULT;
    const uint64_t end = uint64_t{address} + length;
    // What a check on the target found of a sector since nothing changed it
    // (the download's look for unchanged and blank sectors) is compared with
    // the image here; the rest goes in pages to the routine.
    std::vector<uint32_t> starts, lengths;
    std::vector<bool> recorded;
    std::vector<range_check> checks;
    for (uint64_t at = address; at < end;) {
        const uint32_t a = static_cast<uint32_t>(at);
        uint32_t n = 0;
        range_check found;
        if (recorded_check(a, n, found) && n != 0 && at + n <= end) {
            recorded.push_back(true);
        } else {
            n = static_cast<uint32_t>(
                std::min<uint64_t>({page, end - at, next_recorded_start(a) - at}));
            recorded.push_back(false);
        }
        starts.push_back(a);
        lengths.push_back(n);
        checks.push_back(found);
        at += n;
    }
    // Hashes and word sums computed on the target where the routine can run.
    // A page whose check differs, or every page without the routine, is read
    // back and compared.
    std::vector<uint32_t> ask_starts, ask_lengths;
    for (size_t k = 0; k < starts.size(); ++k) {
        if (recorded[k]) continue;
        ask_starts.push_back(starts[k]);
        ask_lengths.push_back(lengths[k]);
    }
    const uint32_t asked = static_cast<uint32_t>(ask_starts.size());
    std::vector<uint32_t> answers(target_check_results(target_check::hash_sums, asked));
    const int on_target = g_skips.sequential
                              ? -1
                              : flash_target_check(target_check::hash_sums, 0, ask_starts.data(),
                                                   ask_lengths.data(), asked, answers.data());
    if (on_target == 0) return 0;
    for (uint32_t k = 0, j = 0; k < starts.size() && on_target == 1; ++k) {
        if (recorded[k]) continue;
        checks[k] = {answers[j], answers[asked + 2 * j], answers[asked + 2 * j + 1]};
        ++j;
    }
    progress_start(progress, length, PROGRESS_VERIFY);
    std::vector<uint8_t> target(
        lengths.empty() ? 0 : *std::max_element(lengths.begin(), lengths.end()));
    for (size_t k = 0; k < starts.size(); ++k) {
        const uint32_t n = lengths[k];
        const uint8_t* expected = data + (starts[k] - address);
        if ((on_target == 1 || recorded[k]) && checks[k] == check_of(starts[k], expected, n)) {
            progress_step(progress, starts[k] - address + n);
            continue;
        }
        if (!core->core_read_mem_raw(starts[k], target.data(), n)) {
            record_error(ERR_USB_FAILED);
            progress_abort(progress);
            return 0;
        }
        if (std::memcmp(target.data(), expected, n) != 0) {
            record_error(ERR_VERIFY_FAILED);
            progress_abort(progress);
            return 0;
        }
        progress_step(progress, starts[k] - address + n);
    }
    progress_end(progress);
    return 1;
}

void flash_note_unchanged(uint32_t start, uint32_t size) {
    add_span(g_skips.unchanged, start, uint64_t{start} + size);
}

void flash_note_erased(uint32_t start, uint32_t size) {
    note_erased(start, uint64_t{start} + size);
}

void flash_forget_skips() {
    g_skips.unchanged.clear();
    g_skips.erased.clear();
}

void flash_set_sequential(bool sequential) {
    g_skips.sequential = sequential;
}

bool flash_sequential_flow() {
    return g_skips.sequential;
}

const flash_ops FLM_FLASH_OPS = {
    flash_init,        flash_load,       unused_slot,   unused_slot,  flash_erase_sectors,
    flash_erase_range, flash_erase_chip, flash_program, flash_verify, flash_read_description,
};

} // namespace probedrv
