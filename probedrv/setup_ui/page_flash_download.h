#pragma once
// The Flash Download page: erase choice, run after download and the list of
// flash algorithm files. The algorithm list of the download settings is the
// only list; the rows are rebuilt from it.
#include "probedrv/setup_ui/algo_rows.h"

#include <vector>

namespace probedrv {

class CPageFlashDownload {
  public:
    void on_init();
    // Rebuilds the rows from the algorithm list (at paint, and after a change).
    void refresh_rows();
    // The first selected row (-1: none) is removed from the list.
    void on_remove(int selected);
    // A click on an erase radio button; `checked` is its state after the click.
    void on_erase_clicked(int control_id, bool checked);
    void on_run_clicked(bool checked);

    // Control id of the checked erase radio button.
    int erase_button() const { return erase_button_; }
    bool run_checked() const { return run_checked_; }
    const std::vector<algo_row>& rows() const { return rows_; }

  private:
    int erase_button_ = 0;
    bool run_checked_ = false;
    std::vector<algo_row> rows_;
};

// The Add Programming Algorithm dialog: the algorithm files of the toolkit's
// flash folder that can be described.
class CFlashDownloadAddAlgo {
  public:
    void on_init();
    // OK with the selected row (-1: none): adds its file to the algorithm list.
    void on_ok(int selected);

    const std::vector<algo_row>& rows() const { return rows_; }

  private:
    std::vector<algo_row> rows_;
};

} // namespace probedrv
