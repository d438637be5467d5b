#pragma once
// The host's breakpoint list and the core's, beyond the two exports.

// Places every enabled record of the host's list into the core's lists (a
// new connect starts from the host's breakpoints, with the instructions under
// RAM breakpoints read afresh). Records the core refuses stay unplaced.

namespace probedrv {
void place_host_breakpoints();

} // namespace probedrv
