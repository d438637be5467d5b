#pragma once
// The benches behind the emulated USB probes, reached through a table of
// operations in their own plugin (usbemu_bench). The emulator under the bench
// (Unicorn) carries its own functions under GLib's names; the plugin is loaded
// with its own symbol scope, so that neither it nor umockdev's GLib calls the
// other's.
#include <cstdint>

#include "sim/probesim_api.h"

struct bench_ops {
    // A bench for the board, its flash kept in `flash_file` ("" for none);
    // null for an unknown board.
    void* (*create)(const char* board, const char* flash_file);
    void (*destroy)(void* bench);
    // The adapter entry points of sim/bench.h, and answer_waiting.
    int32_t (*connect)(void* bench, uint32_t* handle);
    int32_t (*disconnect)(void* bench, uint32_t handle);
    int32_t (*read)(void* bench, uint32_t handle, void* buffer, uint32_t count,
                    uint32_t* received);
    int32_t (*write)(void* bench, uint32_t handle, const void* buffer, uint32_t count,
                     uint32_t* written);
    int32_t (*flush_bulk_buffer)(void* bench, uint32_t handle, uint32_t first, uint32_t second);
    int32_t (*get_bulk_status)(void* bench, uint32_t handle, uint32_t* word0, uint32_t* word1);
    int32_t (*answer_waiting)(void* bench, uint32_t handle);
    void (*get_counters)(void* bench, probesim_counters* out);
    int32_t (*save_flash)(void* bench);
    const char* (*board_name)(void* bench);
};

// The plugin's one export.
extern "C" typedef const bench_ops* (*usbemu_bench_ops_fn)();
inline constexpr const char* BENCH_OPS_EXPORT = "usbemu_bench_ops";
