// The core as the register view and the system block show it: regs, info.
#include "probehost/commands/commands.h"

#include <algorithm>
#include <cstring>

#include "platform/console.h"
#include "probehost/base/output.h"

namespace probehost {

namespace {

// The CPUID register in the System Control Block of Cortex-M cores.
constexpr uint32_t CPUID_ADDRESS = 0xE000ED00;
// Register view items the driver fills with 0 because nothing counts cycles
// on these cores (States, Sec): left out of "regs".
constexpr uint16_t UNCOUNTED_ITEM_IDS[] = {0x0033, 0x0034};

bool uncounted(const agdi_reg_item& item) {
    const uint16_t id = item.id;
    return std::find(std::begin(UNCOUNTED_ITEM_IDS), std::end(UNCOUNTED_ITEM_IDS), id) !=
           std::end(UNCOUNTED_ITEM_IDS);
}

} // namespace

int Commands::regs(const std::vector<std::string>&) {
    // The view belongs to the driver, so its tables and refresh function are checked before use.
    const agdi_regview_desc* view = session_.regview();
    if (!view || !view->items || !view->groups || !view->refresh)
        return fail("regs: the driver handed over no register view");
    // Scans all items once per group, so the output is grouped even if the items are not stored in
    // group order.
    for (uint32_t g = 0; g < view->group_count; ++g) {
        out::line("%s:", view->groups[g].name ? view->groups[g].name : "?");
        for (uint32_t i = 0; i < view->item_count; ++i) {
            agdi_reg_item& item = view->items[i];
            if (item.group != g || item.name[0] == '\0' || uncounted(item)) continue;
            // Refreshing must come before the copy of item.text, so that the printed text is the
            // updated one.
            view->refresh(&item);
            // The item arrays may be filled to the last byte without a closing zero; the extra
            // zeroed byte ends the string in that case.
            char name[sizeof item.name + 1] = {};
            std::memcpy(name, item.name, sizeof item.name);
            char text[sizeof item.text + 1] = {};
            std::memcpy(text, item.text, sizeof item.text);
            out::line("  %-10s %s", name, text);
        }
    }
    // Checked once after the loops, so lines already printed stay when the driver asks to exit.
    return session_.exit_requested() ? driver_failed("regs") : EXIT_OK;
}

int Commands::info(const std::vector<std::string>&) {
    out::line("driver directory: %s", session_.driver_dir().c_str());
    out::line("pc:               %s", symbols_.describe(target_.read_pc()).c_str());
    out::line("swd clock:        %u Hz", target_.map().clock_hz);
    uint8_t raw[4] = {};
    if (!target_.read_memory(CPUID_ADDRESS, raw, sizeof raw)) return driver_failed("info");
    // The bytes arrive in little-endian order. The top one is widened first, since shifting an int
    // of 0x80 or more by 24 would reach the sign bit.
    const uint32_t cpuid = raw[0] | raw[1] << 8 | raw[2] << 16 | uint32_t{raw[3]} << 24;
    // Bits 4 to 15 are the part number. For 0x412FC230 they give 0xC23, a Cortex-M3, and the line
    // below prints it as r2p0 from bits 20 to 23 and 0 to 3.
    const uint32_t part = (cpuid >> 4) & 0xFFF;
    const char* core = part == 0xC20   ? "Cortex-M0"
                       : part == 0xC23 ? "Cortex-M3"
                       : part == 0xC24 ? "Cortex-M4"
                                       : "unknown core";
    out::line("cpuid:            0x%08X (%s r%up%u)", cpuid, core, (cpuid >> 20) & 0xF,
                cpuid & 0xF);
    return EXIT_OK;
}

} // namespace probehost
