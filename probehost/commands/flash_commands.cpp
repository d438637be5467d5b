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

// Whole kilobytes are shown as such, other sizes in hex so that nothing is rounded: 16384 gives
// "16KB", 1536 gives "0x600" and 0 gives "0x0".
std::string size_text(uint32_t bytes) {
    return bytes >= 1024 && bytes % 1024 == 0 ? plat::format_text("%uKB", bytes / 1024)
                                              : plat::format_text("0x%X", bytes);
}

} // namespace

// Reads the file, works out one signed shift for the whole image, applies it to blocks and
// symbols, and only then adds the symbols to the session.
int Commands::load(const ImageArgs& a, Image& image) {
    const ImagePlace& place = a.place;
    const std::optional<uint32_t> base = place.base;
    std::string error;
    if (base) {
        // A base places a binary, and moves an image that has addresses.
        std::string as_binary;
        // Tried without the base first, so that a file with its own addresses is not taken for raw
        // bytes. Only when that fails is it read as a binary at the base. The second attempt
        // writes its message elsewhere, which keeps the first one for the report.
        if (!load_image(a.image, std::nullopt, image, error) &&
            !load_image(a.image, base, image, as_binary)) {
            // Not a binary: what reading it with addresses found.
            return fail(error);
        }
    } else if (!load_image(a.image, base, image, error)) {
        // A raw binary with no base is a usage error: the words lack it.
        Image as_binary;
        // This second read, at address 0 into an image that is thrown away, only sorts the
        // failure: if it works, the file is readable and just the base is lacking, a usage error.
        // Otherwise the file itself is at fault.
        std::string ignored;
        if (load_image(a.image, 0u, as_binary, ignored)) return usage_failure(error);
        return fail(error);
    }
    // A binary sits at its base already; an ELF or HEX image moves there.
    int64_t delta = place.offset;
    // The base names the new start of the first block, and the offset comes on top. An image that
    // starts at 0x08000000 with base 0x08004000 and offset 0x100 moves by 0x4100. A binary moves
    // by the offset alone.
    if (image.format != "binary" && base && !image.blocks.empty())
        delta += int64_t{*base} - image.blocks.front().start;
    if (delta != 0) {
        for (ImageBlock& b : image.blocks) {
            // Computed in 64 bits, so a start below zero or an end past 4 GB is seen before the
            // value is cut to 32 bits. The end is exclusive: a block whose last byte is at
            // 0xFFFFFFFF still fits.
            const int64_t start = int64_t{b.start} + delta;
            if (start < 0 || start + static_cast<int64_t>(b.bytes.size()) > 0x100000000ll) {
                return usage_failure(
                    plat::format_text("%s moved by %lld bytes leaves the address space",
                                      a.image.c_str(), static_cast<long long>(delta)));
            }
            b.start = static_cast<uint32_t>(start);
        }
        // Symbols move with the blocks, or names would point at the old place.
        for (auto& [name, address] : image.symbols)
            address = static_cast<uint32_t>(int64_t{address} + delta);
    }
    // Reached only on success, so a failed load leaves the session's symbols as they were.
    symbols_.add(image.symbols);
    return EXIT_OK;
}

// Without --restore the image is loaded first, and a failure there returns before the target is
// programmed. With it no file is read, and a target without a journal counts as success.
int Commands::flash(const Words& args) {
    ImageArgs a;
    std::string error;
    if (!parse_flash_args(args, a, error)) return usage_failure("flash: " + error);
    const bool verify = a.verify, read_back = a.read_back;
    Image image;
    if (a.restore) {
        // "flash --restore": only what the journal of an interrupted flash keeps.
        if (!target_.journal().exists()) {
            out::line("flash: no journal of an interrupted flash of this target%s%s: nothing "
                      "to restore",
                      target_.journal().placed() ? " at " : "",
                      target_.journal().path().c_str());
            return EXIT_OK;
        }
    } else {
        if (const int status = load(a, image); status != EXIT_OK) return status;
        out::line("flash: %s image, %u bytes in %u block(s)", image.format.c_str(),
                  image.total_bytes(), static_cast<unsigned>(image.blocks.size()));
    }
    // With --restore the list of blocks is empty here.
    const int status = target_.program("flash", image.blocks, verify, read_back);
    // The target is started only after a success and when set_run_after_download asked for it.
    if (status != EXIT_OK || !run_after_download_) return status;
    target_.start_run(AG_GO_RUN);
    out::line("flash: the target runs");
    out::field("running", JsonValue::boolean(true));
    return EXIT_OK;
}

int Commands::erase(const Words& args) {
    EraseArgs a;
    std::string error;
    if (!parse_erase_args(args, a, error)) return usage_failure("erase: " + error);
    if (!a.sectors) return target_.erase_all("erase");
    uint32_t address;
    if (!address_of("erase", a.address, address)) return EXIT_USAGE;
    // The sum is 64 bits wide so that it cannot wrap. Address 0xFFFFFF00 with length 0x100 ends at
    // exactly 0x100000000 and passes; length 0x101 is refused.
    if (uint64_t{address} + a.length > 0x100000000ull)
        return usage_failure("erase: range passes the end of the address space");
    // The end is exclusive and stays 64 bits wide, since the end of the address space does not fit
    // in 32.
    return target_.erase_sectors("erase", {address, uint64_t{address} + a.length});
}

int Commands::verify(const Words& args) {
    ImageArgs a;
    std::string error;
    if (!parse_verify_args(args, a, error)) return usage_failure("verify: " + error);
    bool read_back = a.read_back;
    Image image;
    if (const int status = load(a, image); status != EXIT_OK) return status;
    if (!read_back && target_.program_ran()) {
        // The check routine and the flash algorithm are loaded into RAM, and
        // run on the core.
        read_back = true;
        out::info("verify: reading back: the program has run since its reset, and the check on "
                  "the target would overwrite its RAM");
    }
    if (const int status = target_.verify("verify", image.blocks, read_back); status != EXIT_OK)
        return status;
    // read_back is also true here when it was forced above, so a program that has run keeps its
    // registers and is not reset by a verify.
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

// Takes args[0] without a test: the table asks for exactly one word, and run_without_target checks
// that before it calls.
int Commands::describe_algorithm(const Words& args) {
    const std::string& path = args[0];
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        out::error("algo: " + path +
                   (std::filesystem::exists(path, ec) ? " is not a file" : " does not exist"));
        return EXIT_COMMAND_FAILED;
    }
    algo_footprint f;
    // A null result means success. Otherwise the text is the reason, worded to follow the path in
    // the message.
    if (const char* why = algo_read_footprint(path.c_str(), f)) {
        out::error("algo: " + path + " " + why);
        return EXIT_COMMAND_FAILED;
    }
    const flash_device& d = f.description;
    // One byte longer than the field and zeroed, so the name ends with a null even if it fills the
    // whole field.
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
    // Joins neighbouring sectors of equal size into one line. Sizes of 16K, 16K, 64K, 16K give
    // three lines, since only neighbours are joined. n starts at 1, so i moves on at each turn and
    // the loop ends.
    for (uint32_t i = 0; i < count;) {
        const uint32_t size = sector_size(d, i);
        uint32_t n = 1;
        while (i + n < count && sector_size(d, i + n) == size)
            ++n;
        out::line("    %s at 0x%08X (%u sector%s)", size_text(size).c_str(),
                    sector_start(d, i), n, n == 1 ? "" : "s");
        i += n;
    }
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
        // The kind serves as the index into the symbols, so the order of the table above only sets
        // the order of the lines.
        const uint32_t value = f.symbols[fn.kind];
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
