#pragma once
// Reset of the link to the core, for the reset of the core.

namespace probedrv {

// Forgets that the registers changed.
void reset_core_link();

} // namespace probedrv
