#pragma once
// Tests see every message box through a hook instead of a window.
#include "platform/msgbox.h"

namespace plat {

using MessageBoxHook = void (*)(const char* caption, const char* text, BoxIcon icon);
// Null shows boxes again.
void set_message_box_hook(MessageBoxHook hook);

} // namespace plat
