#pragma once
// Tests replace the tick source (for example to cross the wrap) and the pause.
#include <cstdint>

namespace plat {

using TickSource = uint32_t (*)();
// Null restores the system clock.
void set_tick_source(TickSource source);

// Replaces the pause of sleep_ms (for example by a step of a replaced tick
// source); null restores the system's.
using SleepHook = void (*)(uint32_t ms);
void set_sleep_hook(SleepHook hook);

} // namespace plat
