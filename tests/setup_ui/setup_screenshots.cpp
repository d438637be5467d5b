// Pictures of the setup dialog for a person to look at: each page and the
// Add Programming Algorithm dialog, drawn by wine on an X server (Xvfb) and
// written as BMP files. Windows only.
#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"
#include "probedrv/setup_ui/main_dialog.h"
#include "probedrv/setup_ui/setup_dialog.h"
#include "probedrv/setup_ui/setup_dialog_testing.h"
#include "probedrv/setup_ui/setup_resources.h"
#include "setup_fixture.h"

#include <windows.h>

#include <commctrl.h>

#include <fstream>
#include <string>
#include <vector>

using namespace probedrv;

namespace {

// The results of one run are kept at file scope because the timer callback has no user argument.
// The test fills in out_dir, its hook sets main_window, and save_bmp appends to written, which the
// test counts at the end.
std::string out_dir;
std::vector<std::string> written;
int step = 0;
HWND main_window = nullptr;

// Copies the window's rectangle from the screen rather than asking the window to paint itself, so
// whatever covers it would be in the picture. The path is added to written only after the whole
// file went out without a stream error.
bool save_bmp(HWND window, const std::string& name) {
    RECT r;
    if (!GetWindowRect(window, &r)) return false;
    int w = r.right - r.left;
    int h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    // GetDIBits needs a bitmap that is not selected into a device context, so the old one goes
    // back first.
    SelectObject(mem, old);

    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = w;
    // A positive height asks for rows from the bottom up, the usual order in a BMP file.
    info.biHeight = h;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    // BMP rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes of pixels and a
    // stride of (18 / 4) * 4 = 16.
    int stride = ((w * 3 + 3) / 4) * 4;
    std::vector<char> pixels(static_cast<size_t>(stride) * h);
    GetDIBits(mem, bmp, 0, h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);

    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;
    // The two headers take 14 + 40 bytes, so the pixels start at offset 54.
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    std::string path = out_dir + "\\" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    if (!out) return false;
    written.push_back(path);
    return true;
}

// The pages are children of the tab control, so each is recognised by a control it holds. The
// result is null when no page has that id.
HWND page_with(HWND tabs, int control_id) {
    for (HWND w = GetWindow(tabs, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
        if (GetDlgItem(w, control_id)) return w;
    return nullptr;
}

void show_tab(HWND main, int index) {
    HWND tabs = GetDlgItem(main, IDC_MAIN_TABS);
    // TCM_SETCURSEL moves the selection without notifying the parent, so the notification that
    // makes the dialog change pages is sent by hand.
    SendMessageA(tabs, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    NMHDR change = {tabs, IDC_MAIN_TABS, static_cast<UINT>(TCN_SELCHANGE)};
    SendMessageA(main, WM_NOTIFY, IDC_MAIN_TABS, reinterpret_cast<LPARAM>(&change));
}

// Steps on a thread timer, so they run inside the dialogs' own loops and
// every window has been drawn before it is taken.
void CALLBACK next_step(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND tabs = GetDlgItem(main_window, IDC_MAIN_TABS);
    switch (step++) {
    case 0:
        save_bmp(main_window, "setup_debug_page.bmp");
        show_tab(main_window, 1);
        break;
    case 1:
        save_bmp(main_window, "setup_flash_download_page.bmp");
        // Posted rather than sent, so this callback returns before the Add command is handled and
        // a later tick can find the dialog it opens.
        PostMessageA(page_with(tabs, IDC_FLASH_ALGORITHMS), WM_COMMAND,
                     MAKEWPARAM(IDC_FLASH_ADD, BN_CLICKED), 0);
        break;
    case 2:
        // When the dialog is not there, no picture is written and the test's count of three fails.
        if (HWND add = FindWindowA(nullptr, "Add Programming Algorithm")) {
            save_bmp(add, "setup_add_algorithm.bmp");
            PostMessageA(add, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        }
        break;
    default:
        // The timer repeats, so it is stopped before OK is posted; otherwise each further tick
        // would post OK again.
        KillTimer(nullptr, timer);
        PostMessageA(main_window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        break;
    }
}

class Screenshots : public SetupTest {};

TEST_F(Screenshots, EachPage) {
    const char* dir = std::getenv("SETUP_SCREENSHOT_DIR");
    ASSERT_NE(dir, nullptr) << "SETUP_SCREENSHOT_DIR names the output folder";
    out_dir = dir;
    CreateDirectoryA(out_dir.c_str(), nullptr);
    for (const char* name : {"LM3S_256.FLM", "STM32_2M.FLM"}) {
        std::string p =
            write_algo(std::string("flash/") + name, name[0] == 'L' ? lm3s_256k : stm_2m);
        ASSERT_EQ(add_flash_algo(p.c_str()), 1);
    }
    // This file is only put in the folder and not added to the selection, unlike the two above.
    write_algo("flash/SPI_8M.FLM", spi_8m);
    use_flash_dir(scratch("flash"));

    set_setup_dialog_hook([](CMainDlg&, void* window) {
        main_window = static_cast<HWND>(window);
        // With no window given, the system picks the timer id and passes it to next_step, which
        // needs it for KillTimer. Ticks come about 700 ms apart, which leaves time for drawing
        // between steps.
        SetTimer(nullptr, 0, 700, next_step);
    });
    EXPECT_EQ(run_setup_dialog(0), SETUP_RESULT_OK);
    set_setup_dialog_hook(nullptr);
    EXPECT_EQ(written.size(), 3u);
    for (const std::string& p : written)
        std::printf("screenshot: %s\n", p.c_str());
}

} // namespace
