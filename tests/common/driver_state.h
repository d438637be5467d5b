#pragma once
// The linked-in driver's module-wide state.

// Puts every module of the driver back to its state at load: the core
// (link closed, breakpoint lists and read cache emptied), the flash module,
// the transport, the adapter binding and driver folder, the host-facing
// state, memory attributes and register view items, the target context (its
// device description freed), the global configuration, the project device
// and the recorded error.
void reset_driver_state();
