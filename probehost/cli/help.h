#pragma once
// probehost's help: the whole text (--help), and one command's (--help
// COMMAND, COMMAND --help).
#include <string>

namespace probehost {

std::string help_text();
// The help of one command; false for a name that is none.
bool command_help_text(const std::string& name, std::string& text);

} // namespace probehost
