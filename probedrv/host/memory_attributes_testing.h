#pragma once
// Reset of the attribute table for tests.

namespace probedrv {

// Zeroes the table, as at load.
void reset_memory_attributes();

} // namespace probedrv
