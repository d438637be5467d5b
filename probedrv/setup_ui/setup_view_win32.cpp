// The setup dialog's windows: plain Win32 dialogs from the templates of
// setup_dialog.rc. Every event goes to the dialog's logic; the controls then
// show what the logic holds.
#if defined(_WIN32)

#include "probedrv/setup_ui/choice_tables.h"
#include "probedrv/setup_ui/main_dialog.h"
#include "probedrv/setup_ui/setup_resources.h"
#include "probedrv/setup_ui/setup_view.h"

#include <windows.h>

#include <commctrl.h>

#include <vector>

namespace probedrv {

namespace {

// Finds the module that contains this function's own address, so the dialog templates are looked
// up in the driver and not in the host's executable. The reference count is left alone, so the
// handle must not be freed.
HINSTANCE this_module() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&this_module), &module);
    return module;
}

// Registers the tab and list view window classes. This has to happen before a dialog is created
// from a template that uses them, or its creation fails.
void init_common_controls() {
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&icc);
}

// Null until attach_logic has run. Windows sends some messages before WM_INITDIALOG, so the dialog
// procedures test the result before they use it.
template <typename T> T* logic_of(HWND dlg) {
    return reinterpret_cast<T*>(GetWindowLongPtrA(dlg, DWLP_USER));
}

// Stores the logic pointer that the creating call passed along. The window does not own it, so the
// object must outlive the window.
template <typename T> T* attach_logic(HWND dlg, LPARAM lparam) {
    SetWindowLongPtrA(dlg, DWLP_USER, lparam);
    return reinterpret_cast<T*>(lparam);
}

// --- drop-down lists and list views -------------------------------------

void fill_combo(HWND dlg, int id, const choice_list& list) {
    HWND combo = GetDlgItem(dlg, id);
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : list.items)
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    // A selection of -1 clears the combo box, which matches a choice_list with no row selected.
    SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(list.selected), 0);
}

// Moves the selection without refilling the list. CB_SETCURSEL sends no CBN_SELCHANGE, so showing
// the logic's state does not call the change handlers again.
void select_combo(HWND dlg, int id, const choice_list& list) {
    SendMessageA(GetDlgItem(dlg, id), CB_SETCURSEL, static_cast<WPARAM>(list.selected), 0);
}

// CB_GETCURSEL gives -1 when nothing is selected, and the page's handlers ignore that value.
int combo_selection(HWND dlg, int id) {
    return static_cast<int>(SendMessageA(GetDlgItem(dlg, id), CB_GETCURSEL, 0, 0));
}

void add_columns(HWND list, bool add_dialog) {
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    // The Add dialog stops before Address Range, whose add_width of -1 is a marker and not a
    // usable width. Column 0 holds the path and is hidden by its width of 0.
    int n = add_dialog ? ALGO_ADD_COLUMNS : ALGO_PAGE_COLUMNS;
    for (int i = 0; i < n; ++i) {
        LVCOLUMNA col = {};
        col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        col.fmt = LVCFMT_LEFT;
        col.cx = add_dialog ? algo_columns[i].add_width : algo_columns[i].page_width;
        col.pszText = const_cast<char*>(algo_columns[i].header);
        col.iSubItem = i;
        SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&col));
    }
}

// Replaces the whole content of the list. Rows are inserted at their index in the vector, because
// the selected list row is later used as an index into the same vector.
void fill_rows(HWND list, const std::vector<algo_row>& rows, int columns) {
    SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
    for (size_t r = 0; r < rows.size(); ++r) {
        LVITEMA item = {};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(r);
        item.pszText = const_cast<char*>(rows[r].column(0).c_str());
        int at = static_cast<int>(
            SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
        // Column 0 came with the item itself; the other columns can be set once the item exists,
        // at the index the insertion returned.
        for (int c = 1; c < columns; ++c) {
            LVITEMA sub = {};
            sub.iSubItem = c;
            sub.pszText = const_cast<char*>(rows[r].column(c).c_str());
            SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(at),
                         reinterpret_cast<LPARAM>(&sub));
        }
    }
}

