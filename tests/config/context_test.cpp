/*
 * Checks how choosing an adapter, device, port and flash algorithms changes the driver's shared
 * settings and its recorded error. Each ContextTest case starts with init_settings, then usually
 * selects a device from the toolkit tree, which binds a core and a flash driver by architecture
 * and adapter name. Some cases write into current_settings() directly to reach a state the
 * selection calls would not leave. The Registry tests query the lookups alone, and the
 * MemAttributes test sets a device built by hand.
 */
#include "config_fixture.h"
#include "probedrv/config/device_db.h"
#include "probedrv/engine/cmdset.h"
#include "probedrv/context/registry.h"
#include "probedrv/flash/flm_flash.h"
#include "probedrv/engine/cmdset.h"

#include <string>
#include <vector>

using namespace probedrv;

using namespace config_fixture;

namespace {

// Adds devices with a debug setting of their own and returns list entries and paths as strings, so
// they compare by text and not by pointer.
class ContextTest : public ToolkitTest {
  protected:
    // A device with its own debug setting file, found beneath devices/x.
    void write_device_with_debug(const std::string& name, const std::string& debug_body,
                                 const std::string& loaders = "") {
        // The setting file is named after the device, so two devices written by one test do not
        // share it.
        write_file(config / "debug" / (name + ".xml"), debug_body);
        write_device("x", name, device_xml(name, debug_path(name + ".xml"), loaders));
    }

    std::string algo(int i) { return current_download().algo_path[i]; }

