// TLumoProject: the report project component. It opens a project from its
// file (or from an image stored in the form), hands it to the designer
// library, takes the edited project back and saves it.
//
// Messages: a project file that is missing when it is to be used raises
// ELumoException "The following reporting project does not exist:" + line
// break + the expanded name in double quotes; a designer library that
// cannot be loaded raises EPressmark "Error loading <name>"; one without the
// seven exports shows "The Lumo System is not currently loaded" and Design
// returns false. Every failure in Design still unloads the library.
//
// Threads: the component is used by the main thread only.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/framework/streams.h"
#include "reportlink/kp_component.h"
#include "reportlink/lumo_project_manager.h"

namespace tessel {

namespace dynlib {
class TDynamicLibrary;
}

class TLumoProject : public TKPComponent {
 public:
  explicit TLumoProject(TComponent* owner);
  ~TLumoProject() override;
  std::string ClassName() const override { return "TLumoProject"; }
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;

  // Settings.
  const std::string& DLLFile() const { return dll_file_; }
  void SetDLLFile(const std::string& value) { dll_file_ = value; }
  TKPComponent* Engine() const { return engine_; }
  void SetEngine(TKPComponent* engine);
  bool LoadDesigner() const { return load_designer_; }
  void SetLoadDesigner(bool value) { load_designer_ = value; }
  const std::string& ProjectFile() const { return project_file_; }
  // A name without a "." gets ".lmo".
  void SetProjectFile(const std::string& value);
  bool StoreDAZ() const { return store_daz_; }
  void SetStoreDAZ(bool value) { store_daz_ = value; }

  TNotifyEvent OnCreate, OnDestroy, OnDesignerSave, OnDesignerSaveAs, OnDesignerShow,
      OnBeforeOpen, OnAfterOpen, OnBeforeClose, OnAfterClose;

  TLumoProjectManager& ProjectManager() { return manager_; }
  bool Opened() const { return opened_; }

  void Open();
  void Close();
  // Writes the open project to ProjectFile; nothing when closed.
  void Save();
  // Runs the designer; true when it handed back a changed project.
  bool Design();

  // The image stored in the form ("LumoBlob": 32-bit size, 10-byte
  // timestamp, the bytes), written only when an image exists.
  bool HasEmbeddedImage() const { return embedded_ != nullptr; }
  void SetEmbeddedImage(const std::string& image, double timestamp);
  void ClearEmbeddedImage();
  void WriteLumoBlob(TStream& stream) const;
  void ReadLumoBlob(TStream& stream);

  // How the component asks and tells the user; by default questions answer
  // Yes and messages are dropped (the host points these at its dialogs).
  static std::function<bool(const std::string& question)> AskYesNo;
  static std::function<void(const std::string& message)> ShowMessage;
  // The window handle given to the designer library (0 until set).
  static void SetApplicationWindow(intptr_t window);

 private:
  struct TDesigner;
  static void SaveCallback(const void* buffer, int32_t size, void* project);
  static void SaveAsCallback(const void* buffer, int32_t size, void* project);
  void DesignerSaved(const void* buffer, int32_t size, bool save_as);
  std::string ExpandedProjectFile() const;
  void UnloadDesigner();

  std::string dll_file_;
  TKPComponent* engine_ = nullptr;
  bool load_designer_ = false;
  std::string project_file_;
  bool store_daz_ = false;
  TLumoProjectManager manager_;
  bool opened_ = false;
  std::unique_ptr<TMemoryStream> embedded_;
  double embedded_time_ = 0;
  std::unique_ptr<TDesigner> designer_;
  std::exception_ptr callback_error_;
};

}  // namespace tessel
