// The setup dialog's windows under Windows (wine64 here): the templates as
// compiled, and the live dialog created from them.
#if defined(_WIN32)

#include "probedrv/config/device_desc.h"
#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"
#include "probedrv/setup_ui/main_dialog.h"
#include "probedrv/setup_ui/setup_dialog.h"
#include "probedrv/setup_ui/setup_dialog_testing.h"
#include "probedrv/setup_ui/setup_resources.h"
#include "setup_fixture.h"

#include <windows.h>

#include <commctrl.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace probedrv;

namespace {

// --- the templates as data -------------------------------------------------

enum class kind {
    push,
    default_push,
    group,
    check,
    radio,
    text_left,
    text_right,
    drop_list,
    read_only_edit,
    tabs,
    report_list,
    report_list_single,
};

// One expected control. Id -1 marks controls without an id of their own, which can be told apart
// only by text; position and size are in dialog units, as the template stores them.
struct control {
    int id;
    kind k;
    const char* text;
    short x, y, w, h;
};

struct dialog_template {
    int id;
    const char* caption; // null: a child page without caption
    short w, h;
    std::vector<control> controls;
};

// The expected layout, used both for the compiled templates and for the live windows. The order of
// controls matters, because check_template compares them index by index. Ids are unique only
// within one template: 5003 is a drop-down list on the debug page and a radio button on the flash
// page.
const std::vector<dialog_template>& templates() {
    static const std::vector<dialog_template> all = {
        {IDD_SETUP_MAIN,
         "Tarvex Target Driver Setup",
         397,
         231,
         {
             {1, kind::default_push, "OK", 137, 209, 50, 14},
             {2, kind::push, "Cancel", 219, 210, 50, 14},
             {5016, kind::tabs, "", 4, 2, 388, 200},
         }},
        {IDD_PAGE_DEBUG,
         nullptr,
         388,
         200,
         {
             {-1, kind::group, "USB Adapter", 4, 3, 144, 79},
             {-1, kind::text_left, "Adapter:", 15, 17, 36, 8},
             {5004, kind::drop_list, "", 58, 15, 75, 98},
             {-1, kind::text_left, "Port:", 15, 34, 36, 8},
             {5005, kind::drop_list, "", 58, 31, 48, 98},
             {-1, kind::text_left, "Max Clock:", 14, 50, 36, 8},
             {5002, kind::drop_list, "", 58, 48, 49, 98},
             {5015, kind::group, "SWD Device", 155, 3, 220, 47},
             {-1, kind::text_left, "IDCODE", 167, 17, 27, 8},
             {5012, kind::read_only_edit, "", 166, 31, 48, 14},
             {-1, kind::text_left, "Device Name", 241, 17, 42, 8},
             {5014, kind::read_only_edit, "", 241, 31, 118, 14},
             {-1, kind::group, "Reset Options", 155, 55, 134, 27},
             {-1, kind::text_left, "Reset Option:", 169, 66, 46, 8},
             {5003, kind::drop_list, "", 218, 63, 64, 98},
             {-1, kind::group, "Cache Options", 296, 55, 80, 27},
             {5013, kind::check, " Cache Code ", 308, 66, 59, 10},
             {5018, kind::text_right, " ", 98, 172, 273, 8},
         }},
        {IDD_PAGE_FLASH_DOWNLOAD,
         nullptr,
         388,
         198,
         {
             {-1, kind::group, "Download Function", 4, 3, 241, 27},
             {5003, kind::radio, "Erase Full Chip", 16, 14, 63, 10},
             {5004, kind::radio, "Erase Affected", 94, 14, 64, 10},
             {5005, kind::radio, "Do not Erase", 173, 14, 57, 10},
             {-1, kind::group, "Additional Option ", 253, 3, 124, 27},
             {5017, kind::check, "Run after Download", 276, 15, 89, 10},
             {-1, kind::group, "Programming Algorithm", 4, 32, 377, 133},
             {5008, kind::report_list, "", 12, 44, 360, 113},
             {5010, kind::push, "Add", 139, 169, 46, 14},
             {5011, kind::push, "Remove", 203, 169, 46, 14},
         }},
        {IDD_ADD_ALGORITHM,
         "Add Programming Algorithm",
         297,
         158,
         {
             {1, kind::default_push, "OK", 107, 142, 32, 14},
             {2, kind::push, "Cancel", 160, 142, 32, 14},
             {5009, kind::report_list_single, "", 6, 5, 285, 134},
         }},
    };
    return all;
}

// The cast to unsigned char matters because tolower is undefined for negative values other than
// EOF.
std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Kind from a window class and style, as the template or the window has them.
kind kind_of(const std::string& cls, DWORD style) {
    // Window class names are not case sensitive, so the comparison is made in lower case.
    std::string c = lower(cls);
    if (c == "button") {
        // Button types are values in the low bits and not separate flags, so they have to be
        // masked and compared whole. BS_GROUPBOX is 7, for instance, and contains the bits of
        // BS_DEFPUSHBUTTON, which is 1.
        switch (style & BS_TYPEMASK) {
        case BS_DEFPUSHBUTTON:
            return kind::default_push;
        case BS_GROUPBOX:
            return kind::group;
        case BS_AUTOCHECKBOX:
        case BS_CHECKBOX:
            return kind::check;
        case BS_AUTORADIOBUTTON:
        case BS_RADIOBUTTON:
            return kind::radio;
        default:
            return kind::push;
        }
    }
    if (c == "static")
        return (style & SS_TYPEMASK) == SS_RIGHT ? kind::text_right : kind::text_left;
    if (c == "combobox") return kind::drop_list;
    if (c == "edit") return kind::read_only_edit;
    if (c == "systabcontrol32") return kind::tabs;
    // Whether one or many rows can be selected is a style bit of the same list class, and it is
    // what separates the Add dialog's list from the one on the flash page.
    if (c == "syslistview32")
        return (style & LVS_SINGLESEL) ? kind::report_list_single : kind::report_list;
    return kind::push;
}

// Extra style checks that the kind implies.
bool style_fits(kind k, DWORD style) {
    // kind_of maps each combo box, edit and list view by class, so the styles that make it a fixed
    // list, read-only or a report are checked here.
    switch (k) {
    case kind::drop_list:
        // The combo types share two bits: simple is 1, editable drop-down 2 and fixed drop-down
        // list 3. Testing for a single bit would accept the wrong type.
        return (style & 3) == CBS_DROPDOWNLIST;
    case kind::read_only_edit:
        return (style & ES_READONLY) != 0;
    case kind::report_list:
    case kind::report_list_single:
        return (style & LVS_TYPEMASK) == LVS_REPORT;
    default:
        return true;
    }
}

// --- reading a compiled DIALOGEX template ----------------------------------

struct parsed_control {
    // A control as read from the resource. The id is stored as 32 bits there, so 0xFFFFFFFF
    // arrives here as -1 and compares equal to the table's value.
    int id;
    std::string cls;
    std::string text;
    DWORD style;
    short x, y, w, h;
};

struct parsed_dialog {
    DWORD style = 0;
    std::string caption;
    short w = 0, h = 0;
    WORD point_size = 0;
    std::string font;
    std::vector<parsed_control> controls;
};

// A cursor over template bytes. Each call moves it past what it read, so the caller has to make
// the calls in exactly the order of the DIALOGEX layout, including the fields it has no use for.
class reader {
  public:
    explicit reader(const BYTE* p) : p_(p) {}
    WORD word() {
        WORD v;
        // Copied byte by byte because the cursor may stand at an address that is not aligned for
        // the type.
        std::memcpy(&v, p_, 2);
        p_ += 2;
        return v;
    }
    DWORD dword() {
        DWORD v;
        std::memcpy(&v, p_, 4);
        p_ += 4;
        return v;
    }
    short sword() { return static_cast<short>(word()); }
    BYTE byte() { return *p_++; }
    std::string wide_text() {
        std::string out;
        // The terminating zero is consumed too, so the cursor ends on the next field. An empty
        // text still takes one word. Characters outside ASCII become '?', which makes them differ
        // from the expected text.
        for (WORD c = word(); c; c = word())
            out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        return out;
    }
    // A text or 0xFFFF and an ordinal.
    std::string text_or_ordinal() {
        WORD first;
        // The first word is only peeked at: if it is not the 0xFFFF marker it is already the first
        // character, and wide_text must read it again.
        std::memcpy(&first, p_, 2);
        if (first == 0xFFFF) {
            p_ += 2;
            // The ordinal is returned with a leading '#', so the predefined button class 0x0080
            // becomes "#128", which class_name turns into "Button".
            return "#" + std::to_string(word());
        }
        return wide_text();
    }
    void align4(const BYTE* base) {
        // Alignment counts from the start of the template and not from address zero: offset 50
        // moves on to 52, and 52 stays.
        while ((p_ - base) % 4)
            ++p_;
    }
    void skip(size_t n) { p_ += n; }

