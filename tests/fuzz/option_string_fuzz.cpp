// The driver option string as the host passes it: split, unquoted, applied to
// the settings, written back in the fixed form and read once more.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "probedrv/context/option_string.h"
#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"

using namespace probedrv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    init_settings();
    // The host's text ends at its first zero; most inputs get the head word
    // so that the options themselves are read.
    std::vector<char> text;
    if (size > 0 && data[0] & 1) text.assign(OPTION_HEAD_WORD, OPTION_HEAD_WORD + std::strlen(OPTION_HEAD_WORD));
    if (size > 0) text.insert(text.end(), data + 1, data + size);
    text.push_back('\0');
    parse_option_string(text.data());

    char written[4096];
    if (format_option_string(written, sizeof written)) {
        const target_settings first = current_settings();
        parse_option_string(written);
        // The written form reads back to the same settings.
        if (current_settings().clock_hz != first.clock_hz ||
            current_settings().reset_type != first.reset_type ||
            std::strcmp(current_settings().adapter_name, first.adapter_name) != 0)
            __builtin_trap();
    }
    unload_device();
    return 0;
}
