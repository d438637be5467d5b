#pragma once
// The flash driver's operation table: one plain struct of function pointers
// in fixed slot order, chosen through the flash registry table. Operations
// return 1 for success and 0 for failure.
#include <cstdint>

namespace probedrv {

struct device_desc;
struct target_settings;
struct flash_device;

// Progress sink handed to every flash operation (it may be null).
struct flash_progress {
    void (*start)(uint32_t total, const char* label);
    void (*end)();
    void (*abort)();
    void (*step)(uint32_t done);
};

struct flash_ops {
    // 0: remembers device, settings and algorithm file; reads its description.
    int (*flash_init)(const device_desc* device, target_settings* settings, const char* path);
    // 1: places the algorithm of flash_init in target RAM.
    int (*flash_load)();
    // 2, 3: never called.
    void (*unused_2)();
    void (*unused_3)();
    // 4: `flags` holds one value per sector index; non-zero selects it.
    int (*flash_erase_sectors)(const uint32_t* flags, uint32_t count,
                               const flash_progress* progress);
    // 5: erases the sectors holding a byte of [start, start + size).
    int (*flash_erase_range)(uint32_t start, uint32_t size, const flash_progress* progress);
    // 6
    int (*flash_erase_chip)(const flash_progress* progress);
    // 7
    int (*flash_program)(uint32_t address, const uint8_t* data, uint32_t length,
                         const flash_progress* progress);
    // 8
    int (*flash_verify)(uint32_t address, const uint8_t* data, uint32_t length,
                        const flash_progress* progress);
    // 9
    int (*flash_read_description)(flash_device* dst, const char* path);
};

static_assert(sizeof(flash_ops) == 10 * sizeof(void (*)()));

} // namespace probedrv
