#pragma once
// The download flow: the flash erase and download commands of the host
// (AG_Init 0x0313, 0x0314), and our own verify command. They walk the algorithm list and the host's image
// blocks and reach the target only through the bound flash driver
// (current_flash, the FLM table of flash/flm_flash.h).
#include "probedrv/base/flash_ops.h"

namespace probedrv {

// Progress sink that drives the host's progress display.
extern const flash_progress host_flash_progress;

// 1 on success, 0 on failure.
int flash_erase_command();
int flash_download_command();
// Compares the flash parts of the host's image with the target (CRCs
// computed on the target, read-back where that cannot run); blocks wholly in
// RAM are left to the host. Records "Verify fails" on a difference. Like a
// download, the check runs code on a halted core: its registers and the RAM
// under the flash algorithm are changed; a host that goes on with its program
// resets the target or verifies by reading back.
int flash_verify_command();

} // namespace probedrv
