/*
 * Registers the classes the form resource names, then builds the form from that resource. The
 * constructor ties handler names to methods, loads the components and keeps typed pointers to
 * them; the two handlers pass their events on to the report project.
 */
#include "host/test_form.h"

#include "components/component_registration.h"
#include "platform/framework/widgets/widget_classes.h"
#include "reportlink/reportlink_registration.h"
#include "test_form_form.h"

namespace tessel {

// Null until main has the application create the form.
TTestForm* TestForm = nullptr;

void RegisterHostClasses() {
  RegisterWidgetClasses();
  RegisterTesselComponents();
  RegisterReportLinkClasses();
  RegisterReportSystem();
  TClassBuilder<TTestForm>(TClassRegistry::Global(), "TTestForm", "TForm", false);
}

TTestForm::TTestForm(TComponent* owner) : TForm(owner) {
  // Handlers are registered before the resource is loaded, because the resource refers to them by
  // these names.
  RegisterMethod<TNotifyEvent>("Button1Click", [this](TComponent* s) { Button1Click(s); });
  RegisterMethod<TNotifyEvent>("LumoProject1DesignerSave",
                               [this](TComponent* s) { LumoProject1DesignerSave(s); });
  InitializeFromResource("TTESTFORM");
  // The components exist only once the resource has been loaded, so the lookups come after it.
  TestConnection = &ComponentAs<TKPDataSetConnection>("TestConnection");
  TestTable = &ComponentAs<TTesselTable>("TestTable");
  TestDatabase = &ComponentAs<TTesselDatabase>("TestDatabase");
  LumoProject1 = &ComponentAs<TLumoProject>("LumoProject1");
  ReportSystem1 = &ComponentAs<TReportSystem>("ReportSystem1");
  Button1 = &ComponentAs<TButton>("Button1");
}

void TTestForm::Button1Click(TComponent*) { LumoProject1->Design(); }

void TTestForm::LumoProject1DesignerSave(TComponent*) { LumoProject1->Save(); }

}  // namespace tessel
