#pragma once
// The flash operations' one-call-per-exchange flow, for tests and the
// benchmark that compare it with the chained flow.

namespace probedrv {

// true: the plain flow of flash_sequential_flow() (flm_flash.h).
void flash_set_sequential(bool sequential);

} // namespace probedrv
