#include "probedrv/setup_ui/setup_dialog.h"
#include "probedrv/setup_ui/setup_dialog_testing.h"

#include "probedrv/setup_ui/main_dialog.h"
#include "probedrv/setup_ui/setup_view.h"

namespace probedrv {

namespace {

SetupDialogHook dialog_hook = nullptr;

} // namespace

void set_setup_dialog_hook(SetupDialogHook hook) {
    dialog_hook = hook;
}

SetupDialogHook setup_dialog_hook() {
    return dialog_hook;
}

#if !defined(_WIN32)

// No window: the dialog opens and its pages initialise as they would on
// screen, then it ends with OK unless the hook ended it.
int run_setup_dialog(int first_page) {
    CMainDlg dialog(first_page);
    dialog.on_init();
    if (dialog_hook) dialog_hook(dialog, nullptr);
    if (!dialog.ended()) dialog.on_ok();
    return dialog.result();
}

#endif

} // namespace probedrv
