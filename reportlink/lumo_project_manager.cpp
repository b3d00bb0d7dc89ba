#include "reportlink/lumo_project_manager.h"

#include <cstring>

#include "engine/common/names.h"
#include "platform/framework/component.h"
#include "platform/os/os.h"
#include "reportlink/kp_define.h"
#include "reportlink/lumo_exception.h"
#include "reportlink/stream_helper.h"

namespace tessel {

namespace {

constexpr const char* MANAGER_CLASS = "TLumoProjectManager";

class TLoadingMark {
 public:
  explicit TLoadingMark(bool& flag) : flag_(flag) { flag_ = true; }
  ~TLoadingMark() { flag_ = false; }
  TLoadingMark(const TLoadingMark&) = delete;
  TLoadingMark& operator=(const TLoadingMark&) = delete;

 private:
  bool& flag_;
};

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

}  // namespace

TLumoProjectManager::TLumoProjectManager() = default;

void TLumoProjectManager::Clear() {
  modules_.clear();
  items_.clear();
  properties_.clear();
  params_.clear();
  active_report_.clear();
  modified_ = false;
}

void TLumoProjectManager::New() {
  Clear();
  file_name_ = "Project1.lmo";
  TLumoItem report;
  report.Kind = ikReport;
  report.Name = "Report1";
  items_.push_back(std::move(report));
  active_report_ = "Report1";
  modified_ = false;
  saved_ = false;
}

void TLumoProjectManager::LoadFromStream(TStream& stream) {
  TLoadingMark mark(loading_);
  Clear();
  try {
    ReadContainer(stream);
  } catch (...) {
    Clear();
    throw;
  }
  modified_ = false;
  saved_ = true;
}

void TLumoProjectManager::ReadContainer(TStream& stream) {
  TStreamHelper helper(stream);
  char signature[4];
  if (stream.Read(signature, 4) != 4 || std::memcmp(signature, LUMO_SIGNATURE, 4) != 0) {
    throw ELumoException(Translate("Invalid Project Format"));
  }
  const int32_t version = helper.ReadInt32();
  if (helper.ReadByte() != 0) throw ELumoException(Translate("Invalid Project Header Code"));
  if (version > 40004) {
    const uint32_t count = helper.ReadCount();
    for (uint32_t i = 0; i < count; ++i) {
      TLumoModule module;
      module.Name = helper.ReadString();
      module.Code = helper.ReadBlock();
      bool replaced = false;
      for (TLumoModule& existing : modules_) {
        if (SameName(existing.Name, module.Name)) {
          existing = module;
          replaced = true;
          break;
        }
      }
      if (!replaced) modules_.push_back(std::move(module));
    }
  }
  const std::string last_active = helper.ReadString();
  // The own properties: an object record of the manager itself.
  if (helper.ReadByte() != 0) throw ELumoException(Translate("Invalid Project Format"));
  helper.ReadString();  // class name
  helper.ReadString();  // component name
  properties_ = TLumoReader(helper).ReadProperties();
  if (helper.ReadCount() != 0) throw ELumoException(Translate("Invalid Project Format"));
  if (const TLumoProperty* params = FindProperty(properties_, "Params")) {
    params_ = DecodeParams(params->Value.Text);
  }
  while (!helper.AtEnd()) {
    TLumoItem item;
    const uint8_t kind = helper.ReadByte();
    item.Kind = kind == ikDataView || kind == ikGlobalPage || kind == ikDataObject
                    ? static_cast<TLumoItemKind>(kind)
                    : ikReport;
    item.Name = helper.ReadString();
    if (item.Kind == ikDataObject) item.ClassName = helper.ReadString();
    TMemoryStream block(helper.ReadBlock());
    TStreamHelper block_helper(block);
    item.Properties = TLumoReader(block_helper).ReadObject();
    if (!item.Name.empty()) items_.push_back(std::move(item));
  }
  // The named report becomes active, else the first one.
  active_report_.clear();
  for (const TLumoItem& item : items_) {
    if (item.Kind != ikReport) continue;
    if (active_report_.empty()) active_report_ = item.Name;
    if (SameName(item.Name, last_active)) {
      active_report_ = item.Name;
      break;
    }
  }
}

void TLumoProjectManager::SaveToStream(TStream& stream, bool include_params) {
  TStreamHelper helper(stream);
  stream.WriteBuffer(LUMO_SIGNATURE, 4);
  helper.WriteInt32(LUMO_VERSION);
  helper.WriteByte(0);
  helper.WriteCount(static_cast<uint32_t>(modules_.size()));
  for (const TLumoModule& module : modules_) {
    helper.WriteString(module.Name);
    helper.WriteBlock(module.Code);
  }
  helper.WriteString(active_report_);
  helper.WriteByte(0);
  helper.WriteString(MANAGER_CLASS);
  helper.WriteString(name_);
  TLumoWriter writer(helper);
  for (const TLumoProperty& property : properties_) {
    if (!SameName(property.Name, "Params")) writer.WriteProperty(property);
  }
  if (include_params && !params_.empty()) {
    writer.WriteProperty({"Params", TLumoValue::String(EncodeParams(params_))});
  }
  helper.WriteString("");
  helper.WriteCount(0);
  for (const uint8_t group : {ikDataObject, ikGlobalPage, ikReport}) {
    for (const TLumoItem& item : items_) {
      const uint8_t kind = item.Kind == ikDataView ? ikDataObject : item.Kind;
      if (kind != group) continue;
      helper.WriteByte(item.Kind);
      helper.WriteString(item.Name);
      if (item.Kind == ikDataObject) helper.WriteString(item.ClassName);
      TMemoryStream block;
      TStreamHelper block_helper(block);
      TLumoWriter(block_helper).WriteObject(item.Properties);
      helper.WriteBlock(block.DataString());
    }
  }
  modified_ = false;
  saved_ = true;
}

void TLumoProjectManager::LoadFromFile(const std::string& name) {
  TLoadingMark mark(loading_);
  if (os::OSFileExists(name)) {
    TFileStream file(name, fmOpenRead | fmShareDenyWrite);
    if (file.Size() > 0) {
      LoadFromStream(file);
      file_name_ = name;
      return;
    }
  }
  New();
}

void TLumoProjectManager::SaveToFile(const std::string& name) {
  const std::string temporary = ChangeFileExt(name, ".$$$");
  const std::string backup = ChangeFileExt(name, ".~lm");
  {
    TFileStream file(temporary, fmCreate);
    SaveToStream(file);
  }
  os::OSFileDelete(backup);
  if (os::OSFileExists(name) && !os::OSFileRename(name, backup)) {
    throw EWriteError("Cannot rename \"" + name + "\"");
  }
  if (!os::OSFileRename(temporary, name)) throw EWriteError("Cannot rename \"" + temporary + "\"");
  file_name_ = name;
}

std::string TLumoProjectManager::EncodeParams(
    const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out;
  for (const auto& [name, value] : params) out += Quoted(name) + "," + Quoted(value) + ";";
  return out;
}

std::vector<std::pair<std::string, std::string>> TLumoProjectManager::DecodeParams(
    const std::string& text) {
  std::vector<std::pair<std::string, std::string>> params;
  size_t i = 0;
  // One double-quoted text from position i (which must hold the quote);
  // false when there is none.
  auto quoted = [&](std::string* out) {
    if (i >= text.size() || text[i] != '"') return false;
    ++i;
    out->clear();
    while (i < text.size()) {
      if (text[i] == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          *out += '"';
          i += 2;
          continue;
        }
        ++i;
        return true;
      }
      *out += text[i++];
    }
    return false;  // unterminated
  };
  for (;;) {
    std::string name, value;
    if (!quoted(&name)) break;
    ++i;  // the separator
    if (!quoted(&value)) break;
    ++i;
    params.emplace_back(std::move(name), std::move(value));
  }
  return params;
}

}  // namespace tessel
