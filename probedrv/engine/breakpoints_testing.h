#pragma once
// The breakpoint and watchpoint lists as tests see them.
#include <vector>

#include "probedrv/engine/breakpoints.h"

namespace probedrv {

std::vector<breakpoint> sw_breakpoint_list();
std::vector<breakpoint> hw_breakpoint_list();
std::vector<watchpoint> watchpoint_list();

} // namespace probedrv
