#pragma once
// What there is to connect to, asked without connecting: the probes the
// adapter library opens, the bench's boards and the toolkit's devices.
#include <string>
#include <vector>

namespace probehost {

// Where a session would find its driver: the driver folder, or the bench's
// board under --sim.
struct HostPlace {
    std::string driver_dir;
    std::string sim_board;
};

// "list": the probes the adapter library beside the driver can open (under
// --sim, the bench) with what adapter_getInfo tells. Exit status.
int list_probes(const HostPlace& place);
// "boards": the bench's boards with their core, flash and RAM.
int list_boards(const HostPlace& place);
// "devices [PATTERN]": the device files of the toolkit tree the driver's
// global configuration names, with core, flash and RAM; PATTERN ignores case,
// takes "*" and "?", and without them finds the names that hold it.
int list_devices(const HostPlace& place, const std::vector<std::string>& args);

} // namespace probehost
