// The flash flow of a session: keeping what an erase would take, erasing,
// programming, verifying.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/console.h"
#include "probedrv/flash/flash_loader.h"
#include "probehost/target/journal.h"
#include "probehost/target/target.h"
#include "probehost/base/output.h"

using namespace probedrv;

namespace probehost {

namespace {

// The erase mode that works by sector. Only in this mode are the rests of touched sectors kept and
// unchanged sectors counted, and erase_sectors() refuses to run in another.
constexpr uint32_t ERASE_AFFECTED = 1;
// Compared as a whole in unchanged_sectors(), where a longer label such as "Erase Full Chip..."
// means a chip erase. report_interrupted() tests just the beginning, so that both count as an
// erase.
constexpr const char* PROGRESS_ERASE_LABEL = "Erase";
// One past the last byte, in 64 bits: a block of 0x400 bytes at 0xFFFFFC00 ends at 0x100000000,
// which would wrap to 0 in 32 bits.
uint64_t end_of(const ImageBlock& b) {
    return uint64_t{b.start} + b.bytes.size();
}

// The parts of [start, end) that no block covers; blocks ascend and neither
// touch nor overlap.
std::vector<Range> gaps(const std::vector<ImageBlock>& blocks, Range r) {
    std::vector<Range> out;
    // Everything below this point is either covered or already reported. For the sector 0x400 to
    // 0x800 and a block from 0x500 to 0x600, the loop reports 0x400 to 0x500 and moves on to
    // 0x600; the tail after the loop adds 0x600 to 0x800.
    uint64_t at = r.start;
    for (const ImageBlock& b : blocks) {
        if (end_of(b) <= at) continue;
        if (b.start >= r.end) break;
        if (b.start > at) out.push_back({at, b.start});
        at = std::max(at, end_of(b));
    }
    if (at < r.end) out.push_back({at, r.end});
    return out;
}

std::string seconds_text(uint64_t us) {
    return plat::format_text("%.2f", static_cast<double>(us) / 1e6);
}

// ", N of M sectors unchanged" from the sectors the image touches and the
// bytes of them the driver found holding the image already (a mass erase
// leaves none unchanged).
std::string unchanged_text(uint32_t touched, uint64_t touched_bytes, uint64_t unchanged_bytes,
                           bool chip) {
    if (touched == 0 || chip || unchanged_bytes == 0) return "";
    // The driver's count is capped so that the text cannot claim more than was touched.
    const uint64_t left = std::min(unchanged_bytes, touched_bytes);
    // Sectors are named only when the average size divides evenly. Four sectors of 1024 bytes with
    // 2048 unchanged give "2 of 4 sectors"; one of 16384 and one of 65536 average 40960, which
    // does not divide 16384, so bytes are printed instead.
    if (touched_bytes % touched == 0 && left % (touched_bytes / touched) == 0)
        return plat::format_text(", %llu of %u sectors unchanged",
                                 static_cast<unsigned long long>(left / (touched_bytes / touched)),
                                 touched);
    return plat::format_text(", %llu bytes of touched sectors unchanged",
                             static_cast<unsigned long long>(left));
}

} // namespace

// Counts the touched sectors from the memory map and takes the unchanged bytes from the jobs the
// driver announced during the erase. The blocks must be the ones handed to the driver, with the
// kept bytes included, or the two sides would not match.
std::string Target::unchanged_sectors(const std::vector<ImageBlock>& flash,
                                        const std::vector<Progress::Started>& erase_jobs) {
    uint32_t touched = 0;
    uint64_t touched_bytes = 0;
    for (const FlashAlgorithm& a : map_.algorithms) {
        const flash_device& d = a.device;
        for (uint32_t i = 0, count = sector_count(d); i < count; ++i) {
            const Range sector{sector_start(d, i), uint64_t{sector_start(d, i)} + sector_size(d, i)};
            if (std::any_of(flash.begin(), flash.end(), [&](const ImageBlock& b) {
                    return b.start < sector.end && end_of(b) > sector.start;
                })) {
                ++touched;
                touched_bytes += sector.end - sector.start;
            }
        }
    }
    uint64_t unchanged = 0;
    bool chip = false;
    for (const Progress::Started& job : erase_jobs) {
        // The total of a job with this label is an amount of bytes, which is why it is compared
        // with touched_bytes later.
        if (job.label == UNCHANGED_LABEL) unchanged += static_cast<uint64_t>(job.total);
        else if (job.label != PROGRESS_ERASE_LABEL) chip = true; // "Erase Full Chip..."
    }
    return unchanged_text(touched, touched_bytes, unchanged, chip);
}

// Fills up the touched sectors: what the image leaves out of them is read from the chip, added to
// `flash` and also returned in `kept` for the journal. With sectors of 0x400 bytes, an image of
// 0x500 to 0x600 makes `flash` cover 0x400 to 0x800. It must run before the erase. On false, the
// reason has been reported and the caller must stop.
bool Target::keep_sectors(std::vector<ImageBlock>& flash, std::vector<ImageBlock>& kept) {
    kept.clear();
    std::vector<ImageBlock> added;
    for (const FlashAlgorithm& a : map_.algorithms) {
        const flash_device& d = a.device;
        const uint32_t count = sector_count(d);
        for (uint32_t i = 0; i < count; ++i) {
            const Range sector{sector_start(d, i), uint64_t{sector_start(d, i)} + sector_size(d, i)};
            // Both ends are half open: a block that ends exactly where the sector starts does not
            // touch it.
            const bool touched = std::any_of(flash.begin(), flash.end(), [&](const ImageBlock& b) {
                return b.start < sector.end && end_of(b) > sector.start;
            });
            // An untouched sector is not erased, so it needs no reading and no place in the
            // journal.
            if (!touched) continue;
            for (const Range& g : gaps(flash, sector)) {
                // The driver reads unmapped memory as zeros; programmed back,
                // they would be lost data.
                if (!check_readable("flash: keeping the rest of a sector",
                                    static_cast<uint32_t>(g.start),
                                    static_cast<uint32_t>(g.end - g.start)))
                    return false;
                ImageBlock b;
                b.start = static_cast<uint32_t>(g.start);
                b.bytes.resize(static_cast<size_t>(g.end - g.start));
                if (!read_memory(b.start, b.bytes.data(), static_cast<uint32_t>(b.bytes.size()))) {
                    driver_failed(plat::format_text("flash: reading %s to keep it",
                                                    range_text(g).c_str()));
                    return false;
                }
                // The copy for the journal is made first, since the next line moves the bytes
                // away. New blocks wait in `added` because gaps() needs `flash` in ascending order
                // while the sectors are walked.
                kept.push_back(b);
                added.push_back(std::move(b));
            }
        }
        // A second algorithm over the same flash finds these sectors filled.
        flash.insert(flash.end(), added.begin(), added.end());
        added.clear();
        std::string error;
        // Brings `flash` back to the ascending, joined form that gaps() relies on for the next
        // algorithm.
        if (!merge_blocks(flash, error)) {
            fail("flash: " + error);
            return false;
        }
    }
    return true;
}

// Compares memory with the blocks byte by byte on the host. All blocks are checked for readability
// before the first read, so a bad range fails before the progress bar starts. Every difference is
// counted, not just the first, and no blocks at all count as equal.
int Target::compare(const char* what, const std::vector<ImageBlock>& blocks) {
    uint64_t total = 0;
    for (const ImageBlock& b : blocks) {
        if (!check_readable(what, b.start, static_cast<uint32_t>(b.bytes.size())))
            return EXIT_COMMAND_FAILED;
        total += b.bytes.size();
    }
    uint64_t mismatches = 0;
    uint32_t first = 0;
    // Read back in large pieces, with the progress bar of the flash commands.
    Progress& progress = session_.progress();
    // The progress bar counts in int32_t, so the total is clamped here and the running count below
    // in the same way.
    progress.start("Verify", 0, static_cast<int32_t>(std::min<uint64_t>(total, INT32_MAX)));
    uint64_t checked = 0;
    std::vector<uint8_t> target(READ_CHUNK);
    for (const ImageBlock& b : blocks) {
        const uint32_t size = static_cast<uint32_t>(b.bytes.size());
        for (uint32_t done = 0; done < size;) {
            // The last piece of a block may be shorter than READ_CHUNK; the buffer is reused and
            // only its first n bytes are valid.
            const uint32_t n = std::min(READ_CHUNK, size - done);
            if (!read_memory(b.start + done, target.data(), n)) {
                progress.end();
                return driver_failed(plat::format_text("%s: reading 0x%08X", what, b.start + done));
            }
            for (uint32_t i = 0; i < n; ++i) {
                if (target[i] == b.bytes[done + i]) continue;
                // The address is noted for the first difference alone; it has no meaning while
                // mismatches is 0.
                if (mismatches++ == 0) first = b.start + done + i;
            }
            done += n;
            checked += n;
            progress.step(static_cast<int32_t>(std::min<uint64_t>(checked, INT32_MAX)));
        }
    }
    progress.end();
    if (mismatches)
        return fail(plat::format_text("%s: %llu byte(s) differ, the first at 0x%08X", what,
                                      static_cast<unsigned long long>(mismatches), first));
    return EXIT_OK;
}

// Without read_back the flash blocks are checked by the driver on the target and the RAM blocks by
// compare(). If the driver's check fails, compare() decides, so a check that could not run does
// not by itself fail the verify.
int Target::verify(const char* what, const std::vector<ImageBlock>& blocks,
                            bool read_back) {
    if (read_back) return compare(what, blocks);
    std::vector<ImageBlock> flash_part, ram_part;
    for (const ImageBlock& b : blocks)
        (map_.in_ram({b.start, end_of(b)}) ? ram_part : flash_part).push_back(b);
    if (!flash_part.empty()) {
        Image image;
        image.blocks = flash_part;
        session_.set_image(&image);
        const bool ok = session_.api().init(AG_INIT_FLASH_VERIFY, nullptr) == 0;
        // The session was given a pointer to the local image, so it is cleared before that goes
        // out of scope, whether or not the check succeeded.
        session_.set_image(nullptr);
        if (!ok) {
            // Reading back tells where and how much differs, or that only
            // the check on the target could not be made.
            const std::string reason = session_.error_text();
            // The driver's reason was fetched before this call, because compare() talks to the
            // driver too and could replace it. Equal bytes end in a note, not an error.
            if (const int status = compare(what, flash_part); status != EXIT_OK) return status;
            out::info("probehost: %s: checked by reading back (the check on the target failed%s%s)",
                         what, reason.empty() ? "" : ": ", reason.c_str());
        }
    }
    return ram_part.empty() ? EXIT_OK : compare(what, ram_part);
}

// Reads what an interrupted flash left behind and puts into `restored` the bytes the new image
// does not cover. It only reads the chip: each refusal happens before anything is erased or
// programmed, and the journal file stays where it is.
bool Target::take_journal(const char* what, const std::vector<ImageBlock>& image,
                          std::vector<ImageBlock>& restored) {
    restored.clear();
    // No journal is the normal case and leaves `restored` empty.
    if (!journal_.exists()) return true;
    std::string device, error;
    std::vector<ImageBlock> kept;
    // An unreadable journal stops the flash, since erasing now could lose bytes that only this
    // file still describes.
    if (!journal_.load(device, kept, error)) {
        fail(std::string(what) + ": the flash journal " + error +
             "; nothing was changed (delete it to flash anyway)");
        return false;
    }
    if (device != map_.device) {
        fail(std::string(what) + ": the flash journal " + journal_.path() + " is of " + device +
             ", not " + map_.device + "; nothing was changed");
        return false;
    }
    // What the image holds anew it gets; the rest goes back as it was kept.
    restored = outside_of(kept, image);
    // The chip must hold, where the journal keeps bytes, either those bytes or
    // erased ones, as an interrupted flash leaves it; anything else means
    // another chip, or one written since, that the bytes would overwrite.
    for (const ImageBlock& b : restored) {
        const uint32_t size = static_cast<uint32_t>(b.bytes.size());
        if (!check_readable(what, b.start, size)) return false;
        std::vector<uint8_t> chip(size);
        if (!read_memory(b.start, chip.data(), size)) {
            driver_failed(std::string(what) + ": reading the flash the journal keeps");
            return false;
        }
        for (uint32_t i = 0; i < size; ++i) {
            // Checked per byte because an interrupted flash may stop midway. With 0x12 in the
            // journal and 0xFF as the erased value, the chip may hold 0x12 or 0xFF; a 0x34 refuses
            // the whole flash.
            if (chip[i] == b.bytes[i] || chip[i] == erased_value_at(b.start + i)) continue;
            fail(plat::format_text(
                "%s: the flash journal %s keeps bytes of an interrupted flash, but the chip "
                "holds other data at 0x%08X: it is not the chip the journal was made on, or it "
                "was written since; nothing was changed (delete the journal to flash anyway)",
                what, journal_.path().c_str(), b.start + i));
            return false;
        }
    }
    uint64_t bytes = 0;
    for (const ImageBlock& b : restored)
        bytes += b.bytes.size();
    out::line("%s: programming back %llu byte(s) that an interrupted flash kept (%s)", what,
              static_cast<unsigned long long>(bytes), journal_.path().c_str());
    return true;
}

// The first algorithm whose range holds the address decides; outside all of them 0xFF is assumed.
uint8_t Target::erased_value_at(uint32_t address) const {
    for (const FlashAlgorithm& a : map_.algorithms)
        if (address >= a.start() && address < a.end()) return a.device.erased_value;
    return 0xFF;
}

// Runs the whole flow in an order that matters: take over an old journal, read the rest of the
// touched sectors, save both to the journal, and only then erase, program and verify. The journal
// is deleted last, so a stop at any step after the save leaves a copy of the kept bytes on disk. A
// reset of the target ends a successful run.
int Target::program(const char* what, const std::vector<ImageBlock>& blocks, bool verify,
                    bool read_back) {
    // RAM is not flash's business: the driver leaves it out, the host writes it.
    std::vector<ImageBlock> flash_part, ram_part;
    for (const ImageBlock& b : blocks)
        (map_.in_ram({b.start, end_of(b)}) ? ram_part : flash_part).push_back(b);

    const uint64_t started = stopwatch_.now_us();
    std::vector<ImageBlock> restored;
    if (!take_journal(what, flash_part, restored)) return EXIT_COMMAND_FAILED;
    // Asked before journal_.save() below, after which exists() could no longer tell an old journal
    // from one made by this run.
    const bool had_journal = journal_.exists();
    std::vector<ImageBlock> programmed = flash_part;
    programmed.insert(programmed.end(), restored.begin(), restored.end());
    // The restored bytes lie outside the image, so the two sets do not overlap; merging puts them
    // in the order that keep_sectors() needs.
    if (std::string error; !merge_blocks(programmed, error))
        return fail(std::string(what) + ": " + error);
    std::string unchanged;
    if (!programmed.empty()) {
        // Erasing whole sectors would take what the image leaves out of them.
        std::vector<ImageBlock> kept;
        // In the other erase modes nothing is read here and `kept` stays empty, so the bytes the
        // image leaves out are not brought back.
        if (map_.erase_mode == ERASE_AFFECTED && !keep_sectors(programmed, kept))
            return EXIT_COMMAND_FAILED;
        uint64_t kept_bytes = 0;
        for (const ImageBlock& b : kept)
            kept_bytes += b.bytes.size();
        if (kept_bytes)
            out::line("%s: keeping %llu byte(s) of the touched sectors that the image leaves out",
                      what, static_cast<unsigned long long>(kept_bytes));
        // What this flash must not lose goes to the journal before anything
        // is erased.
        std::vector<ImageBlock> precious = restored;
        // Saving replaces the old journal, so the bytes restored from it must go into the new one
        // as well. They are already in `programmed`, so keep_sectors() did not report them again
        // in `kept`.
        precious.insert(precious.end(), kept.begin(), kept.end());
        if (std::string error; !merge_blocks(precious, error))
            return fail(std::string(what) + ": " + error);
        if (!precious.empty()) {
            // No saved copy, no erase: this is the last point at which the chip is still
            // untouched.
            if (std::string error; !journal_.save(map_.device, precious, error))
                return fail(std::string(what) + ": refusing to erase without a journal of the " +
                            "bytes it keeps: " + error);
        }
        Image to_flash;
        to_flash.blocks = programmed;
        session_.set_image(&to_flash);
        // The result is dropped on purpose: it discards jobs of earlier work, so that erase_jobs
        // below tells of this erase alone.
        session_.progress().take_started();
        const bool erased = session_.api().init(AG_INIT_FLASH_ERASE, nullptr) == 0;
        const std::vector<Progress::Started> erase_jobs = session_.progress().take_started();
        // Programming is skipped if the erase failed. The jobs were taken in between, so download
        // jobs do not mix with those of the erase.
        const bool ok = erased && session_.api().init(AG_INIT_FLASH_DOWNLOAD, nullptr) == 0;
        session_.set_image(nullptr);
        if (!ok) {
            // The driver's error is reported first and its status kept, as report_interrupted()
            // only adds notes and returns nothing.
            const int status = driver_failed(what);
            report_interrupted(what, programmed, erase_jobs, had_journal, !precious.empty());
            return status;
        }
        if (map_.erase_mode == ERASE_AFFECTED) unchanged = unchanged_sectors(programmed, erase_jobs);
    }
    for (const ImageBlock& b : ram_part) {
        const Range r{b.start, end_of(b)};
        if (!write_memory(b.start, b.bytes.data(), static_cast<uint32_t>(b.bytes.size())))
            return driver_failed(std::string(what) + ": writing " + range_text(r) + " to RAM");
        out::line("%s: %s written to RAM", what, range_text(r).c_str());
    }
    if (verify) {
        // The kept and restored bytes are verified along with the image, since the journal is
        // deleted once this check passes.
        std::vector<ImageBlock> all = programmed;
        all.insert(all.end(), ram_part.begin(), ram_part.end());
        const std::string verify_what = std::string(what) + ": verify";
        if (this->verify(verify_what.c_str(), all, read_back) != EXIT_OK) {
            if (journal_.exists())
                out::info("%s: the bytes this flash kept stay in %s", what, journal_.path().c_str());
            return EXIT_COMMAND_FAILED;
        }
    }
    // Kept bytes are back (the algorithm reads every page back, the verify
    // checked them): the journal has done its work.
    if (journal_.exists()) {
        // A journal that cannot be deleted is only noted, since the flash itself succeeded.
        if (std::string error; !journal_.remove(error)) out::info("%s: %s", what, error.c_str());
    }
    // At least 1, because a modelled clock may not have moved and the speed below divides by it.
    const uint64_t us = std::max<uint64_t>(stopwatch_.now_us() - started, 1);
    // Counts what the caller asked for, RAM included, but not the kept or restored bytes. For
    // 65536 bytes in 2000000 us the line below shows 64 KB in 2.00 s, thus 32.0 KB/s.
    uint32_t bytes = 0;
    for (const ImageBlock& b : blocks)
        bytes += static_cast<uint32_t>(b.bytes.size());
    out::line("%s: %u bytes programmed%s in %s s (%.1f KB/s)%s%s", what, bytes,
                verify ? " and verified" : "", seconds_text(us).c_str(),
                static_cast<double>(bytes) / 1024.0 / (static_cast<double>(us) / 1e6),
                unchanged.c_str(), stopwatch_.modelled ? " (modelled)" : "");
    out::field("bytes", JsonValue::number(bytes));
    out::field("microseconds", JsonValue::number(us));
    out::field("verified", JsonValue::boolean(verify));
    // The flash algorithm ran on the core: start the program afresh, as the
    // IDE does after a download.
    return reset(std::string(what) + ": reset", true);
}

// Tells the user what state a failed erase or download left the flash in. The announced erase jobs
// decide: without one the flash is unchanged, with one the listed sectors are in doubt. `saved`
// means this run wrote the journal, `had_journal` that one was there before it.
void Target::report_interrupted(const char* what, const std::vector<ImageBlock>& programmed,
                                const std::vector<Progress::Started>& erase_jobs,
                                bool had_journal, bool saved) {
    const bool erase_started = std::any_of(erase_jobs.begin(), erase_jobs.end(),
                                           [](const Progress::Started& job) {
                                               // True when the label begins with "Erase"; the
                                               // second argument 0 limits rfind() to the start of
                                               // the text.
                                               return job.label.rfind("Erase", 0) == 0;
                                           });
    std::string ranges;
    // Three ranges at most are spelled out, to keep the message readable with a scattered image.
    for (size_t i = 0; i < programmed.size() && i < 3; ++i)
        ranges += (i ? ", " : "") + range_text({programmed[i].start, end_of(programmed[i])});
    if (programmed.size() > 3) ranges += " and more";
    if (!erase_started) {
        // Nothing was erased: the flash is as it was, and what this flash
        // kept is on the chip still.
        if (saved && !had_journal) {
            // Only a journal that this run created is deleted. One from an earlier interrupted
            // flash holds bytes the chip may have lost, so it stays. A failed deletion goes
            // unreported here.
            std::string error;
            journal_.remove(error);
        }
        out::info("%s: nothing was erased; the flash is as it was", what);
        if (had_journal)
            out::info("%s: the bytes an interrupted flash kept stay in %s", what,
                      journal_.path().c_str());
        return;
    }
    if (saved || had_journal)
        out::info("%s: the sectors %s may be erased or partly programmed; the bytes of them that "
                  "the image leaves out are saved in %s: the next \"flash\" of this target, or "
                  "\"flash --restore\", programs them back",
                  what, ranges.c_str(), journal_.path().c_str());
    else
        out::info("%s: the sectors %s may be erased or partly programmed", what, ranges.c_str());
}

// The other methods clear the image after use; clearing it here as well makes sure that no image
// limits the erase.
int Target::erase_all(const char* what) {
    // Without an image the driver erases every algorithm's whole device.
    session_.set_image(nullptr);
    return session_.api().init(AG_INIT_FLASH_ERASE, nullptr) == 0 ? EXIT_OK : driver_failed(what);
}

// Erases whole sectors, so the wanted range is rounded outwards: 0x500 to 0x600 in sectors of
// 0x400 bytes erases 0x400 to 0x800. Neighbouring bytes in those sectors are erased too and not
// kept, unlike in program().
int Target::erase_sectors(const char* what, const Range& wanted) {
    const std::string w = what;
    if (map_.erase_mode != ERASE_AFFECTED)
        return fail(w + ": --sectors needs the sector erase mode (--erase=sector)");
    // The driver erases the sectors an image touches unless they hold it
    // already: an image of erased bytes over whole sectors is erased where
    // anything is programmed.
    Range refused;
    // The whole range must be flash; the first part that is not is named in the error.
    if (map_.first_refused(
            wanted, [](const MemoryRegion& m) { return m.kind == MemoryRegion::Kind::flash; },
            refused))
        return fail(w + ": " + range_text(refused) + " is not flash of " + map_.device);
    std::vector<ImageBlock> blocks;
    for (const FlashAlgorithm& a : map_.algorithms) {
        const flash_device& d = a.device;
        for (uint32_t i = 0, n = sector_count(d); i < n; ++i) {
            const uint64_t start = sector_start(d, i), end = start + sector_size(d, i);
            // Skips sectors that merely border on the range, as both ends are exclusive.
            if (end <= wanted.start || start >= wanted.end) continue;
            blocks.push_back({static_cast<uint32_t>(start),
                              std::vector<uint8_t>(static_cast<size_t>(end - start),
                                                   d.erased_value)});
        }
    }
    if (blocks.empty()) return fail(w + ": no flash algorithm covers " + range_text(wanted));
    std::string error;
    // Joins neighbouring sectors and orders them, on which the front and back used in the final
    // message depend.
    if (!merge_blocks(blocks, error)) return fail(w + ": " + error);
    Image image;
    image.blocks = blocks;
    session_.set_image(&image);
    const bool ok = session_.api().init(AG_INIT_FLASH_ERASE, nullptr) == 0;
    session_.set_image(nullptr);
    if (!ok) return driver_failed(w);
    uint64_t bytes = 0;
    for (const ImageBlock& b : blocks)
        bytes += b.bytes.size();
    // Prints the lowest start and the highest end. The byte count is summed over the blocks, so it
    // is smaller than that span if there are holes.
    out::line("%s: %s erased (%llu bytes of whole sectors)", what,
              range_text({blocks.front().start, end_of(blocks.back())}).c_str(),
              static_cast<unsigned long long>(bytes));
    return EXIT_OK;
}

} // namespace probehost