  private:
    const BYTE* p_;
};

// Predefined classes are stored as ordinals, while the tab control and the list view are stored by
// name and pass through unchanged. The names given here are the ones GetClassNameA reports for
// live windows, so kind_of serves both.
std::string class_name(const std::string& raw) {
    if (raw == "#128") return "Button";
    if (raw == "#129") return "Edit";
    if (raw == "#130") return "Static";
    if (raw == "#133") return "ComboBox";
    return raw;
}

// Reads the fixed header, the optional font fields and then the controls into `out`. Returns false
// when the resource is not found, cannot be loaded or is not in the extended format. The texts are
// copied, so `out` does not depend on the module staying loaded.
bool parse_template(HMODULE module, int id, parsed_dialog& out) {
    HRSRC res = FindResourceA(module, MAKEINTRESOURCEA(id), reinterpret_cast<LPCSTR>(RT_DIALOG));
    if (!res) return false;
    const BYTE* base = static_cast<const BYTE*>(LockResource(LoadResource(module, res)));
    if (!base) return false;
    reader r(base);
    // An extended template starts with version 1 and signature 0xFFFF. The || reads them strictly
    // in that order, which leaves the cursor on the help id.
    if (r.word() != 1 || r.word() != 0xFFFF) return false; // DIALOGEX
    r.dword();                                             // help id
    r.dword();                                             // extended style
    out.style = r.dword();
    WORD count = r.word();
    // The dialog's own x and y are read past and not compared.
    r.sword();
    r.sword();
    out.w = r.sword();
    out.h = r.sword();
    r.text_or_ordinal(); // menu
    r.text_or_ordinal(); // class
    out.caption = r.wide_text();
    // The font fields are present only with this style. Reading them without it would take the
    // first control's bytes for a font.
    if (out.style & DS_SETFONT) {
        out.point_size = r.word();
        r.word(); // weight
        r.byte(); // italic
        r.byte(); // character set
        out.font = r.wide_text();
    }
    for (WORD i = 0; i < count; ++i) {
        // Each control record starts on a four-byte boundary, and the texts before it can end on
        // any even offset.
        r.align4(base);
        parsed_control c;
        r.dword(); // help id
        r.dword(); // extended style
        c.style = r.dword();
        c.x = r.sword();
        c.y = r.sword();
        c.w = r.sword();
        c.h = r.sword();
        c.id = static_cast<int>(r.dword());
        c.cls = class_name(r.text_or_ordinal());
        c.text = r.text_or_ordinal();
        // The inner call reads the length of the creation data and moves past it; skip then steps
        // over that many bytes to the end of the record.
        r.skip(r.word()); // creation data
        out.controls.push_back(c);
    }
    return true;
}

HMODULE this_program() {
    return GetModuleHandleA(nullptr);
}

// Compares a compiled template with its table entry. A fatal assertion leaves only this function,
// so the caller's loop still checks the remaining templates.
void check_template(HMODULE module, const dialog_template& t) {
    SCOPED_TRACE("template " + std::to_string(t.id));
    parsed_dialog d;
    ASSERT_TRUE(parse_template(module, t.id, d));
    EXPECT_EQ(d.font, "MS Shell Dlg");
    EXPECT_EQ(d.point_size, 8);
    EXPECT_EQ(d.w, t.w);
    EXPECT_EQ(d.h, t.h);
    // A caption in the table stands for a popup window of its own; a null caption stands for a
    // child page to be placed inside the tab control.
    if (t.caption) {
        EXPECT_EQ(d.caption, t.caption);
        EXPECT_TRUE(d.style & WS_CAPTION);
        EXPECT_TRUE(d.style & WS_POPUP);
    } else {
        EXPECT_FALSE(d.style & WS_CAPTION);
        EXPECT_TRUE(d.style & WS_CHILD);
    }
    // Fatal, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(d.controls.size(), t.controls.size());
    for (size_t i = 0; i < t.controls.size(); ++i) {
        const control& want = t.controls[i];
        const parsed_control& got = d.controls[i];
        // Names the control in failure messages by its text, since many of them share id -1.
        SCOPED_TRACE(want.text);
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(kind_of(got.cls, got.style), want.k);
        EXPECT_TRUE(style_fits(want.k, got.style));
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.w, want.w);
        EXPECT_EQ(got.h, want.h);
    }
}

