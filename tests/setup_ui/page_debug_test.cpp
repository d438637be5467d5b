/*
 * Drives the debug page by calling its handlers directly: on_init fills the lists from the current
 * settings, then the changed and clicked handlers play the user's part. Results are checked twice,
 * in the page's lists and in current_settings(), because the handlers write to the settings at
 * once. Settings, current device and last error are global, so the tests prepare them before
 * on_init and count on SetupTest for a clean start.
 */
#include "probedrv/config/device_desc.h"
#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"
#include "probedrv/base/errors.h"
#include "probedrv/setup_ui/page_debug.h"
#include "setup_fixture.h"

#include <cstring>
#include <string>
#include <vector>

using namespace probedrv;

namespace {

using PageDebug = SetupTest;

using rows = std::vector<std::string>;

// A device whose debug setting supports the given ports.
struct fake_device {
    // The constructor links device to debug, and debug to swd and jtag, by address. The object
    // must therefore stay alive and in place while it is the current device; a copy would still
    // point into the original.
    swd_desc swd{};
    jtag_desc jtag{};
    debug_desc debug{};
    device_desc device{};

    fake_device(bool swd_ok, bool jtag_ok) {
        swd.support = swd_ok;
        jtag.support = jtag_ok;
        debug.arch_name = "Cortex-M3";
        debug.swd = &swd;
        debug.jtag = &jtag;
        device.name = "FAKE";
        device.debug = &debug;
    }
};

TEST_F(PageDebug, ShowsTheDefaults) {
    CPageDebug page;
    page.on_init();
    EXPECT_EQ(page.adapters().items, rows{"Stellaris-ICDI-QX"});
    EXPECT_EQ(page.adapters().selected, 0);
    // The only adapter serves SWD alone.
    EXPECT_EQ(page.ports().items, rows{"SWD"});
    EXPECT_EQ(page.ports().selected, 0);
    EXPECT_EQ(page.clocks().items, (rows{"2MHz", "1MHz", "500KHz", "300KHz", "100KHz"}));
    // Rows count from 0, so row 2 is 500KHz, the default clock.
    EXPECT_EQ(page.clocks().selected, 2);
    EXPECT_EQ(page.resets().items, (rows{"HW RESET", "SYSRESETREQ", "VECTRESET"}));
    EXPECT_EQ(page.resets().selected, 0);
    EXPECT_TRUE(page.cache_checked());
    EXPECT_EQ(page.device_group_caption(), "SWD Device");
    EXPECT_EQ(page.message(), " ");
    EXPECT_EQ(last_error(), 0);
}

TEST_F(PageDebug, UnknownAdapterFallsBackToTheFirstEntry) {
    select_adapter("Other-Probe");
    reset_errors();
    // The settings hold a name that the page does not list, which gives on_init a mismatch to
    // resolve.
    ASSERT_STREQ(current_settings().adapter_name, "Other-Probe");
    current_settings().clock_hz = 1000000;
    CPageDebug page;
    page.on_init();
    EXPECT_EQ(page.adapters().selected, 0);
    EXPECT_STREQ(current_settings().adapter_name, "Stellaris-ICDI-QX");
    // Falling back selects the adapter anew, which also resets the clock: the 1000000 set above
    // becomes 500000, row 2.
    EXPECT_EQ(current_settings().clock_hz, 500000u);
    EXPECT_EQ(page.clocks().selected, 2);
}

TEST_F(PageDebug, ValuesOutsideTheTablesLeaveNoSelectionAndStay) {
    // 400000 falls between the 500KHz and 300KHz rows and is not rounded to either. Reset kind 3
    // lies past the stored values 0 to 2.
    current_settings().clock_hz = 400000;
    current_settings().reset_type = 3;
    CPageDebug page;
    page.on_init();
    EXPECT_EQ(page.clocks().selected, -1);
    EXPECT_EQ(page.resets().selected, -1);
    EXPECT_EQ(current_settings().clock_hz, 400000u);
    EXPECT_EQ(current_settings().reset_type, 3u);
    EXPECT_NE(option_string().find("--link-clk=400000 "), std::string::npos);
}

TEST_F(PageDebug, ClockAndResetChoicesStoreTheirValues) {
    CPageDebug page;
    page.on_init();
    const uint32_t clocks[] = {2000000, 1000000, 500000, 300000, 100000};
    for (int i = 0; i < 5; ++i) {
        page.on_clock_changed(i);
        EXPECT_EQ(current_settings().clock_hz, clocks[i]) << i;
        EXPECT_EQ(page.clocks().selected, i);
    }
    // "HW RESET", "SYSRESETREQ", "VECTRESET"
    const uint32_t resets[] = {0, 2, 1};
    // Row and stored value differ here: row 1, SYSRESETREQ, stores 2, and row 2, VECTRESET, stores
    // 1.
    for (int i = 0; i < 3; ++i) {
        page.on_reset_changed(i);
        EXPECT_EQ(current_settings().reset_type, resets[i]) << i;
        EXPECT_EQ(page.resets().selected, i);
    }
}

TEST_F(PageDebug, CacheCodeBox) {
    CPageDebug page;
    page.on_init();
    // The box is the inverse of the setting: clearing it stores 1, ticking it stores 0.
    page.on_cache_clicked(false);
    EXPECT_EQ(current_settings().cache_code, 1u);
    EXPECT_FALSE(page.cache_checked());
    EXPECT_NE(option_string().find("--cache-code=1"), std::string::npos);
    page.on_cache_clicked(true);
    EXPECT_EQ(current_settings().cache_code, 0u);

    current_settings().cache_code = 5;
    CPageDebug other;
    other.on_init();
    EXPECT_FALSE(other.cache_checked());
}

TEST_F(PageDebug, NotificationsWithoutASelectedRowAreIgnored) {
    CPageDebug page;
    page.on_init();
    const target_settings before = current_settings();
    // -1 stands for no selection, and 99 is past the longest list, which has five rows.
    for (int index : {-1, 99}) {
        page.on_adapter_changed(index);
        page.on_port_changed(index);
        page.on_clock_changed(index);
        page.on_reset_changed(index);
    }
    EXPECT_EQ(std::memcmp(&before, &current_settings(), sizeof before), 0);
    EXPECT_EQ(page.clocks().selected, 2);
    EXPECT_EQ(page.message(), " ");
    EXPECT_EQ(last_error(), 0);
}

TEST_F(PageDebug, AdapterChoiceSelectsTheAdapter) {
    CPageDebug page;
    page.on_init();
    // The adapter changes behind the open page, whose list still shows row 0. Choosing row 0 again
    // must still reach the settings.
    select_adapter("Other-Probe");
    reset_errors();
    page.on_adapter_changed(0);
    EXPECT_STREQ(current_settings().adapter_name, "Stellaris-ICDI-QX");
    EXPECT_EQ(current_settings().clock_hz, 500000u);
}

TEST_F(PageDebug, PortThatCanBeUsedIsTaken) {
    fake_device dev(true, true);
    set_current_device(&dev.device);
    // Starting from unset shows that the final PORT_SWD was stored by the page and is no leftover.
    current_settings().debug_port = PORT_UNSET;
    CPageDebug page;
    page.on_init();
    page.on_port_changed(0);
    EXPECT_EQ(current_settings().debug_port, PORT_SWD);
    // The initial message is a single space; an accepted port replaces it with an empty string.
    EXPECT_EQ(page.message(), "");
    EXPECT_EQ(page.device_group_caption(), "SWD Device");
    EXPECT_EQ(last_error(), 0);
}

TEST_F(PageDebug, PortMismatchKeepsThePortAndSaysSo) {
    struct Case {
        uint32_t port_before;
        const char* message;
        const char* caption;
    };
    const Case cases[] = {
        {PORT_SWD, "device, adapter, & port mismatch !! Force set to SWD", "SWD Device"},
        {PORT_UNSET, "device, adapter, & port mismatch !! Force set to JTAG", "Unkown Device"},
    };
    // The device cannot be debugged through SWD, the adapter's only port.
    fake_device dev(false, true);
    for (const Case& c : cases) {
        reset_errors();
        set_current_device(&dev.device);
        current_settings().debug_port = c.port_before;
        CPageDebug page;
        page.on_init();
        page.on_port_changed(0);
        // The rejected choice leaves the setting as it was. Message and caption follow that kept
        // value, not the clicked row: PORT_SWD reads as SWD, PORT_UNSET as JTAG with the unknown
        // caption.
        EXPECT_EQ(current_settings().debug_port, c.port_before);
        EXPECT_EQ(page.message(), c.message);
        EXPECT_EQ(page.device_group_caption(), c.caption);
        EXPECT_EQ(page.ports().selected, 0);
        EXPECT_EQ(last_error(), ERR_INVALID_PORT);
    }
}

} // namespace
