#pragma once
#include <cstdint>

namespace plat {

void sleep_ms(uint32_t ms);

// Milliseconds since an arbitrary start, wrapping at 2^32 like GetTickCount.
// Time limits must compare differences ("now - start >= limit"), never
// absolute values.
uint32_t tick_ms();

} // namespace plat