// --- the live dialog ---------------------------------------------------------

std::string window_text(HWND w) {
    char buf[512] = "";
    GetWindowTextA(w, buf, sizeof buf);
    return buf;
}

std::string window_class(HWND w) {
    char buf[128] = "";
    GetClassNameA(w, buf, sizeof buf);
    return buf;
}

// The child of `parent` with the control's id, or for id -1 with its text.
HWND find_control(HWND parent, const control& c) {
    for (HWND w = GetWindow(parent, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
        // Several labels and group boxes have id -1, so for these the search goes on until the
        // text matches too. For a real id the first child that has it is taken, whatever its text.
        if (GetDlgCtrlID(w) != c.id) continue;
        if (c.id != -1 || window_text(w) == c.text) return w;
    }
    return nullptr;
}

// Checks that each control of the template exists as a window of the right kind under `parent`.
// Positions are left to check_template, as live windows are measured in pixels and not in dialog
// units.
void check_live(HWND parent, int template_id) {
    SCOPED_TRACE("window of template " + std::to_string(template_id));
    for (const dialog_template& t : templates()) {
        if (t.id != template_id) continue;
        for (const control& c : t.controls) {
            SCOPED_TRACE(std::to_string(c.id) + " " + c.text);
            HWND w = find_control(parent, c);
            ASSERT_NE(w, nullptr);
            DWORD style = static_cast<DWORD>(GetWindowLongPtrA(w, GWL_STYLE));
            EXPECT_EQ(kind_of(window_class(w), style), c.k);
            // These texts are not fixed by the template: a drop-down list reports its selected
            // row, and the dialog can write the device group and the message line.
            if (c.k != kind::drop_list && c.id != IDC_DEBUG_DEVICE_GROUP &&
                c.id != IDC_DEBUG_MESSAGE) {
                EXPECT_EQ(window_text(w), c.text);
            }
        }
    }
}

// Returns the rows in display order. `selected` receives the current row, or -1 when none is
// selected.
std::vector<std::string> combo_rows(HWND combo, int& selected) {
    std::vector<std::string> rows;
    int n = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        char buf[128] = "";
        // CB_GETLBTEXT takes no buffer length, so the buffer has to be larger than any row the
        // dialog puts in its lists.
        SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
        rows.push_back(buf);
    }
    selected = static_cast<int>(SendMessageA(combo, CB_GETCURSEL, 0, 0));
    return rows;
}

