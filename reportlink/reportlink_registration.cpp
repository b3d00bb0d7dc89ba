/*
 * Describes two components to the class registry: for each property or event name in a form
 * resource, which setter, member or conversion receives the value. Each class gets its own builder
 * in its own block, and plain properties are chained while events are added from tables of names
 * and member pointers. Two properties need code of their own: the alias list, which is filled line
 * by line, and the project blob, which is read through a stream.
 */
#include "reportlink/reportlink_registration.h"

#include "platform/framework/streams.h"
#include "reportlink/dataset_connection.h"
#include "reportlink/lumo_project.h"

namespace tessel {

void RegisterReportLinkClasses(TClassRegistry& registry) {
  {
    // The setters and events named below belong to TKPCustomConnection, except for the alias list
    // and DataSet. A pointer to a base member works on the derived class too.
    TClassBuilder<TKPDataSetConnection> b(registry, "TKPDataSetConnection", "TComponent");
    b.Ignored("Version")
        .Enum("RuntimeVisibility", &TKPCustomConnection::SetRuntimeVisibility,
              std::vector<std::pair<std::string, TRuntimeVisibility>>{
                  {"rtNone", rtNone}, {"rtDeveloper", rtDeveloper}, {"rtEndUser", rtEndUser}})
        .Boolean("Visible", &TKPCustomConnection::SetVisible)
        .Boolean("LocalFilter", &TKPCustomConnection::SetLocalFilter)
        .Property("FieldAliasList.Strings",
                  [](TKPDataSetConnection& t, const TFormValue& v, TFormReader&) {
                    // The list is emptied first, so the lines from the form replace earlier
                    // aliases and do not add to them.
                    t.FieldAliasList().Clear();
                    for (const std::string& line : ValueAsStrings(v)) t.FieldAliasList().Add(line);
                  })
        .Reference<TDataSet>("DataSet", &TKPDataSetConnection::SetDataSet);
    // All entries of this table share one member pointer type, TKPConnectorEvent; an event of
    // another type cannot be added here and needs its own EventMember call.
    for (auto [name, member] : std::vector<std::pair<const char*, TKPConnectorEvent TKPCustomConnection::*>>{
             {"OnFirst", &TKPCustomConnection::OnFirst},
             {"OnNext", &TKPCustomConnection::OnNext},
             {"OnGetCols", &TKPCustomConnection::OnGetCols},
             {"OnGetRow", &TKPCustomConnection::OnGetRow},
             {"OnSetFilter", &TKPCustomConnection::OnSetFilter},
             {"OnGetSorts", &TKPCustomConnection::OnGetSorts},
             {"OnSetSort", &TKPCustomConnection::OnSetSort},
             {"OnOpen", &TKPCustomConnection::OnOpen},
             {"OnRestore", &TKPCustomConnection::OnRestore}}) {
      b.EventMember(name, member);
    }
    b.EventMember("OnEOF", &TKPCustomConnection::OnEOF);
    b.EventMember("OnValidateRow", &TKPCustomConnection::OnValidateRow);
  }
  {
    TClassBuilder<TLumoProject> b(registry, "TLumoProject", "TComponent");
    b.Ignored("Version")
        .Ignored("StoreDAZ")
        .String("DLLFile", &TLumoProject::SetDLLFile)
        .String("ProjectFile", &TLumoProject::SetProjectFile)
        .Boolean("LoadDesigner", &TLumoProject::SetLoadDesigner)
        .Reference<TKPComponent>("Engine", &TLumoProject::SetEngine)
        .Property("LumoBlob", [](TLumoProject& t, const TFormValue& v, TFormReader&) {
          // Only a binary value can hold the blob; another kind is refused before a stream is
          // built, so ReadLumoBlob is not called with text.
          if (v.kind != vkBinary) throw EInvalidPropertyValue();
          TMemoryStream blob(v.text);
          t.ReadLumoBlob(blob);
        });
    // The same pattern as for the connection, but with TNotifyEvent members. The strings are the
    // names looked for in form resources, so renaming a member must leave its string alone.
    for (auto [name, member] : std::vector<std::pair<const char*, TNotifyEvent TLumoProject::*>>{
             {"OnCreate", &TLumoProject::OnCreate},
             {"OnDestroy", &TLumoProject::OnDestroy},
             {"OnDesignerSave", &TLumoProject::OnDesignerSave},
             {"OnDesignerSaveAs", &TLumoProject::OnDesignerSaveAs},
             {"OnDesignerShow", &TLumoProject::OnDesignerShow},
             {"OnBeforeOpen", &TLumoProject::OnBeforeOpen},
             {"OnAfterOpen", &TLumoProject::OnAfterOpen},
             {"OnBeforeClose", &TLumoProject::OnBeforeClose},
             {"OnAfterClose", &TLumoProject::OnAfterClose}}) {
      b.EventMember(name, member);
    }
  }
}

}  // namespace tessel
