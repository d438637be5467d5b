#pragma once
// The tab control of the setup dialog: which pages it holds and which one is
// shown. The window side lives in the view.
#include <string>
#include <vector>

namespace probedrv {

constexpr int TAB_SHEET_MAX_PAGES = 16;

struct tab_page {
    int template_id;
    std::string title;
};

struct tab_rect {
    long left;
    long top;
    long right;
    long bottom;
};

class CTabSheet {
  public:
    // False (and nothing added) when the sheet already holds 16 pages.
    bool add_page(int template_id, const char* title);
    int count() const { return static_cast<int>(pages_.size()); }
    const tab_page& page(int index) const { return pages_[static_cast<size_t>(index)]; }
    int shown() const { return shown_; }
    // Makes `index` the shown page; false when it is out of range or already shown.
    bool show_page(int index);

    // Where every page goes: below tab item 0, inside the control's client area.
    static tab_rect place_page(const tab_rect& client, const tab_rect& item0);

  private:
    std::vector<tab_page> pages_;
    int shown_ = 0;
};

} // namespace probedrv
