// TLumoProjectManager: the in-memory report project and its container
// (docs/formats/project_file.md).
//
//   signature      4 bytes "LMO" 0x1A
//   version        32-bit little-endian, written as 40005
//   header code    1 byte, 0
//   modules        (version > 40004) count, then per module its name and one
//                  block holding the compiled script module
//   last active    string: the report that was active
//   own properties byte 0, class name, component name, the properties
//                  (lumo_property.h), child count 0
//   items          until the end: kind (1 byte), name, class name for kind 6,
//                  one block of the item's properties (an object)
//
// Item kinds: 2 data view (older form), 3 global page, 4 report, 6 data
// object; the reader takes any other kind for a report. The writer writes
// data views and data objects first, then global pages, then reports, each
// group in list order. Item contents belong to the report engine; the
// manager keeps their properties as read and writes them back unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/framework/streams.h"
#include "reportlink/lumo_property.h"

namespace tessel {

inline constexpr char LUMO_SIGNATURE[4] = {'L', 'M', 'O', 26};
inline constexpr int32_t LUMO_VERSION = 40005;

enum TLumoItemKind : uint8_t {
  ikDataView = 2,
  ikGlobalPage = 3,
  ikReport = 4,
  ikDataObject = 6,
};

struct TLumoModule {
  std::string Name;
  std::string Code;  // the compiled module, as the script engine wrote it
  bool operator==(const TLumoModule&) const = default;
};

struct TLumoItem {
  TLumoItemKind Kind = ikReport;
  std::string Name;
  std::string ClassName;  // data objects only
  TLumoProperties Properties;
  bool operator==(const TLumoItem&) const = default;
};

class TLumoProjectManager {
 public:
  TLumoProjectManager();

  const std::string& Name() const { return name_; }
  const std::string& FileName() const { return file_name_; }
  void SetFileName(const std::string& name) { file_name_ = name; }

  std::vector<TLumoModule>& Modules() { return modules_; }
  std::vector<TLumoItem>& Items() { return items_; }
  const std::vector<TLumoItem>& Items() const { return items_; }
  TLumoProperties& Properties() { return properties_; }
  // Report parameters: name and value.
  std::vector<std::pair<std::string, std::string>>& Params() { return params_; }
  const std::string& ActiveReport() const { return active_report_; }
  void SetActiveReport(const std::string& name) { active_report_ = name; }
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }
  bool Saved() const { return saved_; }
  bool Loading() const { return loading_; }

  // Drops every module, item, property and parameter.
  void Clear();
  // A new project: file name "Project1.lmo", one empty report "Report1",
  // not modified and not saved.
  void New();

  // Reads the container. Raises ELumoException "Invalid Project Format" for
  // a wrong signature, "Invalid Project Header Code" for a header code not 0,
  // and the errors of the stream helper, the LZW reader and the property
  // reader; the project is then cleared.
  void LoadFromStream(TStream& stream);
  // Writes the container; with `include_params` and parameters present, the
  // own properties carry them as "Params" (see EncodeParams).
  void SaveToStream(TStream& stream, bool include_params = false);
  // A missing or empty file gives New().
  void LoadFromFile(const std::string& name);
  // Writes name.$$$ first, then keeps the previous file as name.~lm.
  void SaveToFile(const std::string& name);

  // "Params" text: each entry the name in double quotes, a comma, the value
  // in double quotes and a semicolon, inner quotes doubled.
  static std::string EncodeParams(const std::vector<std::pair<std::string, std::string>>& params);
  // Reads it back: a quoted name, any separator, a quoted value, a
  // separator, repeated.
  static std::vector<std::pair<std::string, std::string>> DecodeParams(const std::string& text);

 private:
  void ReadContainer(TStream& stream);

  std::string name_ = "LumoProject";
  std::string file_name_;
  std::vector<TLumoModule> modules_;
  std::vector<TLumoItem> items_;
  TLumoProperties properties_;
  std::vector<std::pair<std::string, std::string>> params_;
  std::string active_report_;
  bool modified_ = false;
  bool saved_ = false;
  bool loading_ = false;
};

}  // namespace tessel
