// TTestForm: the host's main window ("Test Form"). Everything on it is read
// from its form resource TTESTFORM (test_form.dfm): the "Launch Lumo"
// button, the data connection serving TestTable to the report designer, the
// table "Test" on the database "D:\Temp", the report project "Test.lmo"
// with its designer library and the report system. The two handlers open
// the designer and write the project back when the designer saves.
#pragma once

#include "components/tessel_database.h"
#include "components/tessel_table.h"
#include "host/report_system.h"
#include "platform/framework/widgets/button.h"
#include "platform/framework/widgets/form.h"
#include "reportlink/dataset_connection.h"
#include "reportlink/lumo_project.h"

namespace tessel {

class TTestForm : public TForm {
 public:
  explicit TTestForm(TComponent* owner);
  std::string ClassName() const override { return "TTestForm"; }

  TKPDataSetConnection* TestConnection = nullptr;
  TTesselTable* TestTable = nullptr;
  TTesselDatabase* TestDatabase = nullptr;
  TLumoProject* LumoProject1 = nullptr;
  TReportSystem* ReportSystem1 = nullptr;
  TButton* Button1 = nullptr;

  void Button1Click(TComponent* sender);
  void LumoProject1DesignerSave(TComponent* sender);
};

// Registers the host's classes (the form and the report system) together
// with those of the framework's widgets, the dataset components and the
// report link that its resource names.
void RegisterHostClasses();

extern TTestForm* TestForm;

}  // namespace tessel
