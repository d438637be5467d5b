/*
 * Drives the setup dialog through its handlers, as a user's clicks would, and checks the shared
 * target and download settings behind it. Page handlers change those settings at once. The dialog
 * saves them in on_init after its pages have opened; on_cancel puts that copy back, and on_ok
 * keeps the changes. The last tests go through run_setup_dialog, where a hook plays the user.
 */
#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"
#include "probedrv/setup_ui/main_dialog.h"
#include "probedrv/setup_ui/setup_dialog.h"
#include "probedrv/setup_ui/setup_dialog_testing.h"
#include "probedrv/setup_ui/setup_resources.h"
#include "setup_fixture.h"

#include <cstring>

using namespace probedrv;

namespace {

using MainDialog = SetupTest;

// Compares the whole structures byte by byte, so a change in any field counts without being named
// here.
bool same_settings(const target_settings& t, const download_settings& d) {
    return std::memcmp(&t, &current_settings(), sizeof t) == 0 &&
           std::memcmp(&d, &current_download(), sizeof d) == 0;
}

TEST_F(MainDialog, PagesAndTheFirstShown) {
    struct Case {
        int first_page;
        int shown;
    };
    // There are two pages, so 2 and -1 are out of range and fall back to page 0.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 0}, {-1, 0}};
    for (const Case& c : cases) {
        CMainDlg dlg(c.first_page);
        dlg.on_init();
        ASSERT_EQ(dlg.tabs().count(), 2);
        EXPECT_EQ(dlg.tabs().page(0).template_id, IDD_PAGE_DEBUG);
        EXPECT_EQ(dlg.tabs().page(0).title, "Debug");
        EXPECT_EQ(dlg.tabs().page(1).template_id, IDD_PAGE_FLASH_DOWNLOAD);
        EXPECT_EQ(dlg.tabs().page(1).title, "Flash Download");
        EXPECT_EQ(dlg.tabs().shown(), c.shown) << c.first_page;
        EXPECT_FALSE(dlg.ended());
    }
}

TEST_F(MainDialog, TabChoiceSwitchesPages) {
    CMainDlg dlg(0);
    dlg.on_init();
    EXPECT_TRUE(dlg.on_tab_changed(1));
    EXPECT_EQ(dlg.tabs().shown(), 1);
    // False means that nothing was switched: page 1 is already shown, and -1 is no page.
    EXPECT_FALSE(dlg.on_tab_changed(1));
    EXPECT_FALSE(dlg.on_tab_changed(-1));
    EXPECT_EQ(dlg.tabs().shown(), 1);
}

TEST_F(MainDialog, CancelPutsBackTheSettingsFromTheOpening) {
    std::string a = write_algo("algos/A.FLM", lm3s_256k);
    std::string b = write_algo("algos/B.FLM", stm_2m);
    ASSERT_EQ(add_flash_algo(a.c_str()), 1);
    ASSERT_EQ(add_flash_algo(b.c_str()), 1);
    CMainDlg dlg(0);
    dlg.on_init();
    // Copied after on_init, when the dialog takes its own copy. One from before would miss what
    // the pages change as they open.
    const target_settings target = current_settings();
    const download_settings download = current_download();

    dlg.debug_page().on_clock_changed(0);
    dlg.debug_page().on_reset_changed(1);
    dlg.debug_page().on_cache_clicked(false);
    dlg.flash_page().on_erase_clicked(IDC_FLASH_ERASE_FULL, true);
    dlg.flash_page().on_run_clicked(false);
    dlg.flash_page().on_remove(0);
    ASSERT_EQ(current_settings().clock_hz, 2000000u);
    // Makes sure that the handlers did change something, or the comparison after Cancel would
    // prove nothing. Clock choice 0 is 2000000 Hz, against 500000 at the start.
    ASSERT_FALSE(same_settings(target, download));

    dlg.on_cancel();
    EXPECT_TRUE(dlg.ended());
    EXPECT_EQ(dlg.result(), SETUP_RESULT_CANCEL);
    EXPECT_TRUE(same_settings(target, download));
    EXPECT_EQ(current_settings().clock_hz, 500000u);
    EXPECT_NE(option_string().find("--link-clk=500000"), std::string::npos);
}

TEST_F(MainDialog, OkKeepsTheChanges) {
    CMainDlg dlg(0);
    dlg.on_init();
    dlg.debug_page().on_clock_changed(4);
    dlg.on_ok();
    EXPECT_EQ(dlg.result(), SETUP_RESULT_OK);
    EXPECT_EQ(current_settings().clock_hz, 100000u);
}

TEST_F(MainDialog, SettingsAreSavedAfterThePagesOpen) {
    // The Debug page replaces an adapter its list does not hold; Cancel
    // keeps that replacement.
    select_adapter("Other-Probe");
    CMainDlg dlg(0);
    dlg.on_init();
    dlg.on_cancel();
    EXPECT_STREQ(current_settings().adapter_name, "Stellaris-ICDI-QX");
}

#if !defined(_WIN32)

CMainDlg* hooked = nullptr;

TEST_F(MainDialog, WithoutWindowsTheDialogEndsWithOk) {
    // Differs from the 500000 Hz that the Cancel test starts from, so a return to that value would
    // show.
    current_settings().clock_hz = 400000;
    const target_settings target = current_settings();
    const download_settings download = current_download();
    set_setup_dialog_hook(nullptr);
    EXPECT_EQ(run_setup_dialog(1), SETUP_RESULT_OK);
    EXPECT_TRUE(same_settings(target, download));
}

TEST_F(MainDialog, HookSeesTheOpenDialog) {
    set_setup_dialog_hook([](CMainDlg& dlg, void* window) {
        EXPECT_EQ(window, nullptr);
        EXPECT_EQ(dlg.tabs().shown(), 1);
        EXPECT_FALSE(dlg.ended());
        dlg.debug_page().on_clock_changed(0);
        hooked = &dlg;
    });
    EXPECT_EQ(run_setup_dialog(1), SETUP_RESULT_OK);
    EXPECT_NE(hooked, nullptr);
    EXPECT_EQ(current_settings().clock_hz, 2000000u);

    set_setup_dialog_hook([](CMainDlg& dlg, void*) {
        dlg.debug_page().on_clock_changed(4);
        dlg.on_cancel();
    });
    EXPECT_EQ(run_setup_dialog(0), SETUP_RESULT_CANCEL);
    // Clock choice 4 would be 100000 Hz. Cancel goes back to the 2000000 kept from the first run,
    // since the copy is taken at each opening.
    EXPECT_EQ(current_settings().clock_hz, 2000000u);
    // The hook stays set between calls, so it is removed before another test runs.
    set_setup_dialog_hook(nullptr);
}

#endif

} // namespace
