// The editable description of a table's fields and indexes that a
// restructure hands to the engine. Each list belongs to a table: it is
// filled from the table on first use and again after the table's
// properties changed (Invalidate); the caller's additions, moves and
// deletions are kept until then, so that a restructure gets them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/common/field_definition.h"
#include "engine/common/index_header.h"
#include "platform/framework/field_defs.h"

namespace tessel {

struct TRestructureFieldDef {
  std::string Name;
  TFieldType DataType = ftUnknown;
  bool Required = false;
  uint16_t Size = 0;
  // The engine number of an existing field (its data is carried over); 0
  // for a new field.
  int32_t FieldNo = 0;
  std::string DefaultValue, MinimumValue, MaximumValue, Description;
  TFieldCharCase CharCase = fcNoChange;
};

class TRestructureFieldDefs {
 public:
  explicit TRestructureFieldDefs(std::function<void(TRestructureFieldDefs&)> update = {})
      : update_(std::move(update)) {}

  // Raises "Field name missing", "Duplicate field name '%s'" and "Invalid
  // field size" (strings, bytes, var bytes and fixed chars 1-250, BCD 0-32,
  // other types 0).
  TRestructureFieldDef& Add(int32_t fieldNo, const std::string& name, TFieldType type,
                            uint16_t size, bool required, const std::string& defaultValue = {},
                            const std::string& minimum = {}, const std::string& maximum = {},
                            const std::string& description = {},
                            TFieldCharCase charCase = fcNoChange);
  TRestructureFieldDef& Insert(int index, int32_t fieldNo, const std::string& name,
                               TFieldType type, uint16_t size, bool required,
                               const std::string& defaultValue = {},
                               const std::string& minimum = {}, const std::string& maximum = {},
                               const std::string& description = {},
                               TFieldCharCase charCase = fcNoChange);
  // Adds an engine field definition with the type and size FieldDefs would
  // give it.
  void AddFieldDefinition(const TFieldDefinition& definition);
  void Delete(int index);
  void Move(int current, int target);
  void Assign(const TRestructureFieldDefs& other);
  void Clear();
  void Update();
  // Raises "Field '%s' not found".
  TRestructureFieldDef& Find(const std::string& name);
  int IndexOf(const std::string& name) const;
  int GetCount() const { return static_cast<int>(items_.size()); }
  TRestructureFieldDef& GetItem(int index) { return items_.at(static_cast<size_t>(index)); }
  bool Valid() const { return valid_; }
  void Invalidate() { valid_ = false; }
  void SetValid() { valid_ = true; }

 private:
  std::vector<TRestructureFieldDef> items_;
  std::function<void(TRestructureFieldDefs&)> update_;
  bool valid_ = false;
};

struct TRestructureIndexDef {
  std::string Name;
  std::string Fields;
  TIndexOptions Options = 0;
  TIndexCompression Compression = icNone;
};

class TRestructureIndexDefs {
 public:
  explicit TRestructureIndexDefs(std::function<void(TRestructureIndexDefs&)> update = {})
      : update_(std::move(update)) {}

  // Raises "Duplicate index name '%s'".
  TRestructureIndexDef& Add(const std::string& name, const std::string& fields,
                            TIndexOptions options, TIndexCompression compression = icNone);
  void Assign(const TRestructureIndexDefs& other);
  void Clear();
  void Delete(int index);
  int IndexOf(const std::string& name) const;
  int GetCount() const { return static_cast<int>(items_.size()); }
  TRestructureIndexDef& GetItem(int index) { return items_.at(static_cast<size_t>(index)); }
  void Update();
  TRestructureIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive);
  // Raises "No index for fields '%s'".
  TRestructureIndexDef& FindIndexForFields(const std::string& fields);
  bool Valid() const { return valid_; }
  void Invalidate() { valid_ = false; }
  void SetValid() { valid_ = true; }

 private:
  std::vector<TRestructureIndexDef> items_;
  std::function<void(TRestructureIndexDefs&)> update_;
  bool valid_ = false;
};

}  // namespace tessel
