#pragma once
// Tests replace the tick source (for example to cross the wrap).
#include <cstdint>

namespace plat {

using TickSource = uint32_t (*)();
// Null restores the system clock.
void set_tick_source(TickSource source);

} // namespace plat
