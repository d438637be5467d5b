#pragma once
// Shared between the setup dialog's entry and its window view.
#include "probedrv/setup_ui/setup_dialog.h"

namespace probedrv {

SetupDialogHook setup_dialog_hook();

} // namespace probedrv
