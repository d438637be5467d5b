#include "tests/common/driver_state.h"

#include "probedrv/base/errors.h"
#include "probedrv/config/global_config.h"
#include "probedrv/config/project_reader_testing.h"
#include "probedrv/engine/adapter_testing.h"
#include "probedrv/engine/context.h"
#include "probedrv/engine/cortex_m_testing.h"
#include "probedrv/engine/transport_testing.h"
#include "probedrv/flash/flash_loader_testing.h"
#include "probedrv/flash/flm_flash.h"
#include "probedrv/flash/flm_flash_testing.h"
#include "probedrv/host/host_services_testing.h"
#include "probedrv/host/memory_attributes_testing.h"
#include "probedrv/host/regview_testing.h"

using namespace probedrv;

void reset_driver_state() {
    // The core closes the link while the adapter library is still bound.
    reset_cortex_m();
    reset_flash_module();
    flash_forget_skips();
    flash_set_sequential(false);
    reset_transport();
    reset_adapter_binding();
    reset_host_state();
    reset_memory_attributes();
    reset_regview_items();
    // After the core, whose state points at the description this frees.
    reset_context();
    reset_global_config();
    reset_project_device();
    reset_errors();
}
