/*
 * Loads an image file into memory and sends it to an open device through the function table. The
 * table's validity check picks the route: an image with suffix and prefix goes down whole,
 * everything else as a plain binary at the given address, and an image for another device is
 * refused. Each failure is reported to the user and becomes an exit code.
 */
#include "tools/fwflip/download.h"

#include "platform/console.h"

#include <cstdio>
#include <memory>
#include <new>

namespace {

// The last byte but four of a DFU suffix holds the suffix's own length.
constexpr uint32_t SUFFIX_LENGTH_FROM_END = 5;

// Closes the file on every return path of read_image. Copying is deleted because two copies would
// close the same FILE.
class File {
  public:
    explicit File(const char* path) : f_(std::fopen(path, "rb")) {}
    ~File() {
        if (f_) std::fclose(f_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    FILE* get() const { return f_; }

  private:
    FILE* f_;
};

// Reads the whole file into `image`; 0, or the exit code after reporting.
int read_image(const std::string& path, std::unique_ptr<uint8_t[]>& image, uint32_t& length,
               const ToolOutput& io) {
    File file(path.c_str());
    if (!file.get()) {
        io.say(plat::format_text("Unable to open file %s. Does it exist?\n", path.c_str()));
        return 10;
    }
    // Stays -1 when the seek fails, the same value ftell gives on failure, so one test covers
    // both.
    long size = -1;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        io.say("Error reading input file!\n");
        return 12;
    }
    // The nothrow form gives null, reported below, where plain new would throw. An empty file
    // still gets one byte, so null can only mean no memory.
    image.reset(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
    if (!image) {
        io.say(plat::format_text("Error allocating %d bytes of memory!\n", static_cast<int>(size)));
        return 11;
    }
    if (std::fread(image.get(), 1, static_cast<size_t>(size), file.get()) !=
        static_cast<size_t>(size)) {
        io.say("Error reading input file!\n");
        return 12;
    }
    length = static_cast<uint32_t>(size);
    return 0;
}

} // namespace

int download_image(const dfu_api& api, DfuHandle handle, const std::string& path, int32_t address,
                   bool skip, const ToolOutput& io) {
    io.say(plat::format_text("Downloading %s to device...\n", path.c_str()));
    std::unique_ptr<uint8_t[]> image;
    uint32_t length = 0;
    if (int code = read_image(path, image, length, io)) return code;

    uint8_t has_prefix = 0;
    int valid = api.is_valid_image(handle, image.get(), length, &has_prefix);
    // Only this code stops the download; any other failed check leads to the binary route.
    if (valid == DFU_ERR_UNSUPPORTED) {
        io.say("This image does not appear to be valid for the target device.\n"
               "Use -d to disregard embedded IDs\n");
        return 14;
    }

    int result;
    if (valid == 0 && has_prefix) {
        io.say("Image contains valid DFU suffix and Stellaris prefix.\n");
        io.say("Downloading image to flash.... ");
        // The address is not passed, since the prefix carries its own. The libusb layer takes the
        // `skip` argument as its request to verify.
        result = api.download(handle, image.get(), length, skip ? 1 : 0, 1, 0);
    } else {
        // A DFU image without the prefix goes down as a binary without its
        // suffix; a suffix length that does not fit the file cuts nothing.
        if (valid == 0 && length >= SUFFIX_LENGTH_FROM_END) {
            // For a file of 1040 bytes with a 16-byte suffix, image[1035] is 16 and 1024 bytes are
            // sent.
            uint32_t suffix = image[length - SUFFIX_LENGTH_FROM_END];
            if (suffix <= length) length -= suffix;
        }
        io.say("Image is not fully DFU-wrapped. Downloading as binary\n");
        io.say("Downloading image to flash.... ");
        result = api.download_bin(handle, image.get(), length, static_cast<uint32_t>(address),
                                  skip ? 1 : 0, 0);
    }
    io.say("Completed.\n");
    if (result != 0) {
        io.say(plat::format_text("Error %s (%d) reported during file download\n",
                                 dfu_error_text(api, result), result));
        return 13;
    }
    return 0;
}
