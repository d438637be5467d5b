#pragma once
// The run-control rows of the benchmark (benchmarks/run_control_rows.cpp):
// the driver's connect, reset and single step against the bench, with the
// USB transfers and SWD transfers each costs.
#include "benchmarks/bench_session.h"

// Prints the rows for the bench's lm3s6965 and tm4c123gh6pm at 500 kHz and
// 2 MHz; false when a job failed (after saying which).
bool run_control_rows(bench::Session& session);
