// A library for the loader tests: one exported function.
#include "platform/export.h"

PROBE_EXPORT int plugin_answer(int x) {
    return x * 2 + 1;
}
