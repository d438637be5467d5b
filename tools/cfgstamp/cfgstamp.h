#pragma once
// The configuration stamping tool: writes the toolkit directories given on the
// command line into the global configuration file; the others stay as they are.
#include <ostream>

// Runs the tool on a command line. Exit status: 0 written (or only the usage
// asked for), 1 nothing written because a folder, the file or its save failed,
// 2 a bad command line. Every failure prints "cfgstamp: <reason>" to `out`.
int run_cfgstamp(int argc, char** argv, std::ostream& out);
