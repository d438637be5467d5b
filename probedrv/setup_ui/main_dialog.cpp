#include "probedrv/setup_ui/main_dialog.h"

#include "probedrv/engine/context.h"
#include "probedrv/setup_ui/setup_resources.h"

namespace probedrv {

struct CMainDlg::Saved {
    target_settings target;
    download_settings download;
};

CMainDlg::CMainDlg(int first_page) : first_page_(first_page) {}

CMainDlg::~CMainDlg() = default;

void CMainDlg::on_init() {
    tabs_.add_page(IDD_PAGE_DEBUG, "Debug");
    tabs_.add_page(IDD_PAGE_FLASH_DOWNLOAD, "Flash Download");
    // Creating the pages initialises them; that may already change the
    // settings (an adapter the list does not hold), before they are saved.
    debug_.on_init();
    flash_.on_init();
    tabs_.show_page(first_page_);
    saved_ = std::make_unique<Saved>(Saved{current_settings(), current_download()});
}

void CMainDlg::on_ok() {
    result_ = SETUP_RESULT_OK;
}

void CMainDlg::on_cancel() {
    if (saved_) {
        current_settings() = saved_->target;
        current_download() = saved_->download;
    }
    result_ = SETUP_RESULT_CANCEL;
}

bool CMainDlg::on_tab_changed(int index) {
    return tabs_.show_page(index);
}

} // namespace probedrv
