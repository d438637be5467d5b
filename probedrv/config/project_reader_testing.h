#pragma once
// Reset of the project device for tests.

namespace probedrv {

// Back to the state at load.
void reset_project_device();

} // namespace probedrv
