#pragma once
// DllUv3Cap: the host's capability questions and the driver's setup, which
// reads the project, shows the setup dialog and hands the edited settings
// back as an option string. Nothing here loads the adapter library or
// touches the target.
#include <cstdint>

#include "platform/export.h"
#include "probedrv/host/agdi_types.h"

constexpr uint32_t SETUP_CODE_DEBUG_PAGE = 1;   // setup, Debug page first
constexpr uint32_t SETUP_CODE_QUERY = 2;        // answered with SETUP_QUERY_RESULT
constexpr uint32_t SETUP_CODE_PRESENT = 100;    // answered with 1
constexpr uint32_t SETUP_CODE_FLASH_PAGE = 110; // setup, Flash Download page first
constexpr uint32_t SETUP_QUERY_RESULT = 7;

// Results: 1 for setup (which never fails towards the host: when it cannot
// hand the settings back it records ERR_HOST_REQUEST_FAILED), 7 and 1 for the
// two questions, 0 for other codes. Only the setup codes read the record.
PROBE_EXPORT uint32_t DllUv3Cap(uint32_t code, agdi_setup_rec* record);
