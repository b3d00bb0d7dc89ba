/*
 * Loads a report project from disk or from an embedded image and lets a designer library edit it.
 * manager_ holds the loaded project: Open fills it, Close clears it, Save writes it out, and
 * images coming back from the designer replace its content. Design loads the library, opens the
 * project if it is closed, calls the library's functions in their required order and unloads it at
 * the end. An exception raised inside a save callback is kept in callback_error_ until the library
 * has returned.
 */
#include "reportlink/lumo_project.h"

#include <atomic>
#include <filesystem>

#include "engine/common/codec.h"
#include "platform/dynlib/dynamic_library.h"
#include "platform/ipc/named_object.h"
#include "platform/os/os.h"
#include "reportlink/extended_float.h"
#include "reportlink/kp_define.h"
#include "reportlink/lumo_designer_api.h"
#include "reportlink/lumo_exception.h"

namespace tessel {

std::function<bool(const std::string&)> TLumoProject::AskYesNo;
std::function<void(const std::string&)> TLumoProject::ShowMessage;

namespace {

// One value for the whole process, passed to the library when Design starts it.
std::atomic<intptr_t> application_window{0};

// The host's data block for the designer library; the scope string lives as
// long as the block is in use (one Design call).
struct THostBlock {
  std::string program = "tessel-host";
  std::string scope = ipc::NameScope();
  TLumoHostBlock block{sizeof(TLumoHostBlock), LUMO_HOST_BLOCK_VERSION, nullptr, nullptr};
  // The block points into this object's own strings, so a copy of the struct would still refer to
  // the original's.
  THostBlock() {
    block.ProgramName = program.c_str();
    block.NameScope = scope.c_str();
  }
};

}  // namespace

// The loaded designer library and its seven exports.
struct TLumoProject::TDesigner {
  // The function pointers below are valid only while this library is held.
  std::unique_ptr<dynlib::TDynamicLibrary> library;
  THostBlock host;
  TLumoCreateProc lumo_create = nullptr;
  TDesignerCreateProc designer_create = nullptr;
  TDesignerLoadProc designer_load = nullptr;
  TDesignerShowProc designer_show = nullptr;
  TDesignerSaveProc designer_save = nullptr;
  TDesignerFreeProc designer_free = nullptr;
  TLumoFreeProc lumo_free = nullptr;
  bool complete() const {
    return lumo_create && designer_create && designer_load && designer_show && designer_save &&
           designer_free && lumo_free;
  }
};

void TLumoProject::SetApplicationWindow(intptr_t window) { application_window = window; }

TLumoProject::TLumoProject(TComponent* owner) : TKPComponent(owner) {}

TLumoProject::~TLumoProject() {
  try {
    Close();
    if (OnDestroy) OnDestroy(this);
  } catch (...) {
    // A destructor does not throw; a failing close handler is dropped.
  }
  // Outside the try block, so the library is released even when a handler above threw.
  UnloadDesigner();
}

void TLumoProject::Loaded() {
  TKPComponent::Loaded();
  if (OnCreate) OnCreate(this);
}

void TLumoProject::Notification(TComponent* component, TOperation operation) {
  TKPComponent::Notification(component, operation);
  if (operation == opRemove && component == engine_) engine_ = nullptr;
}

void TLumoProject::SetEngine(TKPComponent* engine) {
  if (engine_ == engine) return;
  if (engine_) engine_->RemoveFreeNotification(this);
  engine_ = engine;
  if (engine_) engine_->FreeNotification(this);
}

void TLumoProject::SetProjectFile(const std::string& value) {
  // "sales" becomes "sales.lmo", while "sales.txt" and an empty name stay as they are.
  project_file_ = value.find('.') == std::string::npos && !value.empty() ? value + ".lmo" : value;
}

std::string TLumoProject::ExpandedProjectFile() const {
  if (project_file_.empty()) return {};
  std::string mapped = os::OSMapPath(project_file_);
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(mapped, error);
  // If no absolute path can be formed, the mapped path is used as it is.
  return error ? mapped : full.lexically_normal().string();
}

// Open compares the timestamp with the disk file's, so it must be on the scale of
// os::OSTimeStampOfFile.
void TLumoProject::SetEmbeddedImage(const std::string& image, double timestamp) {
  embedded_ = std::make_unique<TMemoryStream>(image);
  embedded_time_ = timestamp;
}

void TLumoProject::ClearEmbeddedImage() {
  embedded_.reset();
  embedded_time_ = 0;
}

// Writes the length, the time and then the image, the order ReadLumoBlob expects. Without an
// embedded image nothing is written.
void TLumoProject::WriteLumoBlob(TStream& stream) const {
  if (!embedded_) return;
  uint8_t size[4];
  StoreLe32(size, static_cast<uint32_t>(embedded_->Size()));
  stream.WriteBuffer(size, 4);
  uint8_t time[EXTENDED_SIZE];
  StoreExtended(time, embedded_time_);
  stream.WriteBuffer(time, EXTENDED_SIZE);
  stream.WriteString(embedded_->DataString());
}

void TLumoProject::ReadLumoBlob(TStream& stream) {
  uint8_t size[4];
  stream.ReadBuffer(size, 4);
  uint8_t time[EXTENDED_SIZE];
  stream.ReadBuffer(time, EXTENDED_SIZE);
  const int32_t length = static_cast<int32_t>(LoadLe32(size));
  // Checked before memory is allocated: a length word of 0xFFFFFFFF reads as -1 and is refused, as
  // is a length beyond the bytes left in the stream. A 100-byte image takes 4 + 10 + 100 = 114
  // bytes.
  if (length < 0 || length > stream.Size() - stream.Position()) throw EReadError("Stream read error");
  std::string image(static_cast<size_t>(length), '\0');
  if (length) stream.ReadBuffer(image.data(), length);
  SetEmbeddedImage(image, LoadExtended(time));
}

void TLumoProject::Open() {
  if (opened_) return;
  if (OnBeforeOpen) OnBeforeOpen(this);
  const std::string expanded = ExpandedProjectFile();
  const bool file_exists = !expanded.empty() && os::OSFileExists(expanded);
  // An embedded image wins unless the disk file is newer and the question below is answered with
  // yes.
  bool use_file = !embedded_;
  if (embedded_ && file_exists && os::OSTimeStampOfFile(expanded) > embedded_time_) {
    const std::string question = Translate("The report project stored in the executable is older than the disk file") +
                                 "\n\"" + expanded + "\"\n" + Translate("Do you want to use the file on disk?");
    // Without an AskYesNo handler the newer disk file is used.
    use_file = AskYesNo ? AskYesNo(question) : true;
  }
  if (use_file) {
    if (!file_exists) {
      throw ELumoException(Translate("The following reporting project does not exist:") + "\n\"" +
                           expanded + "\"");
    }
    manager_.LoadFromFile(expanded);
  } else {
    // An earlier Open may have left the stream at its end.
    embedded_->SetPosition(0);
    manager_.LoadFromStream(*embedded_);
  }
  // Set only after loading succeeded, so a failed load leaves the project closed and Open can be
  // tried again.
  opened_ = true;
  if (OnAfterOpen) OnAfterOpen(this);
}

// Does nothing on a closed project, so the destructor can call it unconditionally. OnAfterClose
// already sees the project as closed.
void TLumoProject::Close() {
  if (!opened_) return;
  if (OnBeforeClose) OnBeforeClose(this);
  manager_.Clear();
  opened_ = false;
  if (OnAfterClose) OnAfterClose(this);
}

void TLumoProject::Save() {
  if (!opened_) return;
  // The manager keeps the name as it was set; only the path written to is mapped.
  manager_.SetFileName(project_file_);
  manager_.SaveToFile(os::OSMapPath(project_file_));
}

void TLumoProject::SaveCallback(const void* buffer, int32_t size, void* project) {
  static_cast<TLumoProject*>(project)->DesignerSaved(buffer, size, false);
}

void TLumoProject::SaveAsCallback(const void* buffer, int32_t size, void* project) {
  static_cast<TLumoProject*>(project)->DesignerSaved(buffer, size, true);
}

// Runs inside the designer library's call: nothing may leave it as an
// exception; the first failure is raised again once DesignerShow returns.
void TLumoProject::DesignerSaved(const void* buffer, int32_t size, bool save_as) {
  try {
    // A null buffer or a size of 0 or less becomes an empty image.
    TMemoryStream image(std::string(static_cast<const char*>(buffer),
                                    buffer && size > 0 ? static_cast<size_t>(size) : 0));
    manager_.Clear();
    manager_.LoadFromStream(image);
    // The handler runs after the manager has taken the designer's image, so a Save called from it
    // writes the edited project.
    const TNotifyEvent& handler = save_as ? OnDesignerSaveAs : OnDesignerSave;
    if (handler) handler(this);
  } catch (...) {
    if (!callback_error_) callback_error_ = std::current_exception();
  }
}

void TLumoProject::UnloadDesigner() {
  if (!designer_) return;
  // LumoFree is code inside the library, so it must run before the reset unloads it.
  if (designer_->lumo_free) designer_->lumo_free();
  designer_.reset();
}

// Runs one design session and returns true when the designer handed back a changed project. That
// project is then in manager_ but not yet on disk. False can also mean that exports were missing;
// a library that cannot be loaded raises EPressmark.
bool TLumoProject::Design() {
  if (!designer_) {
    const std::string name = dll_file_.empty() ? "LUMO.DLL" : dll_file_;
    auto designer = std::make_unique<TDesigner>();
    designer->library = dynlib::TDynamicLibrary::Load(name);
    if (!designer->library) throw EPressmark(Translate("Error loading") + " " + name);
    auto& lib = *designer->library;
    designer->lumo_create = lib.LookupFunction<TLumoCreateProc>("LumoCreate");
    designer->designer_create = lib.LookupFunction<TDesignerCreateProc>("DesignerCreate");
    designer->designer_load = lib.LookupFunction<TDesignerLoadProc>("DesignerLoad");
    designer->designer_show = lib.LookupFunction<TDesignerShowProc>("DesignerShow");
    designer->designer_save = lib.LookupFunction<TDesignerSaveProc>("DesignerSave");
    designer->designer_free = lib.LookupFunction<TDesignerFreeProc>("DesignerFree");
    designer->lumo_free = lib.LookupFunction<TLumoFreeProc>("LumoFree");
    if (!designer->complete()) {
      designer->lumo_free = nullptr;  // a library without its exports is not started
      designer.reset();
      if (ShowMessage) ShowMessage(Translate("The Lumo System is not currently loaded"));
      return false;
    }
    designer->lumo_create(&designer->host.block, application_window);
    // From here on UnloadDesigner owes the library its LumoFree. Moving the pointer leaves the
    // host block at the address the library was given.
    designer_ = std::move(designer);
  }
  bool changed = false;
  bool created = false;
  try {
    Open();
    const bool callbacks = OnDesignerSave || OnDesignerSaveAs;
    // Each callback is passed only when its handler is set, and then the project value is this
    // object, so the static callbacks can cast it without a null test.
    designer_->designer_create(callbacks ? this : nullptr, callbacks && OnDesignerSave ? &SaveCallback : nullptr,
                               callbacks && OnDesignerSaveAs ? &SaveAsCallback : nullptr);
    created = true;
    TMemoryStream image;
    manager_.SaveToStream(image, true);
    designer_->designer_load(image.Memory(), static_cast<int32_t>(image.Size()));
    if (OnDesignerShow) OnDesignerShow(this);
    callback_error_ = nullptr;
    designer_->designer_show();
    // The exchange empties the slot before raising, so the error is not raised a second time.
    if (callback_error_) std::rethrow_exception(std::exchange(callback_error_, nullptr));
    const void* buffer = nullptr;
    int32_t size = 0;
    changed = designer_->designer_save(&buffer, &size) != 0;
    if (changed) {
      // The returned bytes belong to the library and end with DesignerFree, so they are copied and
      // loaded before that call.
      TMemoryStream returned(std::string(static_cast<const char*>(buffer),
                                         buffer && size > 0 ? static_cast<size_t>(size) : 0));
      manager_.Clear();
      manager_.LoadFromStream(returned);
    }
    // Cleared before the call, so a failure in it does not lead the handler below to call
    // DesignerFree again.
    created = false;
    designer_->designer_free();
  } catch (...) {
    // DesignerFree is due only if DesignerCreate returned; the library is then unloaded before the
    // exception goes on to the caller.
    if (created) designer_->designer_free();
    UnloadDesigner();
    throw;
  }
  // The library is loaded anew for each session, while the project stays open after it.
  UnloadDesigner();
  return changed;
}

}  // namespace tessel