// Reads one cell of a report list. The row goes in the message and the column in iSubItem; column
// 0 is the item's own text.
std::string list_cell(HWND list, int row, int column) {
    char buf[512] = "";
    LVITEMA item = {};
    item.iSubItem = column;
    item.pszText = buf;
    item.cchTextMax = sizeof buf;
    SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return buf;
}

int list_rows(HWND list) {
    return static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
}

// The windows a test works on. A handle stays null when its window was not found.
struct open_dialog {
    HWND main = nullptr;
    HWND tabs = nullptr;
    HWND debug = nullptr;
    HWND flash = nullptr;
};

open_dialog find_windows(HWND main) {
    open_dialog d;
    d.main = main;
    d.tabs = GetDlgItem(main, IDC_MAIN_TABS);
    for (HWND w = GetWindow(d.tabs, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
        // Each page is recognised by a control that only it has. Ids such as 5003, 5004 and 5005
        // would not do, because both pages use them.
        if (GetDlgItem(w, IDC_DEBUG_MESSAGE)) d.debug = w;
        if (GetDlgItem(w, IDC_FLASH_ALGORITHMS)) d.flash = w;
    }
    return d;
}

// The running test's check. run() sets it before the dialog opens, run_hook calls it with the
// windows found, and TearDown clears it.
std::function<void(const open_dialog&)> on_open;

void run_hook(CMainDlg&, void* window) {
    if (on_open) on_open(find_windows(static_cast<HWND>(window)));
}

void post_command(HWND dlg, int id, int code = BN_CLICKED) {
    // Posted, so the command is handled only after the check has returned and the remaining
    // expectations still see an open dialog.
    PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, code),
                 reinterpret_cast<LPARAM>(GetDlgItem(dlg, id)));
}

