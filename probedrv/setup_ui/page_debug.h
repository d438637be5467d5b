#pragma once
// The Debug page: adapter, port, clock, reset and cache choices. Each handler
// changes the target settings at once; the view shows what this holds.
#include "probedrv/setup_ui/choice_list.h"

#include <string>

namespace probedrv {

class CPageDebug {
  public:
    // Fills the lists from the settings (may choose the first adapter when
    // the settings name none of the list).
    void on_init();

    // Selection changes carry the list's new selected row; -1 is ignored.
    void on_adapter_changed(int index);
    void on_port_changed(int index);
    void on_clock_changed(int index);
    void on_reset_changed(int index);
    void on_cache_clicked(bool checked);

    const choice_list& adapters() const { return adapters_; }
    const choice_list& ports() const { return ports_; }
    const choice_list& clocks() const { return clocks_; }
    const choice_list& resets() const { return resets_; }
    bool cache_checked() const { return cache_checked_; }
    const std::string& message() const { return message_; }
    const std::string& device_group_caption() const { return device_group_; }

  private:
    void fill_ports();

    choice_list adapters_;
    choice_list ports_;
    choice_list clocks_;
    choice_list resets_;
    bool cache_checked_ = false;
    std::string message_ = " ";
    std::string device_group_ = "SWD Device";
};

} // namespace probedrv
