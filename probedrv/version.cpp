/*
 * Returns the version as a string literal, which callers must not free.
 */
#include "probedrv/version.h"

namespace probedrv {
const char* version_text() { return "0.1.0"; }
} // namespace probedrv
