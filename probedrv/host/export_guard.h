#pragma once
// No exception may reach the host: every export runs its body through
// `guarded`, which turns an escaping exception into a recorded error and the
// export's failure result.
#include <cstdint>

#include "probedrv/base/errors.h"

namespace probedrv {

template <typename R, typename Body> R guarded(R on_exception, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        record_error(ERR_HOST_REQUEST_FAILED);
        return on_exception;
    }
}

} // namespace probedrv
