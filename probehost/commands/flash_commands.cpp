// The flash commands of a session: flash, erase, verify, and algo, which
// describes a flash algorithm file without a target.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/console.h"
#include "probedrv/flash/flash_loader.h"
#include "probehost/commands/commands.h"
#include "probehost/base/output.h"

using namespace probedrv;

namespace probehost {

namespace {

constexpr const char* FLASH_USAGE =
    "flash IMAGE [BASE] [--base ADDR] [--offset DELTA] [--no-verify] [--read-back] | "
    "flash --restore";
constexpr const char* VERIFY_USAGE =
    "verify IMAGE [BASE] [--base ADDR] [--offset DELTA] [--read-back]";
constexpr const char* ERASE_USAGE = "erase [--chip | --sectors ADDR LEN]";

// Whole multiples of 1024 are shown in KB and the rest in hex: 16384 gives "16KB", 1536 gives
// "0x600". Zero falls to the hex form.
std::string size_text(uint32_t bytes) {
    return bytes >= 1024 && bytes % 1024 == 0 ? plat::format_text("%uKB", bytes / 1024)
                                              : plat::format_text("0x%X", bytes);
}

} // namespace

// Any option other than --base is handled as --offset, so the caller must pass only those two, as
// image_args does. On failure the field keeps the value it had.
bool ImagePlace::take(const std::string& option, const std::string& value, std::string& error) {
    if (option == "--base") {
        uint32_t b;
        if (!parse_number(value, b)) {
            error = "bad base address \"" + value + "\"";
            return false;
        }
        base = b;
        return true;
    }
    // The sign is taken off first and the rest parsed as an unsigned number: "-0x100" is read as
    // 0x100 and stored as -256. A lone "-" leaves an empty string to parse.
    const bool negative = !value.empty() && value[0] == '-';
    uint32_t magnitude;
    if (!parse_number(negative ? value.substr(1) : value, magnitude)) {
        error = "bad offset \"" + value + "\"";
        return false;
    }
    // The magnitude is widened to 64 bits before it is negated; in 32 unsigned bits the minus
    // would wrap to a large positive value.
    offset = negative ? -int64_t{magnitude} : int64_t{magnitude};
    return true;
}

// Reads the file, moves its blocks and symbols to where they belong, and hands the symbols to the
// session. On false the reason has been printed and the image may be partly filled or moved, so
// callers must drop it.
bool Commands::load(const std::vector<std::string>& args, const ImagePlace& place, Image& image) {
    std::optional<uint32_t> base = place.base;
    if (args.size() > 1) {
        uint32_t b;
        if (!parse_number(args[1], b)) {
            fail("bad base address \"" + args[1] + "\"");
            return false;
        }
        // Giving the base both as a word and with --base is accepted as long as the two agree.
        if (base && *base != b) {
            fail("two base addresses: " + args[1] + " and --base");
            return false;
        }
        base = b;
    }
    std::string error;
    // With --base alone it is not yet known whether the file carries addresses. It is first read
    // without a base, and only if that fails is it read again as a binary at the base. The second
    // try has its own error string, so the message of the first one survives.
    if (place.base && args.size() == 1) {
        // --base places a binary, and moves an image that has addresses.
        std::string as_binary;
        if (!load_image(args[0], std::nullopt, image, error) &&
            !load_image(args[0], base, image, as_binary)) {
            fail(error); // not a binary: what reading it with addresses found
            return false;
        }
    } else if (!load_image(args[0], base, image, error)) {
        fail(error);
        return false;
    }
    // A binary sits at its base already; an ELF or HEX image moves there.
    int64_t delta = place.offset;
    // The first block's start stands for the image's lowest address. With a base of 0x08004000 and
    // a first block at 0x08000000 the delta grows by 0x4000, and an --offset of 0x100 makes that
    // 0x4100. An image without blocks has no start to measure from and takes just the offset.
    if (image.format != "binary" && base && !image.blocks.empty())
        delta += int64_t{*base} - image.blocks.front().start;
    if (delta != 0) {
        // The sums are made in 64 bits so that leaving the address space at either end shows
        // instead of wrapping. A block may end exactly at 0x100000000, one past the last address.
        for (ImageBlock& b : image.blocks) {
            const int64_t start = int64_t{b.start} + delta;
            if (start < 0 || start + static_cast<int64_t>(b.bytes.size()) > 0x100000000ll) {
                fail(plat::format_text("%s moved by %lld bytes leaves the address space",
                                       args[0].c_str(), static_cast<long long>(delta)));
                return false;
            }
            b.start = static_cast<uint32_t>(start);
        }
        // Symbols move by the same delta as the blocks, otherwise names would resolve to places
        // the image no longer occupies.
        for (auto& [name, address] : image.symbols)
            address = static_cast<uint32_t>(int64_t{address} + delta);
    }
    // Reached only when every block fits, so a refused image adds no names to the session.
    symbols_.add(image.symbols);
    return true;
}

// Sorts the words into options, stored as flags or in the place, and plain words, kept in order
// for load(). Options may stand anywhere among the words, and a repeated --base or --offset
// replaces the earlier value.
bool Commands::image_args(const char* what, const char* usage, bool takes_no_verify,
                          const std::vector<std::string>& args, ImageArgs& out) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string error;
        if (takes_no_verify && a == "--no-verify") {
            out.verify = false;
        } else if (takes_no_verify && a == "--restore") {
            out.restore = true;
        } else if (a == "--read-back") {
            out.read_back = true;
        } else if (a == "--base" || a == "--offset") {
            // take() says what is wrong with a value it refuses.
            if (i + 1 == args.size())
                error = a + " needs a value";
            else
                out.place.take(a, args[++i], error);
            // The message decides, not the result of take(): it is filled both for a missing value
            // and for one that was refused.
            if (!error.empty()) {
                fail(std::string(what) + ": " + error);
                return false;
            }
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            fail(std::string(what) + ": unknown option \"" + a + "\"; usage: " + usage);
            return false;
        } else {
            // Only a double dash marks an option, so a word such as "-x" lands here and counts as
            // IMAGE or BASE.
            out.words.push_back(a);
        }
    }
    // No plain word at all is accepted only with --restore, which flash relies on when it finds
    // the list empty. A third word is refused in every case.
    if ((out.words.empty() && !out.restore) || out.words.size() > 2) {
        fail(std::string("usage: ") + usage);
        return false;
    }
    return true;
}

