/*
 * Makes the settings of TReportSystem known to the class registry, so that a form resource can set
 * them by name. Each setting pairs a name with a small accessor that returns a reference to the
 * member, and two helpers wrap that accessor in a setter which converts the form value to text or
 * to a number.
 */
#include "host/report_system.h"

namespace tessel {

namespace {


// A setting stored in a member of the component (or of one of its parts).
template <typename Get>
void StringSetting(TClassBuilder<TReportSystem>& b, const std::string& name, Get get) {
  // The setter keeps its own copy of the accessor, because it is called long after this function
  // has returned.
  b.Property(name, [get](TReportSystem& t, const TFormValue& v, TFormReader&) {
    get(t) = ValueAsString(v);
  });
}

template <typename Get>
void NumberSetting(TClassBuilder<TReportSystem>& b, const std::string& name, Get get) {
  b.Property(name, [get](TReportSystem& t, const TFormValue& v, TFormReader&) {
    get(t) = ValueAsFloat(v);
  });
}

}  // namespace

void RegisterReportSystem(TClassRegistry& registry) {
  TClassBuilder<TReportSystem> b(registry, "TReportSystem", "TComponent");
  // The component has no member for this property, so it is registered as ignored rather than
  // given a setter.
  b.Ignored("Version");
  // The accessors must spell out the reference return type. Without it a lambda returns a copy,
  // and the setter would assign to a temporary and lose the text.
  StringSetting(b, "TitleSetup", [](TReportSystem& t) -> std::string& { return t.TitleSetup; });
  StringSetting(b, "TitleStatus", [](TReportSystem& t) -> std::string& { return t.TitleStatus; });
  StringSetting(b, "TitlePreview", [](TReportSystem& t) -> std::string& { return t.TitlePreview; });
  // A dotted name reaches into a part of the component, here the StatusFormat of its SystemFiler
  // member.
  StringSetting(b, "SystemFiler.StatusFormat",
                [](TReportSystem& t) -> std::string& { return t.SystemFiler.StatusFormat; });
  NumberSetting(b, "SystemPreview.ZoomFactor",
                [](TReportSystem& t) -> double& { return t.SystemPreview.ZoomFactor; });
  NumberSetting(b, "SystemPrinter.ScaleX",
                [](TReportSystem& t) -> double& { return t.SystemPrinter.ScaleX; });
  NumberSetting(b, "SystemPrinter.ScaleY",
                [](TReportSystem& t) -> double& { return t.SystemPrinter.ScaleY; });
  StringSetting(b, "SystemPrinter.StatusFormat",
                [](TReportSystem& t) -> std::string& { return t.SystemPrinter.StatusFormat; });
  StringSetting(b, "SystemPrinter.Title",
                [](TReportSystem& t) -> std::string& { return t.SystemPrinter.Title; });
  NumberSetting(b, "SystemPrinter.UnitsFactor",
                [](TReportSystem& t) -> double& { return t.SystemPrinter.UnitsFactor; });
}

}  // namespace tessel
