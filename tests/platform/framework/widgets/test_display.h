// The display of the widget tests: one Xvfb for the whole test program when
// Xvfb is installed (so every test runs on a real X server), Qt's offscreen
// platform otherwise; then the application object.
#pragma once

#include <cstdlib>
#include <memory>

#include "platform/framework/widgets/application.h"
#include "tests/support/xvfb.h"

namespace tessel::testing {

// Whether the tests run on an X server.
inline bool PrepareDisplay() {
  static const bool real = [] {
    static std::unique_ptr<TXvfb> display;
    if (XvfbInstalled()) {
      display = std::make_unique<TXvfb>();
      setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    Application().Initialize();
    return display != nullptr;
  }();
  return real;
}

}  // namespace tessel::testing
