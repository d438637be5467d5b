#pragma once
// The GDB server's rows of the flash benchmark (benchmarks/gdb_rows.cpp).
#include <string>

// Runs GDB (`gdb`) against `probehost` gdbserver and probehost's own flash and
// read on the bench, and prints the modelled seconds of each pair. False when
// a run failed (after saying which).
bool gdb_rows(const std::string& probehost, const std::string& gdb);