// The search starts at -1, which means before the first item, and gives -1 when no row is
// selected.
int first_selected_row(HWND list) {
    return static_cast<int>(
        SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

// --- Debug page ----------------------------------------------------------

void show_debug_page(HWND dlg, const CPageDebug& page, bool lists_too) {
    // The lists are filled once when the page opens; after an event it is enough to move the
    // selections.
    if (lists_too) {
        fill_combo(dlg, IDC_DEBUG_ADAPTER, page.adapters());
        fill_combo(dlg, IDC_DEBUG_PORT, page.ports());
        fill_combo(dlg, IDC_DEBUG_CLOCK, page.clocks());
        fill_combo(dlg, IDC_DEBUG_RESET, page.resets());
    } else {
        select_combo(dlg, IDC_DEBUG_ADAPTER, page.adapters());
        select_combo(dlg, IDC_DEBUG_PORT, page.ports());
        select_combo(dlg, IDC_DEBUG_CLOCK, page.clocks());
        select_combo(dlg, IDC_DEBUG_RESET, page.resets());
    }
    CheckDlgButton(dlg, IDC_DEBUG_CACHE_CODE, page.cache_checked() ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemTextA(dlg, IDC_DEBUG_MESSAGE, page.message().c_str());
    SetDlgItemTextA(dlg, IDC_DEBUG_DEVICE_GROUP, page.device_group_caption().c_str());
}

INT_PTR CALLBACK debug_page_proc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_INITDIALOG) {
        show_debug_page(dlg, *attach_logic<CPageDebug>(dlg, lparam), true);
        return TRUE;
    }
    CPageDebug* page = logic_of<CPageDebug>(dlg);
    // Everything but WM_COMMAND goes back to the dialog manager by returning FALSE.
    if (!page || msg != WM_COMMAND) return FALSE;
    int id = LOWORD(wparam);
    int code = HIWORD(wparam);
    if (code == CBN_SELCHANGE) {
        int index = combo_selection(dlg, id);
        switch (id) {
        case IDC_DEBUG_ADAPTER:
            page->on_adapter_changed(index);
            break;
        case IDC_DEBUG_PORT:
            page->on_port_changed(index);
            break;
        case IDC_DEBUG_CLOCK:
            page->on_clock_changed(index);
            break;
        case IDC_DEBUG_RESET:
            page->on_reset_changed(index);
            break;
        default:
            return FALSE;
        }
    } else if (code == BN_CLICKED && id == IDC_DEBUG_CACHE_CODE) {
        // The box is read after the click, so this passes its new state on.
        page->on_cache_clicked(IsDlgButtonChecked(dlg, id) == BST_CHECKED);
    } else {
        return FALSE;
    }
    // One event can change other controls too: a refused port moves the port selection back and
    // sets the message and the group caption. So the whole page is shown again.
    show_debug_page(dlg, *page, false);
    return TRUE;
}

// --- Add Programming Algorithm dialog -------------------------------------

INT_PTR CALLBACK add_algo_proc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_INITDIALOG) {
        CFlashDownloadAddAlgo* add = attach_logic<CFlashDownloadAddAlgo>(dlg, lparam);
        // The flash folder is read here, each time the dialog opens, and has to be read before the
        // rows are filled.
        add->on_init();
        HWND list = GetDlgItem(dlg, IDC_ADD_ALGORITHM_FILES);
        add_columns(list, true);
        fill_rows(list, add->rows(), ALGO_ADD_COLUMNS);
        return TRUE;
    }
    CFlashDownloadAddAlgo* add = logic_of<CFlashDownloadAddAlgo>(dlg);
    if (!add || msg != WM_COMMAND) return FALSE;
    switch (LOWORD(wparam)) {
    case IDOK:
        // The selection must be read while the list still exists, so this comes before EndDialog.
        // With no row selected, on_ok adds nothing and the dialog still closes.
        add->on_ok(first_selected_row(GetDlgItem(dlg, IDC_ADD_ALGORITHM_FILES)));
        InvalidateRect(GetWindow(dlg, GW_OWNER), nullptr, TRUE);
        EndDialog(dlg, IDOK);
        return TRUE;
    case IDCANCEL:
        EndDialog(dlg, IDCANCEL);
        return TRUE;
    default:
        return FALSE;
    }
}

// --- Flash Download page ---------------------------------------------------

void show_flash_rows(HWND dlg, const CPageFlashDownload& page) {
    fill_rows(GetDlgItem(dlg, IDC_FLASH_ALGORITHMS), page.rows(), ALGO_PAGE_COLUMNS);
}

