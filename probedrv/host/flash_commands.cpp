/*
 * Carries out the host's erase and download requests by matching its image blocks to the
 * algorithms listed in the current download settings. Both commands reach the target through the
 * bound flash_ops table, and an algorithm goes through flash_init and then flash_load before it is
 * used. Erase applies one mode to the algorithms in list order; download takes block after block
 * and tries the algorithms whose device range overlaps it. A failure returns 0 at once and undoes
 * nothing that was already erased or programmed.
 */
#include "probedrv/host/flash_commands.h"

#include <cstring>

#include "probedrv/engine/context.h"
#include "probedrv/engine/errors.h"
#include "probedrv/flash/flash_device.h"
#include "probedrv/host/host_services.h"

namespace {

constexpr uint32_t ERASE_NONE = 0;
constexpr uint32_t ERASE_AFFECTED = 1;
constexpr uint32_t ERASE_CHIP = 2;

bool empty_block(const flash_block* block) {
    return !block || block->size == 0;
}

} // namespace

const flash_progress host_flash_progress = {host_progress_start, host_progress_end,
                                            host_progress_end, host_progress_step};

int flash_erase_command() {
    uint32_t mode = current_download().erase_mode;
    const flash_block* first = host_next_block(nullptr);
    // Without an image there is no range to erase, so even ERASE_NONE becomes a chip erase. This
    // test must stay ahead of the ERASE_NONE return.
    if (empty_block(first))
        mode = ERASE_CHIP;
    else if (mode == ERASE_NONE)
        return 1;

    const flash_ops* flash = current_flash();
    if (!flash) return 0;
    const uint32_t count = flash_algo_count();
    if (count == 0) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        const char* path = current_download().algo_path[i];
        if (!flash->flash_init(current_device(), &current_settings(), path)) return 0;
        if (!flash->flash_load()) return 0;
        int ok = 1;
        if (mode == ERASE_CHIP)
            ok = flash->flash_erase_chip(&host_flash_progress);
        else if (mode == ERASE_AFFECTED)
            ok = flash->flash_erase_range(first->start, first->size, &host_flash_progress);
        if (!ok) return 0;
    }
    return 1;
}

int flash_download_command() {
    const flash_ops* flash = current_flash();
    if (!flash) return 0;
    char loaded[PATH_TEXT_SIZE] = "";

    const flash_block* block = host_next_block(nullptr);
    // An empty first block fails the command, while the same test in the loop below is the normal
    // end of the image.
    if (empty_block(block)) return 0;
    const uint32_t count = flash_algo_count();
    if (count == 0) return 0;

    while (!empty_block(block)) {
        if (!block->data) return 0;
        bool overlapped = false;
        bool done = false;
        // A later algorithm that programs the block clears what an earlier one recorded.
        const int32_t error_before = last_error();
        // The ends are computed in 64 bits so that a range touching the top of the address space
        // does not wrap: 0xFFFFF000 plus 0x1000 gives 0x100000000, not 0.
        const uint64_t block_start = block->start;
        const uint64_t block_end = block_start + block->size;
        for (uint32_t i = 0; i < count && !done; ++i) {
            const char* path = current_download().algo_path[i];
            flash_device device;
            if (!flash->flash_read_description(&device, path)) return 0;
            const uint64_t dev_start = device.device_address;
            const uint64_t dev_end = dev_start + device.device_size;
            // Half-open overlap of block and device. A block from 0x07FFF000 to 0x08002000 on a
            // device from 0x08000000 to 0x08010000 gives 0x08000000 to 0x08002000: the data
            // pointer moves on by 0x1000 and 0x2000 bytes are programmed.
            const uint64_t start = block_start > dev_start ? block_start : dev_start;
            const uint64_t end = block_end < dev_end ? block_end : dev_end;
            if (start >= end) continue;
            overlapped = true;
            if (std::strcmp(path, loaded) != 0) {
                if (!flash->flash_init(current_device(), &current_settings(), path)) return 0;
                if (!flash->flash_load()) return 0;
                std::strcpy(loaded, path);
            }
            const uint8_t* data = block->data + (start - block_start);
            if (flash->flash_program(static_cast<uint32_t>(start), data,
                                     static_cast<uint32_t>(end - start), &host_flash_progress)) {
                done = true;
                set_last_error(error_before);
            }
        }
        // A failed algorithm only passes the block to the next one that overlaps it, so the
        // command fails here when none succeeded. A block that no algorithm overlaps is passed
        // over.
        if (overlapped && !done) return 0;
        block = host_next_block(block);
    }
    return 1;
}