// What a user's choice in a drop-down list sends.
void choose(HWND page, int combo_id, int row) {
    HWND combo = GetDlgItem(page, combo_id);
    // CB_SETCURSEL does not notify the parent, so the page learns of the choice from the second
    // message. A row of -1 clears the selection.
    SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(row), 0);
    SendMessageA(page, WM_COMMAND, MAKEWPARAM(combo_id, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(combo));
}

// Installs the hook around each test. The base fixture is set up first and torn down last.
class SetupWindows : public SetupTest {
  protected:
    void SetUp() override {
        SetupTest::SetUp();
        set_setup_dialog_hook(run_hook);
    }
    void TearDown() override {
        set_setup_dialog_hook(nullptr);
        // Drops the stored lambda, which may hold references to local variables of the test that
        // has just ended.
        on_open = nullptr;
        SetupTest::TearDown();
    }
    // Runs the dialog; `check` sees it open and must end it.
    int run(int first_page, std::function<void(const open_dialog&)> check) {
        on_open = std::move(check);
        // Comes back only when the dialog has ended, which is why each check finishes by posting
        // OK or Cancel.
        return run_setup_dialog(first_page);
    }
};

TEST_F(SetupWindows, TemplatesAsCompiled) {
    for (const dialog_template& t : templates())
        check_template(this_program(), t);
}

