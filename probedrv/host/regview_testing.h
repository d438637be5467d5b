#pragma once
// Reset of the register view's items for tests.

namespace probedrv {

// Puts the item table back as it was at load.
void reset_regview_items();

} // namespace probedrv
