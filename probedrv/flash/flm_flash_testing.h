#pragma once
// The flash operations' one-call-per-exchange flow, for tests and the
// benchmark that compare it with the chained flow.

namespace probedrv {

// true: every algorithm call in its own exchanges, one page buffer.
void flash_set_sequential(bool sequential);

} // namespace probedrv
