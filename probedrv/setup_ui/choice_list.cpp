/*
 * Finds a drop-down row by the start of its text, so a stored name can select its row whatever its
 * case.
 */
#include "probedrv/setup_ui/choice_list.h"

#include <cctype>

namespace probedrv {

namespace {

bool starts_with_nocase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= text.size()) return false;
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

} // namespace

bool choice_list::select_prefix(const char* prefix) {
    if (!prefix) return false;
    for (size_t i = 0; i < items.size(); ++i) {
        // The first match wins, and an empty prefix matches any row, so it selects row 0.
        if (starts_with_nocase(items[i], prefix)) {
            selected = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

} // namespace probedrv
