#pragma once
// The TOOLS.INI editor: adds a driver line under the first free TDRV key of a
// section (and lists that key in CPUDLL1), or deletes the key holding a line.
#include <ostream>

// Runs the tool on a command line; returns the exit status.
int run_inipatch(int argc, char** argv, std::ostream& out);
