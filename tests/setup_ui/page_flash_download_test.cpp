/*
 * Checks the flash download page and its add dialog against the global download settings. The page
 * shows the erase mode, the run flag and one row for each listed algorithm file it can read; the
 * dialog offers the files of the toolkit's flash folder and puts the chosen one on the same list.
 * Page and dialog share only those settings, so a page sees an addition when its on_init runs
 * afterwards. Tests compare rows, settings and option string, since these can differ on purpose.
 */
#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"
#include "probedrv/base/errors.h"
#include "probedrv/setup_ui/page_flash_download.h"
#include "probedrv/setup_ui/setup_resources.h"
#include "setup_fixture.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace probedrv;

namespace {

using PageFlashDownload = SetupTest;

std::vector<std::string> paths_of(const std::vector<algo_row>& rows) {
    std::vector<std::string> out;
    for (const algo_row& r : rows)
        out.push_back(r.path);
    return out;
}

// Reads the list from the settings, not from a page, so a test can tell what is stored from what
// is shown. Only the first flash_algo_count() entries are in use.
std::vector<std::string> listed_algos() {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < flash_algo_count(); ++i)
        out.push_back(current_download().algo_path[i]);
    return out;
}

TEST_F(PageFlashDownload, EraseChoiceShown) {
    struct Case {
        uint32_t erase_mode;
        int button;
    };
    const Case cases[] = {
        {1, IDC_FLASH_ERASE_AFFECTED},
        {2, IDC_FLASH_ERASE_FULL},
        {0, IDC_FLASH_NO_ERASE},
        {7, IDC_FLASH_NO_ERASE},
    };
    // Modes 0 and 7 both show the no-erase button, so the button alone does not tell which value
    // is stored.
    for (const Case& c : cases) {
        current_download().erase_mode = c.erase_mode;
        CPageFlashDownload page;
        page.on_init();
        EXPECT_EQ(page.erase_button(), c.button) << c.erase_mode;
        // Showing a value does not change it.
        EXPECT_EQ(current_download().erase_mode, c.erase_mode);
    }
    // The last case leaves 7 in the settings, and it goes out as 7 although the page showed no
    // erase.
    EXPECT_NE(option_string().find("--erase=7"), std::string::npos);
}

TEST_F(PageFlashDownload, EraseButtonsStoreTheirValue) {
    CPageFlashDownload page;
    page.on_init();
    struct Case {
        int button;
        uint32_t erase_mode;
    };
    const Case cases[] = {
        {IDC_FLASH_ERASE_FULL, 2},
        {IDC_FLASH_NO_ERASE, 0},
        {IDC_FLASH_ERASE_AFFECTED, 1},
    };
    for (const Case& c : cases) {
        // No button stores 7, so a handler that wrote anything is noticed.
        current_download().erase_mode = 7;
        page.on_erase_clicked(c.button, false); // a click that left it unchecked
        EXPECT_EQ(current_download().erase_mode, 7u);
        page.on_erase_clicked(c.button, true);
        EXPECT_EQ(current_download().erase_mode, c.erase_mode);
        EXPECT_EQ(page.erase_button(), c.button);
    }
}

TEST_F(PageFlashDownload, RunAfterDownloadBox) {
    CPageFlashDownload page;
    page.on_init();
    EXPECT_TRUE(page.run_checked());
    page.on_run_clicked(false);
    EXPECT_EQ(current_download().run_on_exit, 0u);
    page.on_run_clicked(true);
    EXPECT_EQ(current_download().run_on_exit, 1u);
    current_download().run_on_exit = 0;
    // The box is read from the settings in on_init, hence a second page after the direct change.
    CPageFlashDownload unchecked;
    unchecked.on_init();
    EXPECT_FALSE(unchecked.run_checked());
}

TEST_F(PageFlashDownload, RowsDescribeTheListedFiles) {
    std::string a = write_algo("algos/LM3S_256.FLM", lm3s_256k);
    std::string b = write_algo("algos/STM32_2M.FLM", stm_2m);
    std::string c = write_algo("algos/SPI_8M.FLM", spi_8m);
    ASSERT_EQ(add_flash_algo(a.c_str()), 1);
    ASSERT_EQ(add_flash_algo(b.c_str()), 1);
    ASSERT_EQ(add_flash_algo(c.c_str()), 1);
    CPageFlashDownload page;
    page.on_init();
    ASSERT_EQ(page.rows().size(), 3u);
    const algo_row& r0 = page.rows()[0];
    EXPECT_EQ(r0.path, a);
    EXPECT_EQ(r0.description, "LM3S 256KB Flash");
    EXPECT_EQ(r0.device_type, "On-chip Flash Memory");
    EXPECT_EQ(r0.device_size, "256KB");
    // The end address is inclusive: 256KB is 40000H, and 0 + 40000H - 1 gives 0003FFFFH.
    EXPECT_EQ(r0.address_range, "00000000H--0003FFFFH");
    EXPECT_EQ(page.rows()[1].device_size, "2MB");
    // 2MB is 200000H, so the range ends at 08000000H + 200000H - 1 = 081FFFFFH.
    EXPECT_EQ(page.rows()[1].address_range, "08000000H--081FFFFFH");
    EXPECT_EQ(page.rows()[2].device_type, "External Flash Device SPI");
    for (int col = 0; col < 5; ++col)
        EXPECT_FALSE(r0.column(col).empty()) << col;
}

