// The common base of the report package's components.
#pragma once

#include <string>

#include "platform/framework/component.h"

namespace tessel {

// The version text every report package component shows.
inline constexpr const char* KP_PACKAGE_VERSION = "3.0.3";

class TKPComponent : public TComponent {
 public:
  explicit TKPComponent(TComponent* owner) : TComponent(owner) {}
  std::string ClassName() const override { return "TKPComponent"; }
  // Read-only: names the package version; never stored, writes ignored.
  std::string Version() const { return KP_PACKAGE_VERSION; }
  void SetVersion(const std::string&) {}
};

}  // namespace tessel
