/*
 * Keeps the page list and the shown index of a tab control and computes where a page goes; it
 * touches no window itself.
 */
#include "probedrv/setup_ui/tab_sheet.h"

namespace probedrv {

bool CTabSheet::add_page(int template_id, const char* title) {
    if (count() >= TAB_SHEET_MAX_PAGES) return false;
    pages_.push_back({template_id, title ? title : ""});
    return true;
}

bool CTabSheet::show_page(int index) {
    // shown_ starts at 0, so show_page(0) on a new sheet returns false.
    if (index < 0 || index >= count() || index == shown_) return false;
    shown_ = index;
    return true;
}

// With client right 300, bottom 200 and item left 2, bottom 22, the page is (2, 23, 298, 198).
tab_rect CTabSheet::place_page(const tab_rect& client, const tab_rect& item0) {
    tab_rect r;
    r.left = item0.left;
    r.top = item0.bottom + 1;
    r.right = r.left + (client.right - item0.left - 2);
    r.bottom = r.top + (client.bottom - item0.bottom - 3);
    return r;
}

} // namespace probedrv
