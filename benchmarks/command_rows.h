#pragma once
// The whole-command rows of the benchmark (benchmarks/command_rows.cpp):
// probehost flash, connect, reset --halt and step as a user times them, and
// GDB's stepi through probehost gdbserver.
#include <string>

// Runs probehost (and GDB, when `gdb` is not empty) on the bench and prints
// the rows; false when a run failed (after saying which).
bool command_rows(const std::string& probehost, const std::string& gdb);
