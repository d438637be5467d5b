#pragma once
// What one drop-down list holds and which row is selected (-1: none).
#include <string>
#include <vector>

namespace probedrv {

struct choice_list {
    std::vector<std::string> items;
    int selected = -1;

    void clear() {
        items.clear();
        selected = -1;
    }
    bool valid(int index) const { return index >= 0 && index < static_cast<int>(items.size()); }
    // Selects the first row that begins with `prefix`, case ignored, as a
    // drop-down list searches; false (selection unchanged) when none does.
    bool select_prefix(const char* prefix);
};

} // namespace probedrv
