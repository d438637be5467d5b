#pragma once
// Reset of the flash module for tests.

namespace probedrv {

// Back to the state at load: nothing selected, every function absent.
void reset_flash_module();

} // namespace probedrv
