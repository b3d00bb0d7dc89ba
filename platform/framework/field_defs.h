// Field and index definitions of a dataset: what a dataset reports about the
// columns and indexes of its source before any field object exists. A
// dataset fills them on demand (`Update`), and a table component creates
// tables from them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessel {

enum TFieldType : uint8_t {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
  ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
  ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
  ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
  ftInterface, ftIDispatch, ftGuid
};

// The framework's name of a type ("ftString").
const char* FieldTypeName(TFieldType type);
bool IsBlobType(TFieldType type);
// Whether a definition of the type carries a size (strings, fixed chars,
// bytes, variable bytes).
bool IsSizedType(TFieldType type);

struct TFieldDef {
  std::string Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;
  int32_t Precision = 0;
  bool Required = false;
  // The source's number of the field (1-based).
  int32_t FieldNo = 0;
  bool InternalCalcField = false;
};

// A list of field definitions with unique names (ignoring case). `Update`
// asks the owner to refill the list when it is not valid.
class TFieldDefs {
 public:
  explicit TFieldDefs(std::function<void()> update = {}) : update_(std::move(update)) {}

  TFieldDef& Add(const std::string& name, TFieldType type, int32_t size = 0,
                 bool required = false);
  void Clear() { items_.clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDef& operator[](int i) { return items_.at(static_cast<size_t>(i)); }
  const TFieldDef& operator[](int i) const { return items_.at(static_cast<size_t>(i)); }
  // Position of the named definition ignoring case, -1 when absent.
  int IndexOf(const std::string& name) const;
  // Raises "Field '%s' not found".
  TFieldDef& Find(const std::string& name);
  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }
  void Update();
  // Called by every change of the list (tables store their definitions then).
  std::function<void()> OnChange;

 private:
  std::vector<TFieldDef> items_;
  std::function<void()> update_;
  bool updated_ = false;
};

// Index options as a set of bits.
using TIndexOptions = uint8_t;
inline constexpr TIndexOptions ixPrimary = 1;
inline constexpr TIndexOptions ixUnique = 2;
inline constexpr TIndexOptions ixDescending = 4;
inline constexpr TIndexOptions ixCaseInsensitive = 8;
inline constexpr TIndexOptions ixExpression = 16;
inline constexpr TIndexOptions ixNonMaintained = 32;

struct TIndexDef {
  std::string Name;
  // Field names separated by ";".
  std::string Fields;
  TIndexOptions Options = 0;
};

class TIndexDefs {
 public:
  explicit TIndexDefs(std::function<void()> update = {}) : update_(std::move(update)) {}

  TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options);
  void Clear() { items_.clear(); }
  void Delete(int i) { items_.erase(items_.begin() + i); }
  int Count() const { return static_cast<int>(items_.size()); }
  TIndexDef& operator[](int i) { return items_.at(static_cast<size_t>(i)); }
  const TIndexDef& operator[](int i) const { return items_.at(static_cast<size_t>(i)); }
  std::vector<TIndexDef>& Items() { return items_; }
  int IndexOf(const std::string& name) const;
  // Raises "Index '%s' not found".
  TIndexDef& Find(const std::string& name);
  // After an update: descending and expression indexes are skipped, and,
  // with `caseInsensitive`, indexes that are not; first an index whose field
  // list equals `fields` ignoring case, then one whose list starts with
  // them followed by ";" or the end. Null when none.
  TIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive);
  // The same with `caseInsensitive` false; raises "No index for fields '%s'".
  TIndexDef& FindIndexForFields(const std::string& fields);
  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }
  void Update();

 private:
  std::vector<TIndexDef> items_;
  std::function<void()> update_;
  bool updated_ = false;
};

// Whether an index over `indexFields` with `options` serves a search on
// `fields`: never a descending or expression index, nor, with
// `caseInsensitive`, one that is not; then the same list ignoring case
// (`prefix` false) or a list that starts with `fields` followed by ";"
// (`prefix` true).
bool IndexServesFields(const std::string& indexFields, TIndexOptions options,
                       const std::string& fields, bool caseInsensitive, bool prefix);

// The names of a ";"-separated field list, trimmed, empty names dropped.
std::vector<std::string> SplitFieldNames(const std::string& fields);

}  // namespace tessel
