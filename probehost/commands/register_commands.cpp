// The core as the register view and the system block show it: reg, regs, info.
#include "probehost/commands/commands.h"

#include <algorithm>
#include <cstring>

#include "platform/console.h"
#include "probedrv/engine/armv7m_regs.h"
#include "probehost/base/output.h"

namespace probehost {

namespace {

constexpr uint32_t REG_WRITE = 2;
constexpr uint32_t ALL_REGS_READ = 1;
// Register view items the driver fills with 0 because nothing counts cycles
// on these cores (States, Sec): left out of "regs".
constexpr uint16_t UNCOUNTED_ITEM_IDS[] = {0x0033, 0x0034};

bool uncounted(const agdi_reg_item& item) {
    const uint16_t id = item.id;
    return std::find(std::begin(UNCOUNTED_ITEM_IDS), std::end(UNCOUNTED_ITEM_IDS), id) !=
           std::end(UNCOUNTED_ITEM_IDS);
}

// The special registers have a byte each in one word of the block.
uint32_t value_in(const RegisterName& r, const uint32_t* block) {
    return r.bits < 32 ? (block[r.word] >> r.shift) & 0xFFu : block[r.word];
}

} // namespace

int Commands::regs(const Words&) {
    const agdi_regview_desc* view = session_.regview();
    if (!view || !view->items || !view->groups || !view->refresh)
        return fail("regs: the driver handed over no register view");
    for (uint32_t g = 0; g < view->group_count; ++g) {
        out::line("%s:", view->groups[g].name ? view->groups[g].name : "?");
        for (uint32_t i = 0; i < view->item_count; ++i) {
            agdi_reg_item& item = view->items[i];
            if (item.group != g || item.name[0] == '\0' || uncounted(item)) continue;
            view->refresh(&item);
            char name[sizeof item.name + 1] = {};
            std::memcpy(name, item.name, sizeof item.name);
            char text[sizeof item.text + 1] = {};
            std::memcpy(text, item.text, sizeof item.text);
            out::line("  %-10s %s", name, text);
        }
    }
    if (session_.exit_requested()) return driver_failed("regs");
    // By the names "reg" takes, from the driver's register block.
    uint32_t block[AGDI_REG_WORDS] = {};
    if (session_.api().all_reg(ALL_REGS_READ, block) != 0) return driver_failed("regs");
    std::vector<std::pair<std::string, JsonValue>> fields;
    for (const RegisterName& r : register_names())
        fields.push_back({r.name, JsonValue::number(value_in(r, block))});
    out::field("registers", JsonValue::object(fields));
    return EXIT_OK;
}

int Commands::reg(const Words& args) {
    RegArgs a;
    std::string error;
    if (!parse_reg_args(args, a, error)) return usage_failure("reg: " + error);
    const RegisterName& r = *a.reg;
    if (a.value) {
        uint32_t value = *a.value;
        session_.api().reg_acc(REG_WRITE, r.id, &value);
        if (session_.exit_requested() || !session_.error_text().empty())
            return driver_failed("reg");
    }
    // The block holds every register, the special ones too (the driver's
    // single-register read knows only whole words).
    uint32_t block[AGDI_REG_WORDS] = {};
    if (session_.api().all_reg(ALL_REGS_READ, block) != 0 || session_.exit_requested())
        return driver_failed("reg");
    const uint32_t value = value_in(r, block);
    out::line("%s = 0x%08X", r.name, value);
    out::field("register", JsonValue::string(r.name));
    out::field("value", JsonValue::number(value));
    return EXIT_OK;
}

int Commands::info(const Words&) {
    const bool running = target_.run().running();
    out::line("driver directory: %s", session_.driver_dir().c_str());
    out::field("driver_dir", JsonValue::string(session_.driver_dir()));
    out::field("running", JsonValue::boolean(running));
    if (running) {
        // The registers are read only while the core is halted; the DWT
        // samples the program counter while it runs.
        uint8_t raw[4] = {};
        const bool read = target_.read_memory(probedrv::armv7m::DWT_PCSR, raw, sizeof raw);
        const uint32_t sample = raw[0] | raw[1] << 8 | raw[2] << 16 | uint32_t{raw[3]} << 24;
        if (read && sample != 0xFFFFFFFFu) {
            out::line("state:            running, pc sampled at %s",
                      symbols_.describe(sample).c_str());
            out::field("pc_sample", JsonValue::number(sample));
        } else {
            out::line("state:            running (no pc sample)");
        }
    } else {
        const uint32_t pc = target_.read_pc();
        out::line("state:            halted");
        out::line("pc:               %s", symbols_.describe(pc).c_str());
        out::field("pc", JsonValue::number(pc));
    }
    out::line("swd clock:        %u Hz", target_.map().clock_hz);
    out::field("clock_hz", JsonValue::number(target_.map().clock_hz));
    uint8_t raw[4] = {};
    if (!target_.read_memory(probedrv::armv7m::CPUID, raw, sizeof raw)) return driver_failed("info");
    const uint32_t cpuid = raw[0] | raw[1] << 8 | raw[2] << 16 | uint32_t{raw[3]} << 24;
    const uint32_t part = (cpuid >> 4) & 0xFFF;
    const char* core = part == 0xC20   ? "Cortex-M0"
                       : part == 0xC23 ? "Cortex-M3"
                       : part == 0xC24 ? "Cortex-M4"
                                       : "unknown core";
    out::line("cpuid:            0x%08X (%s r%up%u)", cpuid, core, (cpuid >> 20) & 0xF,
              cpuid & 0xF);
    out::field("cpuid", JsonValue::number(cpuid));
    out::field("core", JsonValue::string(core));
    return EXIT_OK;
}

} // namespace probehost