TEST_F(SetupWindows, DriverLibraryCarriesTheTemplates) {
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    std::string dll = exe;
    // Looks for the library beside the test program. The + 1 keeps the separator; if there were
    // none, npos + 1 wraps to 0 and the bare file name is left.
    dll = dll.substr(0, dll.find_last_of("\\/") + 1) + "probedrv.dll";
    // Loaded as a data file, the library's resources can be read without running its entry point.
    HMODULE lib = LoadLibraryExA(dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(lib, nullptr) << dll;
    for (const dialog_template& t : templates())
        check_template(lib, t);
    FreeLibrary(lib);
}

TEST_F(SetupWindows, DialogOpensOnTheDebugPage) {
    std::string a = write_algo("algos/A.FLM", lm3s_256k);
    ASSERT_EQ(add_flash_algo(a.c_str()), 1);
    // Expectations inside the check prove nothing if it is not called, so the call itself is
    // recorded and tested afterwards.
    bool seen = false;
    int result = run(0, [&](const open_dialog& d) {
        seen = true;
        ASSERT_NE(d.main, nullptr);
        EXPECT_EQ(window_text(d.main), "Tarvex Target Driver Setup");
        check_live(d.main, IDD_SETUP_MAIN);
        ASSERT_NE(d.debug, nullptr);
        ASSERT_NE(d.flash, nullptr);
        check_live(d.debug, IDD_PAGE_DEBUG);
        check_live(d.flash, IDD_PAGE_FLASH_DOWNLOAD);

        EXPECT_EQ(SendMessageA(d.tabs, TCM_GETITEMCOUNT, 0, 0), 2);
        const char* titles[] = {"Debug", "Flash Download"};
        for (int i = 0; i < 2; ++i) {
            char buf[64] = "";
            TCITEMA item = {};
            item.mask = TCIF_TEXT;
            item.pszText = buf;
            item.cchTextMax = sizeof buf;
            SendMessageA(d.tabs, TCM_GETITEMA, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(&item));
            EXPECT_STREQ(buf, titles[i]);
        }
        EXPECT_TRUE(IsWindowVisible(d.debug));
        EXPECT_FALSE(IsWindowVisible(d.flash));

        // Starts at a value the message does not return, so the expectations below show that
        // combo_rows has set it.
        int sel = -2;
        using rows = std::vector<std::string>;
        EXPECT_EQ(combo_rows(GetDlgItem(d.debug, IDC_DEBUG_ADAPTER), sel),
                  rows{"Stellaris-ICDI-QX"});
        EXPECT_EQ(sel, 0);
        EXPECT_EQ(combo_rows(GetDlgItem(d.debug, IDC_DEBUG_PORT), sel), rows{"SWD"});
        EXPECT_EQ(sel, 0);
        EXPECT_EQ(combo_rows(GetDlgItem(d.debug, IDC_DEBUG_CLOCK), sel),
                  (rows{"2MHz", "1MHz", "500KHz", "300KHz", "100KHz"}));
        // Row 2 is 500KHz, in line with the clock_hz of 500000 that the cancel test finds
        // restored.
        EXPECT_EQ(sel, 2);
        EXPECT_EQ(combo_rows(GetDlgItem(d.debug, IDC_DEBUG_RESET), sel),
                  (rows{"HW RESET", "SYSRESETREQ", "VECTRESET"}));
        EXPECT_EQ(sel, 0);
        EXPECT_EQ(IsDlgButtonChecked(d.debug, IDC_DEBUG_CACHE_CODE), BST_CHECKED);
        EXPECT_EQ(window_text(GetDlgItem(d.debug, IDC_DEBUG_DEVICE_GROUP)), "SWD Device");
        EXPECT_EQ(window_text(GetDlgItem(d.debug, IDC_DEBUG_IDCODE)), "");

        EXPECT_EQ(IsDlgButtonChecked(d.flash, IDC_FLASH_ERASE_AFFECTED), BST_CHECKED);
        EXPECT_EQ(IsDlgButtonChecked(d.flash, IDC_FLASH_ERASE_FULL), BST_UNCHECKED);
        EXPECT_EQ(IsDlgButtonChecked(d.flash, IDC_FLASH_RUN_AFTER), BST_CHECKED);
        HWND list = GetDlgItem(d.flash, IDC_FLASH_ALGORITHMS);
        // Column 0 holds the file's path but has width 0, so the user does not see it while
        // list_cell can still read it.
        const int widths[] = {0, 152, 152, 72, 152};
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c), 0), widths[c])
                << c;
        ASSERT_EQ(list_rows(list), 1);
        EXPECT_EQ(list_cell(list, 0, 0), a);
        EXPECT_EQ(list_cell(list, 0, 1), "LM3S 256KB Flash");
        EXPECT_EQ(list_cell(list, 0, 2), "On-chip Flash Memory");
        EXPECT_EQ(list_cell(list, 0, 3), "256KB");
        // The last address is inclusive: 0x00000000 + 0x40000 - 1 = 0x0003FFFF. The size cell is
        // 0x40000 / 1024 = 256.
        EXPECT_EQ(list_cell(list, 0, 4), "00000000H--0003FFFFH");
        post_command(d.main, IDOK);
    });
    EXPECT_TRUE(seen);
    EXPECT_EQ(result, SETUP_RESULT_OK);
}

TEST_F(SetupWindows, FlashDownloadPageFirstAndTabSwitching) {
    int result = run(1, [](const open_dialog& d) {
        EXPECT_EQ(SendMessageA(d.tabs, TCM_GETCURSEL, 0, 0), 1);
        EXPECT_TRUE(IsWindowVisible(d.flash));
        EXPECT_FALSE(IsWindowVisible(d.debug));
        // A tab chosen with the mouse or the keyboard.
        SendMessageA(d.tabs, TCM_SETCURSEL, 0, 0);
        // Selecting the tab by message sends no notification, so it is built here as the tab
        // control would send it.
        NMHDR change = {d.tabs, IDC_MAIN_TABS, static_cast<UINT>(TCN_SELCHANGE)};
        SendMessageA(d.main, WM_NOTIFY, IDC_MAIN_TABS, reinterpret_cast<LPARAM>(&change));
        EXPECT_TRUE(IsWindowVisible(d.debug));
        EXPECT_FALSE(IsWindowVisible(d.flash));
        post_command(d.main, IDOK);
    });
    EXPECT_EQ(result, SETUP_RESULT_OK);
}