    std::string flm(const std::string& name) {
        fs::path p = flash / name;
        // The file has to be a well-formed algorithm, since add_flash_algo refuses one it cannot
        // open or parse.
        write_flm(p);
        return p.string();
    }
};

TEST_F(ContextTest, DefaultsWithoutDevice) {
    init_settings();
    const target_settings& s = current_settings();
    EXPECT_EQ(last_error(), ERR_OK);
    EXPECT_STREQ(s.adapter_name, "Stellaris-ICDI-QX");
    EXPECT_STREQ(s.device_name, "");
    EXPECT_EQ(s.clock_hz, 500000u);
    EXPECT_EQ(s.debug_port, PORT_SWD);
    EXPECT_EQ(s.reset_type, 0u);
    EXPECT_EQ(s.cache_code, 0u);
    EXPECT_EQ(current_download().erase_mode, 1u);
    EXPECT_EQ(current_download().run_on_exit, 1u);
    EXPECT_EQ(flash_algo_count(), 0u);
    EXPECT_EQ(current_device(), nullptr);
    // The core and flash driver are looked up by architecture, which comes from a device, so both
    // stay null though the adapter is set.
    EXPECT_EQ(current_core(), nullptr);
    EXPECT_EQ(current_flash(), nullptr);
}

TEST_F(ContextTest, InitSettingsForgetsTheDeviceAndClearsTheMessageBuffer) {
    init_settings();
    ASSERT_EQ(select_device("LM3S811"), 1);
    // Puts text in the buffer so that an empty one afterwards shows that init_settings cleared it.
    std::strcpy(message_buffer(), "stale");
    init_settings();
    EXPECT_EQ(current_device(), nullptr);
    EXPECT_EQ(current_core(), nullptr);
    // loaded_device() can still be read with nothing loaded; a null debug pointer is the sign of
    // that.
    EXPECT_EQ(loaded_device()->debug, nullptr);
    EXPECT_STREQ(message_buffer(), "");
}

TEST_F(ContextTest, SelectDeviceBindsAndTakesItsDefaults) {
    init_settings();
    ASSERT_EQ(select_device("LM3S811"), 1);
    ASSERT_NE(current_device(), nullptr);
    EXPECT_STREQ(current_settings().device_name, "LM3S811");
    EXPECT_EQ(current_settings().reset_type, RESET_SYSTEM);
    EXPECT_EQ(current_core(), find_core("Cortex-M3", "Stellaris-ICDI-QX"));
    EXPECT_EQ(current_flash(), find_flash_driver("Cortex-M3", "Stellaris-ICDI-QX"));
    // The two comparisons above would also pass with null on both sides; these checks rule that
    // out.
    EXPECT_NE(current_core(), nullptr);
    EXPECT_NE(current_flash(), nullptr);
    ASSERT_EQ(flash_algo_count(), 1u);
    EXPECT_EQ(algo(0), (flash / "LM3S_64.FLM").string());

    // The same name again changes nothing, not even an edited list.
    remove_flash_algo(0);
    // A reload would have brought the device's default algorithm back and made the count 1.
    EXPECT_EQ(select_device("LM3S811"), 1);
    EXPECT_EQ(flash_algo_count(), 0u);

    unload_device();
    EXPECT_EQ(current_device(), nullptr);
    EXPECT_EQ(loaded_device()->debug, nullptr);
}

TEST_F(ContextTest, FailedDeviceIsLoadedAgainUnderTheSameName) {
    init_settings();
    fs::path device = config / "devices" / "TI" / "Stellaris" / "LM3S811.xml";
    // Moves the file out of the devices folder, so the search cannot find it under any name.
    fs::rename(device, root / "aside.xml");
    EXPECT_EQ(select_device("LM3S811"), 0);
    EXPECT_EQ(last_error(), ERR_DEVICE_FILE_NOT_FOUND);
    EXPECT_EQ(current_device(), nullptr);
    fs::rename(root / "aside.xml", device);
    // A name whose load failed must not count as already selected, or this call would return early
    // with no device bound.
    EXPECT_EQ(select_device("LM3S811"), 1);
    EXPECT_NE(current_device(), nullptr);
}

TEST_F(ContextTest, OverlongNamesAreRefused) {
    init_settings();
    ASSERT_EQ(select_device("LM3S811"), 1);
    // NAME_TEXT_SIZE characters leave no room for the terminating null, so this is the shortest
    // name that does not fit.
    const std::string long_name(NAME_TEXT_SIZE, 'N');
    EXPECT_EQ(select_device(long_name.c_str()), 0);
    EXPECT_STREQ(current_settings().device_name, "LM3S811");
    EXPECT_NE(current_device(), nullptr);
    EXPECT_EQ(select_adapter(long_name.c_str()), 0);
    EXPECT_STREQ(current_settings().adapter_name, "Stellaris-ICDI-QX");
    // The error recorded for the device name is still the one reported after the adapter name is
    // refused too.
    EXPECT_EQ(last_error(), ERR_DEVICE_FILE_NOT_FOUND);
}

TEST_F(ContextTest, SelectingTheCurrentAdapterChangesNothing) {
    init_settings();
    // Both values differ from what selecting this adapter sets, 500000 and SWD, so defaults
    // applied again would show.
    current_settings().clock_hz = 123;
    current_settings().debug_port = PORT_JTAG;
    EXPECT_EQ(select_adapter("Stellaris-ICDI-QX"), 1);
    EXPECT_EQ(current_settings().clock_hz, 123u);
    EXPECT_EQ(current_settings().debug_port, PORT_JTAG);
}

TEST_F(ContextTest, PortFallbackClearsAnEarlierError) {
    init_settings();
    ASSERT_EQ(select_device("LM3S811"), 1);
    // With another name in place the next select_adapter does its full work instead of returning
    // early for the current one.
    std::strcpy(current_settings().adapter_name, "Other");
    current_settings().debug_port = PORT_JTAG;
    current_settings().clock_hz = 1;
    record_error(ERR_USB_FAILED);
    // The adapter does not drive JTAG, so the selection falls back to SWD, which the device
    // supports. That counts as success, and the USB error recorded before is gone.
    EXPECT_EQ(select_adapter("Stellaris-ICDI-QX"), 1);
    EXPECT_EQ(current_settings().debug_port, PORT_SWD);
    EXPECT_EQ(current_settings().clock_hz, 500000u);
    EXPECT_EQ(last_error(), ERR_OK);
    EXPECT_NE(current_core(), nullptr);
}

TEST_F(ContextTest, UnknownAdapterKeepsItsName) {
    init_settings();
    // Adapter names are matched with their case. The unknown name is stored all the same, while
    // the clock keeps its earlier value.
    EXPECT_EQ(select_adapter("stellaris-icdi-qx"), 0);
    EXPECT_EQ(last_error(), ERR_INVALID_ADAPTER);
    EXPECT_STREQ(current_settings().adapter_name, "stellaris-icdi-qx");
    EXPECT_EQ(current_settings().clock_hz, 500000u);
    EXPECT_EQ(select_adapter(nullptr), 0);
}

TEST_F(ContextTest, DeviceWithoutAnyPortFailsWithErrorTwo) {
    write_device_with_debug("NOPORT", debug_xml("Cortex-M3", false, false));
    init_settings();
    // Selecting a device that supports no port succeeds; the failure comes when a port has to be
    // chosen for it.
    ASSERT_EQ(select_device("NOPORT"), 1);
    std::strcpy(current_settings().adapter_name, "Other");
    record_error(ERR_USB_FAILED);
    EXPECT_EQ(select_adapter("Stellaris-ICDI-QX"), 0);
    // The port error takes the place of the USB error recorded before, although a failed device
    // load leaves an earlier error standing.
    EXPECT_EQ(last_error(), ERR_INVALID_PORT);

    // Starts without an error, so that the code checked below can come from set_port alone.
    reset_errors();
    const uint32_t port = current_settings().debug_port;
    EXPECT_EQ(set_port(PORT_SWD), 0);
    EXPECT_EQ(last_error(), ERR_INVALID_PORT);
    EXPECT_EQ(current_settings().debug_port, port);
}

TEST_F(ContextTest, SetPortChecksAdapterAndDevice) {
    write_device_with_debug("JTAGDEV", debug_xml("Cortex-M3", true, true));
    init_settings();
    ASSERT_EQ(select_device("JTAGDEV"), 1);
    struct port_case {
        uint32_t port;
        int result;
        uint32_t port_after;
        int32_t error;
    };
    // The adapter drives SWD only, whatever the device supports.
    const port_case cases[] = {
        {PORT_JTAG, 0, PORT_SWD, ERR_INVALID_PORT},
        {PORT_SWD, 1, PORT_SWD, ERR_OK},
        {PORT_UNSET, 1, PORT_UNSET, ERR_OK},
        {7, 1, 7, ERR_OK},
    };
    // Each case begins at SWD without an error, so port_after shows whether the call stored its
    // argument. JTAG is refused and leaves SWD, while PORT_UNSET and 7 are stored as given.
    for (const port_case& c : cases) {
        reset_errors();
        current_settings().debug_port = PORT_SWD;
        EXPECT_EQ(set_port(c.port), c.result) << c.port;
        EXPECT_EQ(current_settings().debug_port, c.port_after) << c.port;
        EXPECT_EQ(last_error(), c.error) << c.port;
    }
}

TEST_F(ContextTest, AlgorithmList) {
    init_settings();
    std::vector<std::string> paths;
    // The list holds ten entries, so the eleventh file is the one that must not fit.
    for (int i = 0; i < 11; ++i)
        paths.push_back(flm("A" + std::to_string(i) + ".FLM"));

    EXPECT_EQ(add_flash_algo(paths[0].c_str()), 1);
    // A path already listed reports success and takes no second entry.
    EXPECT_EQ(add_flash_algo(paths[0].c_str()), 1);
    EXPECT_EQ(flash_algo_count(), 1u);
    for (int i = 1; i < 10; ++i)
        EXPECT_EQ(add_flash_algo(paths[i].c_str()), 1);
    EXPECT_EQ(flash_algo_count(), 10u);
    EXPECT_EQ(last_error(), ERR_OK);
    EXPECT_EQ(add_flash_algo(paths[10].c_str()), 0);
    EXPECT_EQ(last_error(), ERR_NO_MORE_DRIVERS);
    EXPECT_EQ(add_flash_algo(paths[9].c_str()), 1); // listed: still success

    // Index 9 is the last entry, A9, which leaves A0 to A8.
    EXPECT_EQ(remove_flash_algo(9), 1);
    EXPECT_EQ(flash_algo_count(), 9u);
    // MAX_FLASH_ALGOS is the first index past the end.
    EXPECT_EQ(remove_flash_algo(MAX_FLASH_ALGOS), 0);
    // A9 has left the list, so removing it by path finds nothing.
    EXPECT_EQ(remove_flash_algo_by_path(paths[9].c_str()), 0);
    EXPECT_EQ(remove_flash_algo_by_path(paths[4].c_str()), 1);
    // Removing A4 moves A5 from index 5 to 4, and nine entries become eight.
    EXPECT_EQ(algo(4), paths[5]);
    EXPECT_EQ(flash_algo_count(), 8u);
}

TEST_F(ContextTest, RemovingEntryZeroOfThreeMovesTheRestDown) {
    init_settings();
    const std::string a = flm("a.FLM"), b = flm("b.FLM"), c = flm("c.FLM");
    for (const std::string& p : {a, b, c})
        ASSERT_EQ(add_flash_algo(p.c_str()), 1);
    EXPECT_EQ(remove_flash_algo(0), 1);
    EXPECT_EQ(algo(0), b);
    EXPECT_EQ(algo(1), c);
    // The slot freed at the end is emptied and does not keep a second copy of the last path.
    EXPECT_EQ(algo(2), "");
}

TEST_F(ContextTest, UnreadableAlgorithmsAreNotAdded) {
    init_settings();
    write_file(flash / "text.FLM", "not an ELF file");
    {
        // An ELF file with code but no DevDscr section can be opened and then fails in parsing,
        // which gives a different error from the text file.
        elf_fixture::layout l;
        l.sections.push_back({"PrgCode", std::vector<uint8_t>(16, 0), 0});
        const auto built = elf_fixture::build(l);
        // Built from iterators, the string keeps the zero bytes; a C string would end at the first
        // one.
        write_file(flash / "nodscr.FLM", std::string(built.bytes.begin(), built.bytes.end()));
    }
    struct bad_algo {
        std::string path;
        int32_t error;
    };
    const bad_algo cases[] = {
        {(flash / "missing.FLM").string(), ERR_FLASH_FILE_OPEN},
        {(flash / "text.FLM").string(), ERR_FLASH_FILE_OPEN},
        {(flash / "nodscr.FLM").string(), ERR_FLASH_FILE_PARSE},
        {(flash / std::string(PATH_TEXT_SIZE, 'p')).string(), ERR_FLASH_FILE_OPEN},
    };
    // Errors are reset for each case, so a code left by the case before cannot pass for this
    // one's.
    for (const bad_algo& c : cases) {
        reset_errors();
        EXPECT_EQ(add_flash_algo(c.path.c_str()), 0);
        EXPECT_EQ(last_error(), c.error);
        EXPECT_EQ(flash_algo_count(), 0u);
    }
}

TEST_F(ContextTest, DefaultAlgorithmsComeFromTheDevice) {
    init_settings();
    // Without a device there is nothing to add, and that is a success.
    EXPECT_EQ(add_default_algos(), 1);
    EXPECT_EQ(flash_algo_count(), 0u);
    ASSERT_EQ(select_device("LM3S811"), 1);
    // Empties the list that selection filled, so the entry checked below must come from
    // add_default_algos.
    remove_flash_algo(0);
    EXPECT_EQ(add_default_algos(), 1);
    EXPECT_EQ(algo(0), (flash / "LM3S_64.FLM").string());
}

TEST_F(ContextTest, CortexM0GetsARegisterViewButNoCore) {
    write_device_with_debug("M0DEV", debug_xml("Cortex-M0"));
    init_settings();
    ASSERT_EQ(select_device("M0DEV"), 1);
    // No core serves this architecture, yet the selection succeeds and records no error, so
    // callers have to expect a null core.
    EXPECT_EQ(current_core(), nullptr);
    EXPECT_EQ(current_flash(), nullptr);
    EXPECT_EQ(last_error(), ERR_OK);
}

TEST_F(ContextTest, CortexM4IsServedLikeCortexM3) {
    write_device_with_debug("M4DEV", debug_xml("Cortex-M4"));
    init_settings();
    ASSERT_EQ(select_device("M4DEV"), 1);
    // The device says Cortex-M4 but is bound to the same core object as a Cortex-M3.
    EXPECT_EQ(current_core(), find_core("Cortex-M3", "Stellaris-ICDI-QX"));
    EXPECT_EQ(current_flash(), find_flash_driver("Cortex-M3", "Stellaris-ICDI-QX"));
}

// Names match only with their exact case, and a null name finds nothing.
TEST(Registry, Lookups) {
    EXPECT_EQ(find_cmdset("Stellaris-ICDI-QX", 0), &STELLARIS_CMDSET);
    EXPECT_EQ(find_cmdset("Stellaris-ICDI-QX", 1), nullptr);
    EXPECT_EQ(find_cmdset(nullptr, 0), nullptr);
    EXPECT_NE(find_core("Cortex-M3", "Stellaris-ICDI-QX"), nullptr);
    EXPECT_EQ(find_core("cortex-m3", "Stellaris-ICDI-QX"), nullptr);
    EXPECT_EQ(find_core("Cortex-M3", "stellaris-icdi-qx"), nullptr);
    EXPECT_EQ(find_core("Cortex-M0", "Stellaris-ICDI-QX"), nullptr);
    EXPECT_EQ(find_core(nullptr, "Stellaris-ICDI-QX"), nullptr);
    EXPECT_EQ(find_core("Cortex-M3", nullptr), nullptr);
    EXPECT_EQ(find_flash_driver("cortex-m3", "Stellaris-ICDI-QX"), nullptr);
    EXPECT_EQ(find_flash_driver(nullptr, nullptr), nullptr);
}

TEST(Registry, FlmFlashOpsServeTheCortexMCoresThroughTheProbe) {
    // Compares addresses: Cortex-M3 and Cortex-M4 share one driver table, and Cortex-M0 has none.
    EXPECT_EQ(find_flash_driver("Cortex-M3", "Stellaris-ICDI-QX"), &FLM_FLASH_OPS);
    EXPECT_EQ(find_flash_driver("Cortex-M4", "Stellaris-ICDI-QX"), &FLM_FLASH_OPS);
    EXPECT_EQ(find_flash_driver("Cortex-M0", "Stellaris-ICDI-QX"), nullptr);
}

TEST(MemAttributes, LookupOrderAndExtraBit) {
    // There is no fixture here, so the test clears the shared context itself, before and after.
    reset_context();
    const memory_block flash_blocks[] = {{"f", 0x0, 0x1000, MEM_READ | MEM_EXEC}};
    // The blocks overlap on purpose: "r" covers 0x800 to 0x17FF and flash 0 to 0xFFF. "top" ends
    // at 0xFFFFF000 + 0x1000, which wraps to 0 in 32 bits, so a plain test against start + size
    // would miss 0xFFFFFFFF.
    const memory_block ram_blocks[] = {{"r", 0x800, 0x1000, MEM_READ | MEM_WRITE | MEM_EXEC},
                                       {"top", 0xFFFFF000, 0x1000, MEM_READ}};
    const memory_block extra_blocks[] = {{"p", 0x40000000, 0x20000000, MEM_READ | MEM_WRITE},
                                         {"e", 0x0, 0x10, MEM_WRITE}};
    device_desc device{};
    device.flash_block_count = 1;
    device.flash_blocks = flash_blocks;
    device.ram_block_count = 2;
    device.ram_blocks = ram_blocks;
    device.extra_block_count = 2;
    device.extra_blocks = extra_blocks;

    EXPECT_EQ(mem_attributes(0x100), 0u); // no device
    set_current_device(&device);
    struct attr_case {
        uint32_t address;
        uint32_t attributes;
    };
    // Flash is searched first, then RAM, then the extra blocks, whose hits also carry MEM_EXTRA.
    // The addresses sit on the edges: 0x800 + 0x1000 = 0x1800 is the first past "r", and
    // 0x40000000 + 0x20000000 = 0x60000000 the first past "p".
    const attr_case cases[] = {
        {0x0, MEM_READ | MEM_EXEC},   // flash before the extra block
        {0xFFF, MEM_READ | MEM_EXEC}, // flash before the overlapping RAM
        {0x1000, MEM_READ | MEM_WRITE | MEM_EXEC},
        {0x17FF, MEM_READ | MEM_WRITE | MEM_EXEC},
        {0x1800, 0},
        {0x40000000, MEM_READ | MEM_WRITE | MEM_EXTRA},
        {0x5FFFFFFF, MEM_READ | MEM_WRITE | MEM_EXTRA},
        {0x60000000, 0},
        {0xFFFFFFFF, MEM_READ},
    };
    for (const attr_case& c : cases)
        EXPECT_EQ(mem_attributes(c.address), c.attributes) << c.address;
    // The device and its block arrays are locals, so the context must let go of them before the
    // test returns.
    unload_device();
    EXPECT_EQ(current_device(), nullptr);
    reset_context();
}

} // namespace