TEST_F(PageFlashDownload, FileGoneFromDiskHasNoRowButStaysListed) {
    std::string a = write_algo("algos/A.FLM", lm3s_256k);
    std::string b = write_algo("algos/B.FLM", stm_2m);
    ASSERT_EQ(add_flash_algo(a.c_str()), 1);
    ASSERT_EQ(add_flash_algo(b.c_str()), 1);
    std::filesystem::remove(a);
    CPageFlashDownload page;
    page.on_init();
    // Row and list positions now differ: b is row 0 on the page but entry 1 in the settings. Code
    // that turns a row into a list entry can't reuse the index.
    EXPECT_EQ(paths_of(page.rows()), std::vector<std::string>{b});
    EXPECT_EQ(listed_algos(), (std::vector<std::string>{a, b}));
    EXPECT_NE(option_string().find(a), std::string::npos);
}

TEST_F(PageFlashDownload, RemoveTheMiddleRow) {
    std::string a = write_algo("algos/A.FLM", lm3s_256k);
    std::string b = write_algo("algos/B.FLM", stm_2m);
    std::string c = write_algo("algos/C.FLM", spi_8m);
    for (const std::string& p : {a, b, c})
        ASSERT_EQ(add_flash_algo(p.c_str()), 1);
    CPageFlashDownload page;
    page.on_init();
    page.on_remove(-1);
    EXPECT_EQ(page.rows().size(), 3u);
    page.on_remove(1);
    EXPECT_EQ(paths_of(page.rows()), (std::vector<std::string>{a, c}));
    EXPECT_EQ(listed_algos(), (std::vector<std::string>{a, c}));
    std::string text = option_string();
    // The two remaining drivers must stand side by side, so removal closes the gap and keeps the
    // order.
    EXPECT_NE(text.find(" --driver=\"" + a + "\" --driver=\"" + c + "\""), std::string::npos);
    EXPECT_EQ(text.find(b), std::string::npos);
    // Rebuilding the rows from the settings must give the same result as the removal did.
    page.refresh_rows();
    EXPECT_EQ(paths_of(page.rows()), (std::vector<std::string>{a, c}));
}

TEST_F(PageFlashDownload, AddDialogListsTheDescribableAlgorithms) {
    std::string dir = scratch("flash");
    std::string a = write_algo("flash/LM3S.FLM", lm3s_256k);
    std::string b = write_algo("flash/lower.flm", stm_2m);
    // Only two files qualify. Broken.FLM has the right extension but no readable content,
    // Other.bin has valid content under another extension, and Deep.FLM sits in a subfolder, which
    // is not searched. lower.flm shows that the extension's case does not matter.
    write_junk("flash/Broken.FLM");
    write_algo("flash/Other.bin", spi_8m);
    write_algo("flash/sub/Deep.FLM", spi_8m);
    use_flash_dir(dir);
    CFlashDownloadAddAlgo add;
    add.on_init();
    std::vector<std::string> got = paths_of(add.rows());
    // The order in which a folder lists its files is not fixed, so sort before comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{a, b}));
    EXPECT_EQ(last_error(), ERR_FLASH_FILE_OPEN); // the broken file, left out
}

TEST_F(PageFlashDownload, AddDialogWithoutAFlashFolderIsEmpty) {
    write_algo("flash/LM3S.FLM", lm3s_256k);
    use_flash_dir("");
    CFlashDownloadAddAlgo add;
    add.on_init();
    EXPECT_TRUE(add.rows().empty());
}

TEST_F(PageFlashDownload, AddTheSelectedFile) {
    std::string a = write_algo("flash/A.FLM", lm3s_256k);
    use_flash_dir(scratch("flash"));
    CFlashDownloadAddAlgo add;
    add.on_init();
    ASSERT_EQ(add.rows().size(), 1u);
    // Without a selected row, OK adds nothing.
    add.on_ok(-1);
    EXPECT_EQ(flash_algo_count(), 0u);
    add.on_ok(0);
    add.on_ok(0); // already listed: still one row
    CPageFlashDownload page;
    page.on_init();
    EXPECT_EQ(paths_of(page.rows()), std::vector<std::string>{a});
    // Adding a file twice is no error; the second request simply changes nothing.
    EXPECT_EQ(last_error(), 0);
}

TEST_F(PageFlashDownload, EleventhAlgorithmIsRefused) {
    for (int i = 0; i < 10; ++i) {
        std::string p = write_algo("listed/A" + std::to_string(i) + ".FLM", lm3s_256k);
        ASSERT_EQ(add_flash_algo(p.c_str()), 1);
    }
    // The eleventh file gets a folder of its own, so the dialog offers exactly one row, and row 0
    // is certain to be a file not yet listed.
    write_algo("flash/Eleventh.FLM", stm_2m);
    use_flash_dir(scratch("flash"));
    CFlashDownloadAddAlgo add;
    add.on_init();
    ASSERT_EQ(add.rows().size(), 1u);
    add.on_ok(0);
    EXPECT_EQ(last_error(), ERR_NO_MORE_DRIVERS);
    CPageFlashDownload page;
    page.on_init();
    // The refusal leaves the ten earlier entries in place.
    EXPECT_EQ(page.rows().size(), 10u);
}

} // namespace
