#pragma once
// Reset of the Cortex-M core for tests.

namespace probedrv {

// Back to the state at load: core unbound, breakpoint lists and read cache
// emptied, link closed.
void reset_cortex_m();

} // namespace probedrv
