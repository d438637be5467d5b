/*
 * Checks the parts of the setup dialog that need no window: the page list with its limit and
 * current page, the arithmetic that places a page under the tabs, and the prefix search in a
 * choice list. Each test builds its own object, so their order does not matter.
 */
#include "probedrv/setup_ui/choice_list.h"
#include "probedrv/setup_ui/tab_sheet.h"

#include <gtest/gtest.h>

#include <string>

using namespace probedrv;

namespace {

TEST(TabSheet, HoldsAtMostSixteenPages) {
    CTabSheet sheet;
    for (int i = 0; i < TAB_SHEET_MAX_PAGES; ++i)
        EXPECT_TRUE(sheet.add_page(100 + i, ("Page " + std::to_string(i)).c_str()));
    EXPECT_FALSE(sheet.add_page(999, "One too many"));
    EXPECT_EQ(sheet.count(), TAB_SHEET_MAX_PAGES);
    // Pages keep the order in which they were added, so index 15 has id 100 + 15, and the refused
    // seventeenth page has changed nothing.
    EXPECT_EQ(sheet.page(15).template_id, 115);
    EXPECT_EQ(sheet.page(15).title, "Page 15");
}

TEST(TabSheet, ShowsOnlyExistingOtherPages) {
    CTabSheet sheet;
    sheet.add_page(5001, "Debug");
    sheet.add_page(5004, "Flash Download");
    EXPECT_EQ(sheet.shown(), 0);
    // Page 0 is already shown, so asking for it again reports no change, just as an index outside
    // the list does.
    EXPECT_FALSE(sheet.show_page(0));
    EXPECT_FALSE(sheet.show_page(-1));
    EXPECT_FALSE(sheet.show_page(2));
    EXPECT_EQ(sheet.shown(), 0);
    EXPECT_TRUE(sheet.show_page(1));
    EXPECT_EQ(sheet.shown(), 1);
}

TEST(TabSheet, PagesSitBelowTheFirstTab) {
    // The page starts at x 2 and y 23, one below the tab's bottom edge at 22. Its size is 576 by
    // 300, so it ends at 578 and 323, two short of the sheet on both sides.
    tab_rect r = CTabSheet::place_page({0, 0, 580, 325}, {2, 2, 60, 22});
    EXPECT_EQ(r.left, 2);
    EXPECT_EQ(r.top, 23);
    EXPECT_EQ(r.right - r.left, 580 - 2 - 2);
    EXPECT_EQ(r.bottom - r.top, 325 - 22 - 3);
}

TEST(ChoiceList, SelectsByPrefixIgnoringCase) {
    choice_list list;
    list.items = {"SWD", "JTAG", "Stellaris-ICDI-QX"};
    struct Case {
        const char* prefix;
        bool found;
        int selected;
    };
    const Case cases[] = {
        {"jtag", true, 1},
        {"stellaris", true, 2},
        {"STELLARIS-ICDI-QX", true, 2},
        {"Stellaris-ICDI-QX2", false, 7},
        {"", true, 0},
        {"X", false, 7},
    };
    for (const Case& c : cases) {
        // Row 7 does not exist in the list, so a failed search that touched the selection would
        // show. An empty prefix matches the first row, and a prefix longer than the item does not
        // match.
        list.selected = 7;
        EXPECT_EQ(list.select_prefix(c.prefix), c.found) << c.prefix;
        EXPECT_EQ(list.selected, c.selected) << c.prefix;
    }
}

} // namespace