TEST_F(SetupWindows, EnterAndEscapeDoNotCloseTheDialog) {
    int result = run(0, [](const open_dialog& d) {
        // A changed setting is what gives Escape away: had it cancelled the dialog, the clock
        // would be back at 500000 at the end.
        choose(d.debug, IDC_DEBUG_CLOCK, 0);
        HWND combo = GetDlgItem(d.debug, IDC_DEBUG_CLOCK);
        SetFocus(combo);
        for (HWND target : {combo, d.main, GetDlgItem(d.main, IDOK)}) {
            // The keys are posted before the OK command and so are taken from the queue first.
            // They go to the list, the dialog and the OK button because the handling may depend on
            // which window gets them.
            PostMessageA(target, WM_KEYDOWN, VK_ESCAPE, 0);
            PostMessageA(target, WM_KEYDOWN, VK_RETURN, 0);
        }
        // Reached only when neither key ended the dialog.
        post_command(d.main, IDOK);
    });
    EXPECT_EQ(result, SETUP_RESULT_OK);
    EXPECT_EQ(current_settings().clock_hz, 2000000u);
}

// Changes take effect in the settings while the dialog is still open, so Cancel has to restore the
// earlier values and not merely drop the edits.
TEST_F(SetupWindows, CancelPutsBackTheSettings) {
    int result = run(0, [](const open_dialog& d) {
        choose(d.debug, IDC_DEBUG_CLOCK, 0);
        choose(d.debug, IDC_DEBUG_RESET, 1);
        CheckDlgButton(d.debug, IDC_DEBUG_CACHE_CODE, BST_UNCHECKED);
        SendMessageA(d.debug, WM_COMMAND, MAKEWPARAM(IDC_DEBUG_CACHE_CODE, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(d.debug, IDC_DEBUG_CACHE_CODE)));
        EXPECT_EQ(current_settings().clock_hz, 2000000u);
        // The stored value is not the row number: row 1, SYSRESETREQ, is stored as 2.
        EXPECT_EQ(current_settings().reset_type, 2u);
        // The stored value runs opposite to the check box: clearing it gives 1, while the default
        // is a checked box and a stored 0.
        EXPECT_EQ(current_settings().cache_code, 1u);
        post_command(d.main, IDCANCEL);
    });
    EXPECT_EQ(result, SETUP_RESULT_CANCEL);
    EXPECT_EQ(current_settings().clock_hz, 500000u);
    EXPECT_EQ(current_settings().reset_type, 0u);
    EXPECT_EQ(current_settings().cache_code, 0u);
}

// CB_SETCURSEL with -1 leaves no row selected, so the page gets a change notification with nothing
// to read. The earlier settings must survive it.
TEST_F(SetupWindows, SelectionChangeWithoutARowIsIgnored) {
    int result = run(0, [](const open_dialog& d) {
        choose(d.debug, IDC_DEBUG_CLOCK, -1);
        choose(d.debug, IDC_DEBUG_RESET, -1);
        choose(d.debug, IDC_DEBUG_PORT, -1);
        choose(d.debug, IDC_DEBUG_ADAPTER, -1);
        post_command(d.main, IDOK);
    });
    EXPECT_EQ(result, SETUP_RESULT_OK);
    EXPECT_EQ(current_settings().clock_hz, 500000u);
    EXPECT_STREQ(current_settings().adapter_name, "Stellaris-ICDI-QX");
}

TEST_F(SetupWindows, PortMismatchShowsOnTheMessageLine) {
    swd_desc swd{};
    jtag_desc jtag{};
    // Only JTAG is marked as supported and the SWD description stays zeroed, so choosing the SWD
    // port conflicts with the device.
    jtag.support = 1;
    debug_desc debug{};
    debug.arch_name = "Cortex-M3";
    debug.swd = &swd;
    debug.jtag = &jtag;
    device_desc device{};
    device.name = "FAKE";
    device.debug = &debug;
    set_current_device(&device);
    run(0, [](const open_dialog& d) {
        choose(d.debug, IDC_DEBUG_PORT, 0);
        EXPECT_EQ(window_text(GetDlgItem(d.debug, IDC_DEBUG_MESSAGE)),
                  "device, adapter, & port mismatch !! Force set to SWD");
        EXPECT_EQ(window_text(GetDlgItem(d.debug, IDC_DEBUG_DEVICE_GROUP)), "SWD Device");
        post_command(d.main, IDOK);
    });
    // The current device points at local variables of this test, so it is cleared before they go
    // out of scope.
    set_current_device(nullptr);
}

