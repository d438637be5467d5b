#pragma once
// A session from probehost's command line: the driver loaded, the option
// string and the device checked, the connect, the commands in order, the
// disconnect.
#include "probehost/cli/arguments.h"

namespace probehost {

// Runs the commands of `args` against a target; an exit status.
int run_session(const Arguments& args);

} // namespace probehost
