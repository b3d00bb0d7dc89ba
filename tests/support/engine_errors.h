// The engine error code an operation raises, for tests.
#pragma once

#include <functional>

#include "engine/common/engine_error.h"

namespace tessel::testing {

// The code of the ETesselEngineError `f` raises; 0 when it raises none.
inline uint16_t ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ETesselEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

}  // namespace tessel::testing
