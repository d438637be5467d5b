#pragma once
// The adapter library's time-outs as tests see and reset them.
#include <cstdint>

uint32_t usblink_write_timeout();
uint32_t usblink_read_timeout();
// Time-outs back to their initial values.
void reset_usblink();
