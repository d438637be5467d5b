#pragma once
// The configuration stamping tool: writes the three toolkit directories into
// the global configuration file.
#include <ostream>

// Runs the tool on a command line; the exit status is always 0.
int run_cfgstamp(int argc, char** argv, std::ostream& out);