int Commands::flash(const std::vector<std::string>& args) {
    ImageArgs a;
    if (!image_args("flash", FLASH_USAGE, true, args, a)) return EXIT_COMMAND_FAILED;
    const bool verify = a.verify, read_back = a.read_back;
    Image image;
    if (a.words.empty()) {
        // "flash --restore": only what the journal of an interrupted flash keeps.
        if (!target_.journal().exists()) {
            out::line("flash: no journal of an interrupted flash of this target%s%s: nothing "
                      "to restore",
                      target_.journal().placed() ? " at " : "",
                      target_.journal().path().c_str());
            // Having nothing to restore is a success, and the target is not programmed.
            return EXIT_OK;
        }
    } else {
        if (!load(a.words, a.place, image)) return EXIT_COMMAND_FAILED;
        out::line("flash: %s image, %u bytes in %u block(s)", image.format.c_str(),
                  image.total_bytes(), static_cast<unsigned>(image.blocks.size()));
    }
    // For a restore the block list is empty here, and the call is still made because a journal
    // exists.
    const int status = target_.program("flash", image.blocks, verify, read_back);
    // The target is started only after programming succeeded; a failure returns its own status and
    // leaves the target alone.
    if (status != EXIT_OK || !run_after_download_) return status;
    target_.run().start(AG_GO_RUN);
    out::line("flash: the target runs");
    out::field("running", JsonValue::boolean(true));
    return EXIT_OK;
}

int Commands::erase(const std::vector<std::string>& args) {
    // "erase" with no words means the same as "erase --chip": the whole flash goes.
    if (args.empty() || (args.size() == 1 && args[0] == "--chip")) return target_.erase_all("erase");
    if (args.size() != 3 || args[0] != "--sectors") return fail(std::string("usage: ") + ERASE_USAGE);
    uint32_t address, length;
    std::string error;
    if (!symbols_.resolve(args[1], address, error)) return fail(error);
    if (!parse_number(args[2], length) || length == 0)
        return fail("erase: bad length \"" + args[2] + "\"");
    // The end is one past the last byte and is summed in 64 bits. A start of 0xFFFFF000 with a
    // length of 0x1000 gives 0x100000000, which 32 bits would turn into 0.
    return target_.erase_sectors("erase", {address, uint64_t{address} + length});
}

