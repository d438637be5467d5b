/*
 * Keeps the erase choice, the run box and the algorithm rows in step with the download settings,
 * and fills the dialog that adds algorithm files. Clicks write the settings directly, while files
 * are added and removed through the algorithm list functions. Adding does not touch the page's
 * rows, so the caller runs refresh_rows afterwards; removing erases the matching row itself.
 */
#include "probedrv/setup_ui/page_flash_download.h"

#include "platform/fs.h"
#include "probedrv/config/global_config.h"
#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"
#include "probedrv/setup_ui/choice_tables.h"

#include <string>

namespace probedrv {

void CPageFlashDownload::on_init() {
    const download_settings& download = current_download();
    switch (download.erase_mode) {
    case 1:
        erase_button_ = IDC_FLASH_ERASE_AFFECTED;
        break;
    case 2:
        erase_button_ = IDC_FLASH_ERASE_FULL;
        break;
    default:
        erase_button_ = IDC_FLASH_NO_ERASE;
        break;
    }
    // Any non-zero value leaves the target running, so any shows as checked.
    run_checked_ = download.run_on_exit != 0;
    refresh_rows();
}

void CPageFlashDownload::refresh_rows() {
    const download_settings& download = current_download();
    rows_.clear();
    // An empty path ends the list, even if a later slot is filled.
    for (size_t i = 0; i < MAX_FLASH_ALGOS && download.algo_path[i][0]; ++i) {
        algo_row row;
        // A file that cannot be described gets no row, so row numbers can differ from positions in
        // algo_path.
        if (describe_algo(download.algo_path[i], row)) rows_.push_back(std::move(row));
    }
}

void CPageFlashDownload::on_remove(int selected) {
    if (selected < 0 || selected >= static_cast<int>(rows_.size())) return;
    auto row = rows_.begin() + selected;
    // Removal goes by path because row and list positions can differ, and it comes before the
    // erase, which destroys the path string.
    remove_flash_algo_by_path(row->path.c_str());
    rows_.erase(row);
}

void CPageFlashDownload::on_erase_clicked(int control_id, bool checked) {
    if (!checked) return;
    for (const erase_choice& choice : erase_choices) {
        if (choice.control_id == control_id) {
            erase_button_ = control_id;
            current_download().erase_mode = choice.value;
            return;
        }
    }
}

void CPageFlashDownload::on_run_clicked(bool checked) {
    run_checked_ = checked;
    current_download().run_on_exit = checked ? 1 : 0;
}

void CFlashDownloadAddAlgo::on_init() {
    rows_.clear();
    const char* dir = toolkit().TOOLKIT_FLASH_DIR;
    // Without a flash folder the dialog's list stays empty.
    if (!dir[0]) return;
    for (const plat::DirEntry& entry : plat::list_dir(dir, "*.FLM")) {
        if (entry.is_dir) continue;
        std::string path = plat::join_path(dir, entry.name);
        algo_row row;
        if (describe_algo(path.c_str(), row)) rows_.push_back(std::move(row));
    }
}

void CFlashDownloadAddAlgo::on_ok(int selected) {
    if (selected < 0 || selected >= static_cast<int>(rows_.size())) return;
    add_flash_algo(rows_[static_cast<size_t>(selected)].path.c_str());
}

} // namespace probedrv
