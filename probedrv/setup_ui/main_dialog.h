#pragma once
// The setup dialog: a tab sheet with the Debug and Flash Download pages.
// Every change of a page takes effect in the settings at once; Cancel puts
// back the settings saved when the dialog opened.
#include "probedrv/setup_ui/page_debug.h"
#include "probedrv/setup_ui/page_flash_download.h"
#include "probedrv/setup_ui/tab_sheet.h"

#include <memory>

namespace probedrv {

constexpr int SETUP_PAGE_DEBUG = 0;
constexpr int SETUP_PAGE_FLASH_DOWNLOAD = 1;

constexpr int SETUP_RESULT_NONE = -1;
constexpr int SETUP_RESULT_CANCEL = 0;
constexpr int SETUP_RESULT_OK = 1;

class CMainDlg {
  public:
    explicit CMainDlg(int first_page);
    ~CMainDlg();
    CMainDlg(const CMainDlg&) = delete;
    CMainDlg& operator=(const CMainDlg&) = delete;

    // Adds the pages, initialises them, shows the first page and saves the
    // settings for Cancel.
    void on_init();
    void on_ok();
    void on_cancel();
    // A tab was chosen (mouse or keyboard); false when the shown page stays.
    bool on_tab_changed(int index);

    CTabSheet& tabs() { return tabs_; }
    CPageDebug& debug_page() { return debug_; }
    CPageFlashDownload& flash_page() { return flash_; }
    int first_page() const { return first_page_; }
    bool ended() const { return result_ != SETUP_RESULT_NONE; }
    int result() const { return result_; }

  private:
    struct Saved;

    int first_page_;
    int result_ = SETUP_RESULT_NONE;
    CTabSheet tabs_;
    CPageDebug debug_;
    CPageFlashDownload flash_;
    std::unique_ptr<Saved> saved_;
};

} // namespace probedrv
