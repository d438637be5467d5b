#pragma once
// Reset of the adapter binding for tests.

namespace probedrv {

// Unbinds the module-wide table and empties driver_dir.
void reset_adapter_binding();

} // namespace probedrv
