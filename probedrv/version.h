#pragma once

namespace probedrv {
// Version of the driver library, shown in its setup dialog and by probehost.
const char* version_text();
} // namespace probedrv
