#include "components/restructure_defs.h"

#include <algorithm>

#include "components/tessel_dataset.h"
#include "platform/framework/db_error.h"
#include "platform/framework/string_utils.h"

namespace tessel {

namespace {

void CheckFieldSize(TFieldType type, uint16_t size) {
  const bool ok = IsSizedType(type) ? size >= 1 && size <= 250
                  : type == ftBCD    ? size <= 32
                                     : size == 0;
  if (!ok) DatabaseError(SInvalidFieldSize);
}

std::string Cut50(const std::string& text) { return text.substr(0, 50); }

}  // namespace

TRestructureFieldDef& TRestructureFieldDefs::Insert(int index, int32_t fieldNo,
                                                    const std::string& name, TFieldType type,
                                                    uint16_t size, bool required,
                                                    const std::string& defaultValue,
                                                    const std::string& minimum,
                                                    const std::string& maximum,
                                                    const std::string& description,
                                                    TFieldCharCase charCase) {
  if (Trim(name).empty()) DatabaseError(SFieldNameMissing);
  if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, name);
  CheckFieldSize(type, size);
  TRestructureFieldDef def;
  def.Name = name;
  def.DataType = type;
  def.Required = required;
  def.Size = size;
  def.FieldNo = fieldNo;
  def.DefaultValue = Cut50(defaultValue);
  def.MinimumValue = Cut50(minimum);
  def.MaximumValue = Cut50(maximum);
  def.Description = Cut50(description);
  def.CharCase = charCase;
  const auto at = items_.begin() + std::clamp(index, 0, GetCount());
  return *items_.insert(at, def);
}

TRestructureFieldDef& TRestructureFieldDefs::Add(int32_t fieldNo, const std::string& name,
                                                 TFieldType type, uint16_t size, bool required,
                                                 const std::string& defaultValue,
                                                 const std::string& minimum,
                                                 const std::string& maximum,
                                                 const std::string& description,
                                                 TFieldCharCase charCase) {
  return Insert(GetCount(), fieldNo, name, type, size, required, defaultValue, minimum, maximum,
                description, charCase);
}

void TRestructureFieldDefs::AddFieldDefinition(const TFieldDefinition& d) {
  const TFieldType type = EngineToFieldType(d);
  uint16_t size = 0;
  if (IsSizedType(type)) size = d.Size;
  if (type == ftBCD) size = d.Decimals;
  Add(d.FieldNumber, d.FieldName.Str(), type, size, d.Required != 0, d.DefaultValue.Str(),
      d.MinValue.Str(), d.MaxValue.Str(), d.Description.Str(),
      static_cast<TFieldCharCase>(d.CharCase));
}

void TRestructureFieldDefs::Delete(int index) { items_.erase(items_.begin() + index); }

void TRestructureFieldDefs::Move(int current, int target) {
  TRestructureFieldDef def = items_.at(static_cast<size_t>(current));
  items_.erase(items_.begin() + current);
  items_.insert(items_.begin() + std::clamp(target, 0, GetCount()), def);
}

void TRestructureFieldDefs::Assign(const TRestructureFieldDefs& other) {
  Clear();
  for (const auto& d : other.items_)
    Add(d.FieldNo, d.Name, d.DataType, d.Size, d.Required, d.DefaultValue, d.MinimumValue,
        d.MaximumValue, d.Description, d.CharCase);
}

void TRestructureFieldDefs::Clear() { items_.clear(); }

void TRestructureFieldDefs::Update() {
  if (!valid_ && update_) {
    update_(*this);
    valid_ = true;
  }
}

int TRestructureFieldDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i].Name, name)) return static_cast<int>(i);
  return -1;
}

TRestructureFieldDef& TRestructureFieldDefs::Find(const std::string& name) {
  const int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(SFieldNotFound, name);
  return items_[static_cast<size_t>(i)];
}

TRestructureIndexDef& TRestructureIndexDefs::Add(const std::string& name,
                                                 const std::string& fields,
                                                 TIndexOptions options,
                                                 TIndexCompression compression) {
  if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateIndexName, name);
  items_.push_back(TRestructureIndexDef{name, fields, options, compression});
  return items_.back();
}

void TRestructureIndexDefs::Assign(const TRestructureIndexDefs& other) {
  Clear();
  for (const auto& d : other.items_) Add(d.Name, d.Fields, d.Options, d.Compression);
}

void TRestructureIndexDefs::Clear() { items_.clear(); }

void TRestructureIndexDefs::Delete(int index) { items_.erase(items_.begin() + index); }

int TRestructureIndexDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i].Name, name)) return static_cast<int>(i);
  return -1;
}

void TRestructureIndexDefs::Update() {
  if (!valid_ && update_) {
    update_(*this);
    valid_ = true;
  }
}

TRestructureIndexDef* TRestructureIndexDefs::GetIndexForFields(const std::string& fields,
                                                               bool caseInsensitive) {
  Update();
  for (const bool prefix : {false, true})
    for (auto& def : items_)
      if (IndexServesFields(def.Fields, def.Options, fields, caseInsensitive, prefix)) return &def;
  return nullptr;
}

TRestructureIndexDef& TRestructureIndexDefs::FindIndexForFields(const std::string& fields) {
  TRestructureIndexDef* def = GetIndexForFields(fields, false);
  if (def == nullptr) DatabaseErrorFmt(SNoIndexForFields, fields);
  return *def;
}

}  // namespace tessel
