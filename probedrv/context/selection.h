#pragma once
// Building the target context (engine/context.h holds its records): settings
// back to their defaults, the device, the adapter and its debug port, and the
// flash algorithm list. Selecting a device or an adapter binds the operation
// tables through the registry.
#include <cstdint>

namespace probedrv {

// Back to defaults: global configuration reloaded (error 10 on failure), the
// device forgotten, settings zeroed, the default adapter selected, erase 1,
// run after download 1, code caching on, message buffer cleared.
void init_settings();

// Loads the named device's description and rebinds core and flash. A name
// equal to the current one changes nothing. A name longer than its field is
// refused (error 11, nothing changes).
int select_device(const char* name);
void unload_device();

// Chooses the adapter, its clock and the debug port, and rebinds. A name
// equal to the current one changes nothing. When the kept port is impossible
// the other is tried after clearing last_error; error 2 when neither serves.
int select_adapter(const char* name);
// Port 0 or 1 must be served by the adapter and the loaded device (error 2);
// other values pass unchecked.
int set_port(uint32_t port);

// Flash algorithm list. Adding checks the file's description; a path already
// listed is success without change; an eleventh path is error 32.
int add_flash_algo(const char* path);
// Removes entry `index` and moves later entries down; 0 for an index outside
// the list's storage.
int remove_flash_algo(uint32_t index);
int remove_flash_algo_by_path(const char* path);
// Adds the loaded device's default algorithms.
int add_default_algos();
// Number of entries before the first empty one.
uint32_t flash_algo_count();
// 1 when no listed algorithm erases in smaller sectors than the device's own
// algorithm for the same flash: keeping the rest of its sectors would keep
// too little of what the chip erases. Otherwise 0 with
// ERR_ALGO_SECTORS_TOO_SMALL recorded, naming both files.
int check_algorithm_sectors();

} // namespace probedrv