INT_PTR CALLBACK flash_page_proc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_INITDIALOG) {
        CPageFlashDownload* page = attach_logic<CPageFlashDownload>(dlg, lparam);
        // CheckRadioButton clears the whole id range and checks one button, so the three erase ids
        // must stay consecutive. Erase mode 1 checks 5004 and clears 5003 and 5005.
        CheckRadioButton(dlg, IDC_FLASH_ERASE_FULL, IDC_FLASH_NO_ERASE, page->erase_button());
        CheckDlgButton(dlg, IDC_FLASH_RUN_AFTER, page->run_checked() ? BST_CHECKED : BST_UNCHECKED);
        add_columns(GetDlgItem(dlg, IDC_FLASH_ALGORITHMS), false);
        page->refresh_rows();
        show_flash_rows(dlg, *page);
        return TRUE;
    }
    CPageFlashDownload* page = logic_of<CPageFlashDownload>(dlg);
    // Past this test the message is a button click, so the switch needs to look at the control id
    // alone.
    if (!page || msg != WM_COMMAND || HIWORD(wparam) != BN_CLICKED) return FALSE;
    int id = LOWORD(wparam);
    switch (id) {
    case IDC_FLASH_ERASE_FULL:
    case IDC_FLASH_ERASE_AFFECTED:
    case IDC_FLASH_NO_ERASE:
        page->on_erase_clicked(id, IsDlgButtonChecked(dlg, id) == BST_CHECKED);
        return TRUE;
    case IDC_FLASH_RUN_AFTER:
        page->on_run_clicked(IsDlgButtonChecked(dlg, id) == BST_CHECKED);
        return TRUE;
    case IDC_FLASH_ADD: {
        // A local object is enough: DialogBoxParamA returns after the dialog has ended, so the
        // pointer handed over stays valid throughout.
        CFlashDownloadAddAlgo add;
        DialogBoxParamA(this_module(), MAKEINTRESOURCEA(IDD_ADD_ALGORITHM), dlg, add_algo_proc,
                        reinterpret_cast<LPARAM>(&add));
        // The rows are rebuilt whenever the list may have changed.
        page->refresh_rows();
        show_flash_rows(dlg, *page);
        return TRUE;
    }
    case IDC_FLASH_REMOVE: {
        HWND list = GetDlgItem(dlg, IDC_FLASH_ALGORITHMS);
        int row = first_selected_row(list);
        // With nothing selected there is nothing to remove.
        if (row < 0) return TRUE;
        page->on_remove(row);
        // on_remove dropped the same index from the page's rows, so deleting this one item keeps
        // list and rows aligned without a refill.
        SendMessageA(list, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// --- main dialog ---------------------------------------------------------

struct MainView {
    // Not owned; run_setup_dialog holds both this view and the dialog logic until the window is
    // destroyed.
    CMainDlg* dialog;
    // In the order of the sheet's pages, because show_only compares a position here with the index
    // of the shown page.
    std::vector<HWND> pages;
};

HWND tab_control(HWND dlg) {
    return GetDlgItem(dlg, IDC_MAIN_TABS);
}

void place_pages(HWND tabs, const MainView& view) {
    RECT client, item;
    GetClientRect(tabs, &client);
    // The rectangle of tab 0 exists once a tab has been inserted; without one the pages stay where
    // they are.
    if (!SendMessageA(tabs, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item))) return;
    // The pages are created with the tab control as parent, so its client coordinates can be used
    // for them unchanged.
    tab_rect r = CTabSheet::place_page({client.left, client.top, client.right, client.bottom},
                                       {item.left, item.top, item.right, item.bottom});
    for (HWND page : view.pages)
        SetWindowPos(page, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
}

void show_only(const MainView& view, int shown) {
    for (size_t i = 0; i < view.pages.size(); ++i)
        ShowWindow(view.pages[i], static_cast<int>(i) == shown ? SW_SHOW : SW_HIDE);
}

bool create_pages(HWND dlg, MainView& view) {
    HWND tabs = tab_control(dlg);
    // With this style, keyboard navigation of the main dialog goes into the pages inside the tab
    // control instead of stopping at the control.
    SetWindowLongPtrA(tabs, GWL_EXSTYLE,
                      GetWindowLongPtrA(tabs, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    CTabSheet& sheet = view.dialog->tabs();
    for (int i = 0; i < sheet.count(); ++i) {
        const tab_page& p = sheet.page(i);
        DLGPROC proc = nullptr;
        LPARAM logic = 0;
        if (p.template_id == IDD_PAGE_DEBUG) {
            proc = debug_page_proc;
            logic = reinterpret_cast<LPARAM>(&view.dialog->debug_page());
        } else if (p.template_id == IDD_PAGE_FLASH_DOWNLOAD) {
            proc = flash_page_proc;
            logic = reinterpret_cast<LPARAM>(&view.dialog->flash_page());
        } else {
            continue;
        }
        // WM_INITDIALOG runs inside this call and shows the page's state at once, so the page
        // logic must already be initialised.
        HWND page =
            CreateDialogParamA(this_module(), MAKEINTRESOURCEA(p.template_id), tabs, proc, logic);
        // Pages created so far are left to the main window, whose destruction takes its
        // descendants along.
        if (!page) return false;
        view.pages.push_back(page);
        TCITEMA item = {};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<char*>(p.title.c_str());
        SendMessageA(tabs, TCM_INSERTITEMA, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&item));
    }
    // Placement waits until the tabs are in, as it needs a tab's rectangle.
    place_pages(tabs, view);
    int shown = sheet.shown();
    show_only(view, shown);
    // TCM_SETCURSEL sends no TCN_SELCHANGE, which is why the page was shown explicitly above.
    SendMessageA(tabs, TCM_SETCURSEL, static_cast<WPARAM>(shown), 0);
    return true;
}

// OK, Cancel and close just set the dialog's result; the loop in run_setup_dialog sees that it
// ended and destroys the window there.
INT_PTR CALLBACK main_dialog_proc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_INITDIALOG) {
        MainView* view = attach_logic<MainView>(dlg, lparam);
        // Must come before create_pages, which reads the tab sheet and the page states that this
        // sets up.
        view->dialog->on_init();
        // If a page cannot be created, the saved settings are put back and the dialog counts as
        // ended, so the message loop is not entered.
        if (!create_pages(dlg, *view)) view->dialog->on_cancel();
        return TRUE;
    }
    MainView* view = logic_of<MainView>(dlg);
    if (!view) return FALSE;
    switch (msg) {
    case WM_NOTIFY: {
        const NMHDR* hdr = reinterpret_cast<const NMHDR*>(lparam);
        if (hdr->idFrom != IDC_MAIN_TABS || hdr->code != TCN_SELCHANGE) return FALSE;
        int index = static_cast<int>(SendMessageA(hdr->hwndFrom, TCM_GETCURSEL, 0, 0));
        // When the logic refuses the tab, the visible page is left as it is.
        if (view->dialog->on_tab_changed(index)) show_only(*view, view->dialog->tabs().shown());
        return TRUE;
    }
    case WM_COMMAND:
        if (HIWORD(wparam) != BN_CLICKED) return FALSE;
        if (LOWORD(wparam) == IDOK) {
            view->dialog->on_ok();
            return TRUE;
        }
        if (LOWORD(wparam) == IDCANCEL) {
            view->dialog->on_cancel();
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        view->dialog->on_cancel();
        return TRUE;
    default:
        return FALSE;
    }
}

// Enter and Escape never reach the main dialog's own handling, so neither
// closes it (or presses its default button).
bool is_filtered_key(const MSG& msg, HWND dlg) {
    if (msg.message != WM_KEYDOWN && msg.message != WM_KEYUP && msg.message != WM_CHAR)
        return false;
    // WM_CHAR carries a character code and the key messages carry a virtual key code, so each kind
    // is compared with its own constants.
    bool enter_or_escape = msg.message == WM_CHAR
                               ? (msg.wParam == '\r' || msg.wParam == 0x1B)
                               : (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE);
    // Keys for controls inside the pages count as well, since IsChild also accepts indirect
    // descendants.
    return enter_or_escape && (msg.hwnd == dlg || IsChild(dlg, msg.hwnd));
}

} // namespace

// Runs a modeless dialog with its own message loop, which lets it drop keys before the dialog sees
// them. The Add dialog is modal and has a loop of its own, so this filter does not apply there.
int run_setup_dialog(int first_page) {
    init_common_controls();
    CMainDlg dialog(first_page);
    MainView view{&dialog, {}};
    HWND owner = GetActiveWindow();
    HWND dlg = CreateDialogParamA(this_module(), MAKEINTRESOURCEA(IDD_SETUP_MAIN), owner,
                                  main_dialog_proc, reinterpret_cast<LPARAM>(&view));
    if (!dlg) return SETUP_RESULT_CANCEL;
    // EnableWindow returns 0 when the window was enabled before. An owner that was already
    // disabled is therefore not enabled at the end.
    bool owner_disabled = owner && EnableWindow(owner, FALSE) == 0;
    ShowWindow(dlg, SW_SHOW);
    // The hook may end the dialog, in which case the loop below is skipped.
    if (SetupDialogHook hook = setup_dialog_hook()) hook(dialog, dlg);

    MSG msg;
    while (!dialog.ended()) {
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0) {
            // Leave the quit request for the host's own loop.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got < 0) break;
        // Dropped before both IsDialogMessageA and dispatch, so the focused control does not get
        // the key either.
        if (is_filtered_key(msg, dlg)) continue;
        if (!IsDialogMessageA(dlg, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    // A quit message or a failed GetMessageA leaves the loop without a result; both count as
    // Cancel and restore the saved settings.
    if (!dialog.ended()) dialog.on_cancel();
    // The owner comes back before the dialog goes, so it gets the activation.
    if (owner_disabled) EnableWindow(owner, TRUE);
    // The window goes while dialog and view still exist, because its procedures hold pointers to
    // them.
    DestroyWindow(dlg);
    return dialog.result();
}

} // namespace probedrv

#endif
