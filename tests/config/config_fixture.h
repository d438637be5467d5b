/*
 * Writes the files the driver's configuration code reads and lays them out for each test. SetUp
 * clears the driver's state, writes the global configuration, tells the driver where it lives,
 * then adds a debug setting file, an algorithm and a device that names both through $...$
 * placeholders. Tests derived from ToolkitTest overwrite or add files before they load them.
 * Driver state is shared by the whole process, so it is reset before and after each test.
 */
#pragma once
// A toolkit tree in a temporary folder: the global configuration beside a
// driver path, device files, debug setting files and flash algorithm files.
#include "probedrv/config/global_config.h"
#include "probedrv/engine/adapter.h"
#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"
#include "probedrv/base/errors.h"
#include "probedrv/flash/flash_device.h"
#include "tests/common/driver_state.h"
#include "tests/common/temp_dir.h"
#include "tests/common/test_files.h"
#include "tests/common/toolkit_files.h"
#include "tests/common/elf_builder.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

using namespace probedrv;

namespace config_fixture {

namespace fs = std::filesystem;

// A flash algorithm file whose description covers [address, address + size).
inline void write_flm(const fs::path& path, uint32_t address = 0, uint32_t size = 0x10000) {
    // The description is filled in by byte offset: the text from 2, the type at 130, the start
    // address at 132 and the size at 136. Bytes not set stay zero.
    std::vector<uint8_t> dscr(FLASH_DEVICE_SIZE, 0);
    const char text[] = "Fixture Flash";
    std::memcpy(dscr.data() + 2, text, sizeof text);
    elf_fixture::put16(dscr, 0, 0x0101);
    elf_fixture::put16(dscr, 130, FLASH_TYPE_ONCHIP);
    elf_fixture::put32(dscr, 132, address);
    elf_fixture::put32(dscr, 136, size);
    elf_fixture::put32(dscr, 140, 1024);
    // The sector list holds one pair, 1024 and 0, and a pair of FLASH_SECTOR_END closes it.
    elf_fixture::put32(dscr, 160, 1024);
    elf_fixture::put32(dscr, 164, 0);
    elf_fixture::put32(dscr, 168, FLASH_SECTOR_END);
    elf_fixture::put32(dscr, 172, FLASH_SECTOR_END);
    elf_fixture::layout l;
    l.sections.push_back({"PrgCode", std::vector<uint8_t>(16, 0), 0});
    // The description is looked for in DevDscr; a file with PrgCode alone is refused with
    // ERR_FLASH_FILE_PARSE.
    l.sections.push_back({"DevDscr", dscr, 0});
    l.symbols.push_back({"Init", 1});
    const auto built = elf_fixture::build(l);
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(built.bytes.data()),
              static_cast<std::streamsize>(built.bytes.size()));
}

// A debug setting file with SWD (and optionally JTAG) support, a system reset
// default and the peripheral region as an extra block.
inline std::string debug_xml(const std::string& arch, bool swd = true, bool jtag = false) {
    // The flags change just the support attributes; the IDs and the TAP are written either way.
    // The empty select on SoftSysReset is enough to make it the default, since its presence
    // counts.
    return "<Debugger>\n <Debug>\n  <Arch>" + arch + "</Arch>\n  <SWD support=\"" +
           (swd ? "true" : "false") + "\"><ExpectedID>0x1BA01477</ExpectedID></SWD>\n" +
           "  <JTAG support=\"" + (jtag ? "true" : "false") +
           "\"><TAP name=\"cm\" irLen=\"4\" irIDCode=\"0xE\" select=\"true\">"
           "<ExpectedID>0x4BA00477</ExpectedID></TAP></JTAG>\n"
           "  <Reset><HwReset support=\"true\"/><SoftSysReset support=\"true\" select=\"\"/>"
           "<SoftVectReset support=\"true\"/></Reset>\n"
           "  <SystemResetClkFreq>16000000</SystemResetClkFreq>\n </Debug>\n"
           " <MemMap><Block addr=\"0x40000000\" size=\"0x20000000\" read=\"true\" write=\"true\" "
           "execute=\"false\" name=\"periph\"/></MemMap>\n</Debugger>\n";
}

// The texts go in unescaped, so `loaders` must be complete elements or empty for a device without
// algorithms.
inline std::string device_xml(const std::string& name, const std::string& debug_setting,
                              const std::string& loaders) {
    return "<?xml version=\"1.0\"?>\n<Device>\n <Name>" + name +
           "</Name>\n <Vendor>Texas Instruments</Vendor>\n <Family>Stellaris</Family>\n"
           " <DebugSetting>" +
           debug_setting +
           "</DebugSetting>\n"
           " <Flash><Block addr=\"0x0\" size=\"0x10000\" read=\"true\" write=\"false\" "
           "execute=\"true\" name=\"IROM\"/></Flash>\n"
           " <Ram><Block addr=\"0x20000000\" size=\"0x2000\" read=\"true\" write=\"true\" "
           "execute=\"true\" name=\"IRAM\"/></Ram>\n"
           " <FlashLoader>" +
           loaders + "</FlashLoader>\n</Device>\n";
}

// A complete toolkit beside a driver path, with the device LM3S811 (Cortex-M3,
// SWD, one default algorithm) unless the test writes others.
class ToolkitTest : public ::testing::Test {
  protected:
    TempDir tmp{"toolkit"};
    // Members are initialised in the order declared, so tmp has to stand before root.
    fs::path root = tmp.path(), driver, config, flash;

    void SetUp() override {
        reset_driver_state();
        driver = root / "driver";
        config = root / "tk" / "config";
        flash = root / "tk" / "flash";
        fs::create_directories(driver);
        write_config(global_config_xml((root / "tk").string(), config.string(), flash.string()));
        // The driver takes the path of its own library file, which is never created here; the
        // configuration is found from the folder part.
        set_driver_dir((driver / "probedrv.dll").string().c_str());
        write_file(config / "debug" / "cm3.xml", debug_xml("Cortex-M3"));
        write_flm(flash / "LM3S_64.FLM");
        write_device("TI/Stellaris", "LM3S811",
                     device_xml("LM3S811",
                                "$TOOLKIT_CONFIG_DIR$" + sep() + "debug" + sep() + "cm3.xml",
                                "<loader>$TOOLKIT_FLASH_DIR$" + sep() + "LM3S_64.FLM</loader>"));
    }

    void TearDown() override { reset_driver_state(); }

    static std::string sep() {
        // The separator is a wide character on Windows, hence the cast.
        return std::string(1, static_cast<char>(fs::path::preferred_separator));
    }

    void write_config(const std::string& xml) {
        write_file(driver / "Tarvex" / "TarvexConfig.xml", xml);
    }

    fs::path write_device(const std::string& folder, const std::string& name,
                          const std::string& xml) {
        // The file name is what a device is searched by; the Name element inside may differ.
        fs::path path = config / "devices" / fs::path(folder) / (name + ".xml");
        write_file(path, xml);
        return path;
    }

    std::string debug_path(const std::string& file) {
        // Returns the placeholder form for a DebugSetting element, not a path that can be opened.
        return "$TOOLKIT_CONFIG_DIR$" + sep() + "debug" + sep() + file;
    }
};

} // namespace config_fixture
