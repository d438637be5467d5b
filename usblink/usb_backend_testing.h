#pragma once
// Tests put a fake USB backend in front of the library's own.
#include "usblink/usb_backend.h"

// Null removes it.
void set_usb_backend_hook(const usb_backend* backend);
