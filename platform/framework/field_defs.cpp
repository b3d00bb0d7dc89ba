#include "platform/framework/field_defs.h"

#include "platform/framework/db_error.h"
#include "platform/framework/string_utils.h"

namespace tessel {

const char* FieldTypeName(TFieldType type) {
  static const char* const names[] = {
      "ftUnknown", "ftString", "ftSmallint", "ftInteger", "ftWord", "ftBoolean", "ftFloat",
      "ftCurrency", "ftBCD", "ftDate", "ftTime", "ftDateTime", "ftBytes", "ftVarBytes",
      "ftAutoInc", "ftBlob", "ftMemo", "ftGraphic", "ftFmtMemo", "ftParadoxOle", "ftDBaseOle",
      "ftTypedBinary", "ftCursor", "ftFixedChar", "ftWideString", "ftLargeint", "ftADT",
      "ftArray", "ftReference", "ftDataSet", "ftOraBlob", "ftOraClob", "ftVariant",
      "ftInterface", "ftIDispatch", "ftGuid"};
  return type <= ftGuid ? names[type] : "ftUnknown";
}

bool IsBlobType(TFieldType type) {
  switch (type) {
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle:
    case ftDBaseOle: case ftTypedBinary: case ftOraBlob: case ftOraClob:
      return true;
    default:
      return false;
  }
}

bool IsSizedType(TFieldType type) {
  return type == ftString || type == ftFixedChar || type == ftBytes || type == ftVarBytes;
}

bool IndexServesFields(const std::string& indexFields, TIndexOptions options,
                       const std::string& fields, bool caseInsensitive, bool prefix) {
  if (options & (ixDescending | ixExpression)) return false;
  if (caseInsensitive && !(options & ixCaseInsensitive)) return false;
  if (!prefix) return SameText(indexFields, fields);
  const size_t n = fields.size();
  return indexFields.size() > n && indexFields[n] == ';' &&
         SameText(indexFields.substr(0, n), fields);
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int32_t size,
                           bool required) {
  if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, name);
  TFieldDef def;
  def.Name = name;
  def.DataType = type;
  def.Size = size;
  def.Required = required;
  def.FieldNo = Count() + 1;
  items_.push_back(def);
  if (OnChange) OnChange();
  return items_.back();
}

int TFieldDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i].Name, name)) return static_cast<int>(i);
  return -1;
}

TFieldDef& TFieldDefs::Find(const std::string& name) {
  const int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(SFieldNotFound, name);
  return items_[static_cast<size_t>(i)];
}

void TFieldDefs::Update() {
  if (!updated_ && update_) update_();
}

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields,
                           TIndexOptions options) {
  if (!name.empty() && IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateIndexName, name);
  items_.push_back(TIndexDef{name, fields, options});
  return items_.back();
}

int TIndexDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i].Name, name)) return static_cast<int>(i);
  return -1;
}

TIndexDef& TIndexDefs::Find(const std::string& name) {
  const int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(SIndexNotFound, name);
  return items_[static_cast<size_t>(i)];
}

TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) {
  Update();
  for (const bool prefix : {false, true})
    for (auto& def : items_)
      if (IndexServesFields(def.Fields, def.Options, fields, caseInsensitive, prefix)) return &def;
  return nullptr;
}

TIndexDef& TIndexDefs::FindIndexForFields(const std::string& fields) {
  TIndexDef* def = GetIndexForFields(fields, false);
  if (def == nullptr) DatabaseErrorFmt(SNoIndexForFields, fields);
  return *def;
}

void TIndexDefs::Update() {
  if (!updated_ && update_) update_();
}

std::vector<std::string> SplitFieldNames(const std::string& fields) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= fields.size()) {
    size_t end = fields.find(';', start);
    if (end == std::string::npos) end = fields.size();
    std::string name = Trim(std::string_view(fields).substr(start, end - start));
    if (!name.empty()) names.push_back(name);
    start = end + 1;
  }
  return names;
}

}  // namespace tessel
