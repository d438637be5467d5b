#pragma once
// Tests act on the open dialog through a hook; on POSIX, a dialog the hook
// did not end ends with OK.
#include "probedrv/setup_ui/setup_dialog.h"

namespace probedrv {

// Null removes the hook.
void set_setup_dialog_hook(SetupDialogHook hook);

} // namespace probedrv
