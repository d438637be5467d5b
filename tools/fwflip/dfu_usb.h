#pragma once
// fwflip's own DFU layer over libusb, for systems without TI's DFU library
// (Linux): the fifteen functions of dfu_api, speaking USB DFU 1.1 and TI's
// command block (dfu_protocol.h) to the probe.
//
// What it decides where TI's library is silent: the interface GUID and the
// instance of LMDFUDeviceOpen are not used (libusb finds devices by vendor
// and product id); the first device of that identity that this user may
// open is taken, narrowed to one serial number by PROBE_SERIAL_VARIABLE and,
// after LMDFUModeSwitch, to the probe that was switched. The fourth argument
// of the downloads asks for a read-back verify. Closing with reset set
// restarts a device in DFU mode into its firmware.
#include "tools/fwflip/dfu_library.h"

// Error codes of this layer (LMDFUErrorStringGet names them); a status the
// device reports comes back as DFU_ERR_DEVICE_STATUS - status.
constexpr int DFU_ERR_HANDLE = -1;
constexpr int DFU_ERR_USB = -2;
constexpr int DFU_ERR_NOT_DFU_MODE = -3;
constexpr int DFU_ERR_NOT_DFU_IMAGE = -4;
// DFU_ERR_UNSUPPORTED (-5): the image is for another device.
constexpr int DFU_ERR_NO_TI_EXTENSIONS = -6;
constexpr int DFU_ERR_ADDRESS = -7;
constexpr int DFU_ERR_NOT_FOUND = -8;
constexpr int DFU_ERR_VERIFY = -9;
// A matching device exists but this user may not open it.
constexpr int DFU_ERR_ACCESS = -10;
constexpr int DFU_ERR_INIT = -11;
constexpr int DFU_ERR_DEVICE_STATUS = -0x100;

// The table; LMDFUInit must be its first call.
const dfu_api& usb_dfu_api();
