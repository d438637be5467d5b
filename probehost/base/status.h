#pragma once
// probehost's exit statuses, as README and --help give them.

namespace probehost {

constexpr int EXIT_OK = 0;
constexpr int EXIT_COMMAND_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_CONNECT_FAILED = 3;

} // namespace probehost
