#pragma once
#include <cstdint>

namespace plat {

void sleep_ms(uint32_t ms);

// Milliseconds since an arbitrary start, wrapping at 2^32 like GetTickCount.
// Time limits must compare differences ("now - start >= limit"), never
// absolute values.
uint32_t tick_ms();

// Tests replace the tick source (for example to cross the wrap); nullptr
// restores the system clock.
using TickSource = uint32_t (*)();
void set_tick_source(TickSource source);

} // namespace plat
