#pragma once
// Operation tables whose every slot reports failure or does nothing: a start
// for a table that fills in only the slots it needs.
#include "probedrv/base/core_ops.h"
#include "probedrv/base/flash_ops.h"
#include "probedrv/base/regview_ops.h"

namespace probedrv {

extern const core_ops UNBOUND_CORE_OPS;
extern const flash_ops UNBOUND_FLASH_OPS;
extern const regview_ops UNBOUND_REGVIEW_OPS;

} // namespace probedrv
