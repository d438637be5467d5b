#pragma once
// The transport's state as tests see and place it.
#include <cstdint>

namespace probedrv {

uint32_t link_handle();
uint32_t probe_capacity();
uint32_t link_in_flight();
bool link_broken();
uint32_t answer_bytes_held();
uint32_t command_bytes_held();
// Places both indices of a ring (the wrap cases).
void set_command_ring_position(uint32_t index);
void set_answer_ring_position(uint32_t index);
void set_link_in_flight(uint32_t value);

// Closes the link and resets rings and state to the state at load.
void reset_transport();

} // namespace probedrv
