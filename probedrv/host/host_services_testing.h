#pragma once
// The host-facing state as tests see and reset it.
#include "probedrv/host/agdi_types.h"

namespace probedrv {

host_callback_fn host_callback();
// Back to the state at load.
void reset_host_state();

} // namespace probedrv