TEST_F(SetupWindows, EraseRunAndRemoveThroughTheFlashPage) {
    std::string a = write_algo("algos/A.FLM", lm3s_256k);
    std::string b = write_algo("algos/B.FLM", stm_2m);
    std::string c = write_algo("algos/C.FLM", spi_8m);
    for (const std::string& p : {a, b, c})
        ASSERT_EQ(add_flash_algo(p.c_str()), 1);
    int result = run(1, [&](const open_dialog& d) {
        // Checking buttons from code sends no BN_CLICKED, so the click is sent separately. The id
        // range makes the other two radio buttons go off.
        CheckRadioButton(d.flash, IDC_FLASH_ERASE_FULL, IDC_FLASH_NO_ERASE, IDC_FLASH_ERASE_FULL);
        SendMessageA(d.flash, WM_COMMAND, MAKEWPARAM(IDC_FLASH_ERASE_FULL, BN_CLICKED), 0);
        CheckDlgButton(d.flash, IDC_FLASH_RUN_AFTER, BST_UNCHECKED);
        SendMessageA(d.flash, WM_COMMAND, MAKEWPARAM(IDC_FLASH_RUN_AFTER, BN_CLICKED), 0);

        HWND list = GetDlgItem(d.flash, IDC_FLASH_ALGORITHMS);
        ASSERT_EQ(list_rows(list), 3);
        SendMessageA(d.flash, WM_COMMAND, MAKEWPARAM(IDC_FLASH_REMOVE, BN_CLICKED), 0);
        EXPECT_EQ(list_rows(list), 3); // nothing selected
        LVITEMA state = {};
        // Only the bits named in stateMask are changed, so without it the selection would not be
        // set.
        state.stateMask = LVIS_SELECTED;
        state.state = LVIS_SELECTED;
        // Row 1 is the second file, so the first and the third must remain, in that order.
        SendMessageA(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));
        SendMessageA(d.flash, WM_COMMAND, MAKEWPARAM(IDC_FLASH_REMOVE, BN_CLICKED), 0);
        ASSERT_EQ(list_rows(list), 2);
        EXPECT_EQ(list_cell(list, 0, 0), a);
        EXPECT_EQ(list_cell(list, 1, 0), c);
        post_command(d.main, IDOK);
    });
    EXPECT_EQ(result, SETUP_RESULT_OK);
    EXPECT_EQ(current_download().erase_mode, 2u);
    EXPECT_EQ(current_download().run_on_exit, 0u);
    EXPECT_EQ(flash_algo_count(), 2u);
    // The stored paths close up after a removal: the third file moves from index 2 to index 1.
    EXPECT_EQ(std::string(current_download().algo_path[1]), c);
}

// Returning nonzero for WM_INITDIALOG lets the system set the default focus; zero for the rest
// leaves them to the default handling.
INT_PTR CALLBACK bare_dialog(HWND, UINT msg, WPARAM, LPARAM) {
    return msg == WM_INITDIALOG;
}

TEST_F(SetupWindows, AddDialogFromItsTemplate) {
    // The list view class has to be registered before the dialog is created, or creation would
    // fail. This test creates the dialog itself without going through run_setup_dialog.
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES};
    InitCommonControlsEx(&icc);
    // A modeless dialog needs no loop of its own, so it can be examined at once and must be ended
    // with DestroyWindow.
    HWND dlg = CreateDialogParamA(this_program(), MAKEINTRESOURCEA(IDD_ADD_ALGORITHM), nullptr,
                                  bare_dialog, 0);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(window_text(dlg), "Add Programming Algorithm");
    check_live(dlg, IDD_ADD_ALGORITHM);
    DestroyWindow(dlg);
}

} // namespace

#endif
