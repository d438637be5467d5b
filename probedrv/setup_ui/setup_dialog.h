#pragma once
// The setup entry's dialog: runs modally on the target settings and leaves
// them as the user left them (OK) or as they were (Cancel). On POSIX there is
// no window to show: the dialog opens, its pages initialise, and it ends with
// OK, so the settings stay as the dialog's logic has them.

namespace probedrv {
class CMainDlg;

// first_page: 0 Debug, 1 Flash Download. Returns the dialog's result
// (1 OK, 0 Cancel); the setup entry does not use it.
int run_setup_dialog(int first_page);

// Called once the dialog is open, with its logic and (on Windows) its window
// handle (setup_dialog_testing.h).
using SetupDialogHook = void (*)(CMainDlg& dialog, void* window);

} // namespace probedrv
