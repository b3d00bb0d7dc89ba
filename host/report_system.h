// TReportSystem: the report system component the host hands to its report
// project as the engine that runs reports. Here it keeps its settings (the
// titles of its windows and the options of its filer, preview and printer)
// for the report engine; nothing in the host runs reports through it.
#pragma once

#include <string>

#include "platform/framework/class_registry.h"
#include "reportlink/kp_component.h"

namespace tessel {

struct TSystemFiler {
  std::string StatusFormat = "Generating page %p";
};

struct TSystemPreview {
  double ZoomFactor = 100;
};

struct TSystemPrinter {
  double ScaleX = 100;
  double ScaleY = 100;
  std::string StatusFormat = "Printing page %p";
  std::string Title = "Report";
  double UnitsFactor = 1;
};

class TReportSystem : public TKPComponent {
 public:
  explicit TReportSystem(TComponent* owner) : TKPComponent(owner) {}
  std::string ClassName() const override { return "TReportSystem"; }

  std::string TitleSetup = "Output Options";
  std::string TitleStatus = "Report Status";
  std::string TitlePreview = "Report Preview";
  TSystemFiler SystemFiler;
  TSystemPreview SystemPreview;
  TSystemPrinter SystemPrinter;
};

// Registers TReportSystem and its settings with the registry. Safe to call
// more than once.
void RegisterReportSystem(TClassRegistry& registry = TClassRegistry::Global());

}  // namespace tessel
