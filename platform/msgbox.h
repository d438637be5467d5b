#pragma once
// Message boxes without an owner window.
#include <string>

namespace plat {

enum class BoxIcon { Warning, Error, Info };

// Shows the box (Windows MessageBoxA; POSIX: caption and text on stderr),
// or hands it to the capture hook when one is set.
void message_box(const char* caption, const char* text, BoxIcon icon);

} // namespace plat