// Compares the target with the image, either by a check that runs on the target or by reading the
// memory back. The first is the default, but it costs the contents of RAM, so the method may be
// changed below.
int Commands::verify(const std::vector<std::string>& args) {
    ImageArgs a;
    if (!image_args("verify", VERIFY_USAGE, false, args, a)) return EXIT_COMMAND_FAILED;
    bool read_back = a.read_back;
    Image image;
    if (!load(a.words, a.place, image)) return EXIT_COMMAND_FAILED;
    if (!read_back && target_.program_ran()) {
        // The CRC routine and the flash algorithm are loaded into RAM, and
        // run on the core.
        read_back = true;
        out::info("verify: reading back: the program has run since its reset, and the check on "
                  "the target would overwrite its RAM");
    }
    // A mismatch or failure returns here, before the reset that follows a good check on the
    // target.
    if (const int status = target_.verify("verify", image.blocks, read_back); status != EXIT_OK)
        return status;
    if (!read_back) {
        // The check ran on the core from its reset state: a reset puts the
        // registers back where the program starts.
        if (session_.api().init(AG_INIT_RESET, nullptr) != 0 || session_.exit_requested())
            return driver_failed("verify: reset");
    }
    out::line("verify: %u bytes match", image.total_bytes());
    out::field("bytes", JsonValue::number(image.total_bytes()));
    return EXIT_OK;
}

int Commands::describe_algorithm(const std::vector<std::string>& args) {
    const std::string& path = args[0];
    std::error_code ec;
    // The error_code forms are used so that a file system error counts as "no such file" instead
    // of throwing an exception.
    if (!std::filesystem::is_regular_file(path, ec)) {
        out::error("algo: " + path +
                   (std::filesystem::exists(path, ec) ? " is not a file" : " does not exist"));
        return EXIT_COMMAND_FAILED;
    }
    algo_footprint f;
    // The reader returns null on success and otherwise the reason as text, so a non-null result is
    // the failure case.
    if (const char* why = algo_read_footprint(path.c_str(), f)) {
        out::error("algo: " + path + " " + why);
        return EXIT_COMMAND_FAILED;
    }
    const flash_device& d = f.description;
    // The buffer is one byte longer than the field and starts zeroed, so the name is terminated
    // even when the text fills the field completely.
    char name[FLASH_DEVICE_TEXT_SIZE + 1] = {};
    std::memcpy(name, d.device_text, FLASH_DEVICE_TEXT_SIZE);
    out::line("algo: %s", path.c_str());
    out::line("  device:        %s", name);
    out::line("  type:          %s", flash_device_type_text(d.device_type));
    out::line("  address:       0x%08X", d.device_address);
    out::line("  size:          0x%X (%s)", d.device_size, flash_size_text(d.device_size).c_str());
    out::line("  page size:     0x%X", d.page_size);
    out::line("  erased value:  0x%02X", d.erased_value);
    out::line("  time-outs:     program %u ms, erase %u ms", d.program_timeout, d.erase_timeout);
    out::line("  sectors:");
    const uint32_t count = sector_count(d);
    // Neighbouring sectors of equal size are printed as one line. Sizes of 16, 16, 16, 16 and 64
    // KB give "16KB" with 4 sectors, then "64KB" with 1 sector. The count starts at 1, so each
    // pass moves on by at least one sector.
    for (uint32_t i = 0; i < count;) {
        const uint32_t size = sector_size(d, i);
        uint32_t n = 1;
        while (i + n < count && sector_size(d, i + n) == size)
            ++n;
        out::line("    %s at 0x%08X (%u sector%s)", size_text(size).c_str(),
                    sector_start(d, i), n, n == 1 ? "" : "s");
        i += n;
    }
    // Pairs each entry point's index into the footprint's symbols with the name to print; the
    // order here is the order of the output.
    static constexpr struct {
        uint32_t kind;
        const char* name;
    } FUNCTIONS[] = {{ALGO_INIT, "Init"},
                     {ALGO_UNINIT, "UnInit"},
                     {ALGO_ERASE_CHIP, "EraseChip"},
                     {ALGO_ERASE_SECTOR, "EraseSector"},
                     {ALGO_PROGRAM_PAGE, "ProgramPage"},
                     {ALGO_VERIFY, "Verify"},
                     {ALGO_WRITE_PROTECTED, "WriteProtected"}};
    out::line("  entry points:");
    for (const auto& fn : FUNCTIONS) {
        const uint32_t value = f.symbols[fn.kind];
        // An entry point the file does not have is listed as absent rather than left out, and does
        // not make the command fail.
        if (value == ALGO_ABSENT)
            out::line("    %-12s absent", fn.name);
        else
            out::line("    %-12s 0x%08X", fn.name, value);
    }
    out::line("  RAM when loaded: 0x%X bytes (code 0x%X, data 0x%X, zero-initialised 0x%X, "
              "page buffer at +0x%X)",
                f.ram_needed, f.code_size, f.data_size, f.zero_size, f.page_buffer);
    return EXIT_OK;
}

} // namespace probehost
