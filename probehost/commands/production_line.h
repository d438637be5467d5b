#pragma once
// "--probe all": the same flash and verify commands on every probe at once,
// as on a production line. The driver keeps one session per process, so each
// probe gets a probehost of its own, started with "--probe SERIAL" in place
// of "--probe all"; this one only waits and reports.
#include <string>
#include <vector>

namespace probehost {

// True for commands a production line runs (flash, verify); else false with
// the message.
bool production_commands(const std::vector<std::vector<std::string>>& commands,
                         std::string& error);

// Runs probehost with `args` (its own command line less "--probe all" and
// "--json"; args[0] the program) once per usable probe, all at once, each
// with "--probe SERIAL"; prints a line per probe with its serial number,
// result, time and host CPU time as each ends. Exit status: 0 when every
// probe passed, 1 when any failed, 3 when there is no probe.
int run_production_line(const std::vector<std::string>& args);

} // namespace probehost
