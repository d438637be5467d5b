/*
 * Keeps four drop-down lists and the cache box in step with the target settings. on_init fills
 * them from the settings and must run first, because the list handlers take row numbers of those
 * lists. Such a handler ignores a row outside its list, then records the selection and passes the
 * choice to the settings through select_adapter, set_port or a direct assignment. A port can be
 * refused, in which case the list goes back to the port still set.
 */
#include "probedrv/setup_ui/page_debug.h"

#include "probedrv/engine/adapter.h"
#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"
#include "probedrv/setup_ui/choice_tables.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace probedrv {

namespace {

// The first row whose value matches is selected; a value the table lacks leaves the selection at
// -1. A clock of 500000 selects row 2 of clock_choices.
template <size_t N> void fill(choice_list& list, const setup_choice (&table)[N], uint32_t value) {
    list.clear();
    for (size_t i = 0; i < N; ++i) {
        list.items.push_back(table[i].text);
        if (table[i].value == value && list.selected < 0) list.selected = static_cast<int>(i);
    }
}

// Every port but SWD reads as JTAG, an unset one included.
const char* port_text(uint32_t port) {
    return port == PORT_SWD ? debug_port_choices[0].text : debug_port_choices[1].text;
}

// The port a row of the list stands for; its texts come from the table.
uint32_t port_value(const std::string& text) {
    for (const setup_choice& c : debug_port_choices)
        if (text == c.text) return c.value;
    return PORT_SWD;
}

const char* device_group_text(uint32_t port) {
    switch (port) {
    case 0:
        return "SWD Device";
    case 1:
        return "JTAG Device";
    default:
        return "Unkown Device";
    }
}

// The adapters offered, in table order.
std::vector<std::string> adapter_names() {
    std::vector<std::string> names;
    for (const adapter_desc* a = adapter_rows(); a->name; ++a)
        names.push_back(a->name);
    return names;
}

} // namespace

void CPageDebug::on_init() {
    target_settings& settings = current_settings();
    adapters_.clear();
    adapters_.items = adapter_names();
    if (!adapters_.select_prefix(settings.adapter_name) && !adapters_.items.empty()) {
        adapters_.selected = 0;
        select_adapter(adapters_.items[0].c_str());
    }
    // Needs the adapter settled above: fill_ports finds the offered ports by the adapter name in
    // the settings.
    fill_ports();
    fill(clocks_, clock_choices, settings.clock_hz);
    fill(resets_, reset_choices, settings.reset_type);
    // The stored code is inverted: 0 means checked, as on_cache_clicked writes it.
    cache_checked_ = settings.cache_code == 0;
}

void CPageDebug::fill_ports() {
    const target_settings& settings = current_settings();
    ports_.clear();
    const adapter_desc* a = find_adapter(settings.adapter_name);
    // An adapter not in the table is offered both ports, like one that can do both.
    if (!a || (a->swd_capable && a->jtag_capable)) {
        ports_.items = {port_text(PORT_SWD), port_text(PORT_JTAG)};
    } else if (!a->swd_capable) {
        ports_.items = {port_text(PORT_JTAG)};
    } else {
        ports_.items = {port_text(PORT_SWD)};
    }
    if (!ports_.select_prefix(port_text(settings.debug_port == PORT_JTAG ? PORT_JTAG : PORT_SWD)))
        ports_.selected = 0;
}

void CPageDebug::on_adapter_changed(int index) {
    if (!adapters_.valid(index)) return;
    adapters_.selected = index;
    select_adapter(adapters_.items[static_cast<size_t>(index)].c_str());
}

void CPageDebug::on_port_changed(int index) {
    if (!ports_.valid(index)) return;
    ports_.selected = index;
    const target_settings& settings = current_settings();
    const uint32_t wanted = port_value(ports_.items[static_cast<size_t>(index)]);
    // set_port checks the adapter and the loaded device, records error 2 and
    // keeps the port when it cannot be used.
    if (set_port(wanted)) {
        message_.clear();
    } else {
        char text[96];
        std::snprintf(text, sizeof text, "device, adapter, & port mismatch !! Force set to %s",
                      port_text(settings.debug_port));
        message_ = text;
        ports_.select_prefix(port_text(settings.debug_port));
    }
    // settings refers to the live settings, so after a refusal the caption names the port that was
    // kept, not the one asked for.
    device_group_ = device_group_text(settings.debug_port);
}

void CPageDebug::on_clock_changed(int index) {
    if (!clocks_.valid(index)) return;
    clocks_.selected = index;
    // Row and table index agree because fill adds one row per entry in table order: row 3 is
    // 300000 Hz.
    current_settings().clock_hz = clock_choices[index].value;
}

void CPageDebug::on_reset_changed(int index) {
    if (!resets_.valid(index)) return;
    resets_.selected = index;
    current_settings().reset_type = reset_choices[index].value;
}

void CPageDebug::on_cache_clicked(bool checked) {
    cache_checked_ = checked;
    current_settings().cache_code = checked ? 0 : 1;
}

} // namespace probedrv
