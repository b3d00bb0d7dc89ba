// Shared helpers of the table tests: a session and database on a fresh
// directory, field definitions in one line, and records appended through the
// record cache.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"
#include "tests/support/engine_errors.h"
#include "tests/support/temp_dir.h"

namespace tessel::testing {


inline TFieldDefinition Field(uint16_t number, const std::string& name, uint8_t type,
                              uint8_t size = 0, uint8_t subType = 0, uint8_t decimals = 0) {
  return MakeFieldDefinition(number, name, type, size, subType, decimals);
}

inline TTableDefinition Definition(std::vector<TFieldDefinition> fields) {
  TTableDefinition definition;
  definition.Fields = std::move(fields);
  return definition;
}

// Id (auto-increment), Name (string 10), Value (integer): records of 25
// bytes.
inline TTableDefinition SmallDefinition() {
  return Definition({Field(1, "Id", dtInteger, 0, stAutoInc), Field(2, "Name", dtString, 10),
                     Field(3, "Value", dtInteger)});
}

// A record whose Name is "R<n>" and Value n, for SmallDefinition tables.
inline void FillSmall(TDataTable& table, uint8_t* image, int32_t n) {
  TFieldDefinition field{};
  table.GetFieldDefinitionByPos(2, field);
  const std::string name = "R" + std::to_string(n);
  PutFieldValue(image, field, name.c_str(), false, 0, 0);
  table.GetFieldDefinitionByPos(3, field);
  PutFieldValue(image, field, &n, false, 0, 0);
}

// The Value field of a SmallDefinition record.
inline int32_t SmallValue(TDataTable& table, const TRecord& record) {
  TFieldDefinition field{};
  table.GetFieldDefinitionByPos(3, field);
  int32_t value = 0;
  GetFieldValue(record.GetRecordBufferPtr(), field, &value);
  return value;
}

// Appends `count` records (new identifiers, filled by `fill` with the
// running number 1, 2, ...) and flushes them with the header.
inline void AppendRecords(TDataTable& table, int32_t count,
                          const std::function<void(uint8_t*, int32_t)>& fill) {
  for (int32_t i = 1; i <= count; ++i) {
    TRecord* record = nullptr;
    table.AppendRecord(record);
    record->Initialize(true);
    fill(record->GetRecordBufferPtr(), i);
    record->SetChanged(true);
    table.PutRecord(record);
  }
  table.FlushBuffers(false, true, false, false, false);
}

// Frees record n (it joins the free chain) and writes it out with the
// header, as deleting it would.
inline void FreeRecord(TDataTable& table, int32_t n) {
  TRecord* record = nullptr;
  ASSERT_TRUE(table.GetRecord(nullptr, n, false, false, READ_FORWARD, record));
  table.SetNextFreeRecord(record);
  record->SetChanged(true);
  table.PutRecord(record);
  table.FlushBuffers(false, true, false, false, false);
}

// An index definition over `fields` as the index file takes it.
inline TIndexDefinition IndexDef(const std::string& name, std::vector<uint16_t> fields,
                                 bool unique, uint8_t compression = icNone,
                                 bool descending = false) {
  TIndexDefinition d{};
  d.IndexName = name;
  d.Unique = unique ? 1 : 0;
  d.Compression = compression;
  d.Descending = descending ? 1 : 0;
  for (size_t i = 0; i < fields.size(); ++i) d.KeyFields[i] = fields[i];
  d.KeyFieldCount = static_cast<uint8_t>(fields.size());
  return d;
}

// A session with one database on a fresh directory.
class TTableTest : public ::testing::Test {
 protected:
  TTableTest()
      : session_(std::make_unique<TDataSession>(false)),
        db_(session_->OpenDataDirectory("db", dir_.Path())) {}

  // Creates `name` and hands it out open (exclusive, use count 1).
  TDataTable& Create(const std::string& name, const TTableDefinition& definition) {
    TDataTable* table = nullptr;
    EXPECT_EQ(db_->CreateDataTable(name, false, false, definition, table), 0);
    return *table;
  }
  TDataTable* Open(const std::string& name, bool exclusive = true) {
    TDataTable* table = nullptr;
    EXPECT_EQ(db_->OpenDataTable(name, table, true, exclusive, false, false, false, false, false),
              0);
    return table;
  }
  void Close(TDataTable* table) { EXPECT_EQ(db_->CloseDataTable(table, false, false, false), 0); }
  std::string DataPath(const std::string& name) const { return dir_.File(name + ".DAT"); }

  TTempDir dir_;
  std::unique_ptr<TDataSession> session_;
  TDataDirectory* db_;
};

}  // namespace tessel::testing
