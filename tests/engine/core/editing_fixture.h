// Shared helpers of the editing and transaction tests: a table with a
// primary index, two secondary indexes, a full-text index and a memo field,
// rows put in and read back through cursors, and a pipe for tests that fork.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor/data_cursor.h"
#include "engine/core/index/index_checker.h"
#include "tests/engine/core/table_fixture.h"

namespace tessel::testing {

// Field positions of the editing table.
inline constexpr int32_t F_ID = 1;
inline constexpr int32_t F_CODE = 2;
inline constexpr int32_t F_NAME = 3;
inline constexpr int32_t F_VALUE = 4;
inline constexpr int32_t F_NOTES = 5;
inline constexpr int32_t F_EXTRA = 6;

// One row of the editing table as the tests see it.
struct TRow {
  int32_t Id = 0;
  std::string Code;
  std::string Name;
  int32_t Value = 0;
  std::string Notes;
  int32_t Extra = 0;
  bool operator==(const TRow&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TRow& row) {
  return out << "{" << row.Id << " " << row.Code << " " << row.Name << " " << row.Value << " '"
             << row.Notes << "' " << row.Extra << "}";
}

class TPipe {
 public:
  TPipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~TPipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  TPipe(const TPipe&) = delete;
  TPipe& operator=(const TPipe&) = delete;
  void Signal() { (void)!::write(fds_[1], "x", 1); }
  bool Wait() {
    char c;
    return ::read(fds_[0], &c, 1) == 1;
  }

 private:
  int fds_[2];
};

// Runs `child` in a forked process and returns its exit code from
// WaitChild. The child must not touch the parent's cursors.
template <typename TChild>
pid_t Fork(TChild child) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = child();
    } catch (...) {
      code = 98;
    }
    ::_exit(code);
  }
  return pid;
}

inline int WaitChild(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts the full-text index of an open table over `fields` (positions).
inline void SetTextIndexFields(TDataTable& table, const std::vector<uint16_t>& fields) {
  TIndexDefinition text = table.IndexFile().GetIndexDefinition(SYS_TEXT_INDEX_SLOT);
  text.KeyFieldCount = static_cast<uint8_t>(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) text.KeyFields[i] = fields[i];
  table.IndexFile().SetIndexDefinition(SYS_TEXT_INDEX_SLOT, text);
}

class TEditTest : public TTableTest {
 protected:
  // Id (auto-increment), Code string(10) as the primary index, Name
  // string(20) with the unique index "ByName", Value integer with the
  // index "ByValue", Notes memo, Extra integer (no index); full text over
  // Name and Notes. Closed afterwards.
  void MakeTable(const std::string& name = "T") {
    TTableDefinition definition =
        Definition({Field(1, "Id", dtInteger, 0, stAutoInc), Field(2, "Code", dtString, 10),
                    Field(3, "Name", dtString, 20), Field(4, "Value", dtInteger),
                    Field(5, "Notes", dtBlob, 0, stMemo), Field(6, "Extra", dtInteger)});
    definition.PrimaryIndex.Fields = {F_CODE};
    TIndexDescription byName;
    byName.Name = "ByName";
    byName.Fields = {F_NAME};
    byName.Unique = true;
    TIndexDescription byValue;
    byValue.Name = "ByValue";
    byValue.Fields = {F_VALUE};
    definition.SecondaryIndexes = {byName, byValue};
    TDataTable& table = Create(name, definition);
    SetTextIndexFields(table, {F_NAME, F_NOTES});
    Close(&table);
  }

  std::unique_ptr<TDataCursor> OpenCursor(TDataDirectory& db, const std::string& name = "T",
                                          bool exclusive = false) {
    auto cursor = std::make_unique<TDataCursor>(db);
    cursor->SetTableName(name);
    cursor->SetExclusive(exclusive);
    cursor->OpenCursor();
    return cursor;
  }
  std::unique_ptr<TDataCursor> OpenCursor(bool exclusive = false) {
    return OpenCursor(*db_, "T", exclusive);
  }

  // Stores the row's values (not its Id) into `buffer`; the memo through
  // an open blob of the buffer.
  static void PutRow(TDataCursor& cursor, uint8_t* buffer, const TRow& row) {
    cursor.PutField(F_CODE, buffer, row.Code.empty() ? nullptr : row.Code.c_str());
    cursor.PutField(F_NAME, buffer, row.Name.empty() ? nullptr : row.Name.c_str());
    cursor.PutField(F_VALUE, buffer, &row.Value);
    cursor.PutField(F_EXTRA, buffer, &row.Extra);
    int32_t handle = 0;
    ASSERT_EQ(cursor.OpenBlob(F_NOTES, buffer, false, handle, bmReadWrite), 0);
    ASSERT_EQ(cursor.TruncateBlob(F_NOTES, buffer, false, 0), 0);
    if (!row.Notes.empty()) {
      ASSERT_EQ(cursor.PutBlob(F_NOTES, buffer, false, static_cast<int32_t>(row.Notes.size()),
                               row.Notes.data(), 0),
                0);
    }
    ASSERT_EQ(cursor.FreeBlob(F_NOTES, buffer, false), 0);
  }

  static std::vector<uint8_t> NewRecord(TDataCursor& cursor, const TRow& row) {
    std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
    cursor.InitRecord(buffer.data());
    PutRow(cursor, buffer.data(), row);
    return buffer;
  }

  static void Append(TDataCursor& cursor, const TRow& row) {
    std::vector<uint8_t> buffer = NewRecord(cursor, row);
    cursor.AppendRecord(buffer.data());
  }

  static TRow ReadRow(TDataCursor& cursor, const uint8_t* buffer) {
    TRow row;
    bool isNull = false;
    cursor.GetField(F_ID, buffer, &row.Id, isNull);
    char text[32] = {};
    cursor.GetField(F_CODE, buffer, text, isNull);
    row.Code = isNull ? "" : text;
    std::memset(text, 0, sizeof text);
    cursor.GetField(F_NAME, buffer, text, isNull);
    row.Name = isNull ? "" : text;
    cursor.GetField(F_VALUE, buffer, &row.Value, isNull);
    cursor.GetField(F_EXTRA, buffer, &row.Extra, isNull);
    std::vector<uint8_t> copy(buffer, buffer + cursor.GetRecordBufferSize());
    int32_t handle = 0;
    const uint16_t code = cursor.OpenBlob(F_NOTES, copy.data(), false, handle);
    if (code != 0) row.Notes = "<error " + std::to_string(code) + ">";
    if (code == 0) {
      int32_t size = 0;
      (void)cursor.GetBlobSize(F_NOTES, copy.data(), false, size);
      row.Notes.resize(static_cast<size_t>(size));
      int32_t read = 0;
      (void)cursor.GetBlob(F_NOTES, copy.data(), false, read, size, row.Notes.data(), 0);
      (void)cursor.FreeBlob(F_NOTES, copy.data(), false);
    }
    return row;
  }

  // Every row in the cursor's order.
  static std::vector<TRow> Rows(TDataCursor& cursor) {
    std::vector<TRow> rows;
    std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) rows.push_back(ReadRow(cursor, buffer.data()));
    return rows;
  }

  // The current record as a fresh buffer.
  static std::vector<uint8_t> Current(TDataCursor& cursor, bool lock = false) {
    std::vector<uint8_t> buffer(cursor.GetCurrentRecordBuffer(),
                                cursor.GetCurrentRecordBuffer() + cursor.GetRecordBufferSize());
    EXPECT_EQ(cursor.GetCurrentRecord(buffer.data(), lock), 0);
    return buffer;
  }

  // Positions on the record with that code (primary index order).
  static void Seek(TDataCursor& cursor, const std::string& code) {
    std::vector<uint8_t> key(cursor.GetRecordBufferSize(), 0);
    cursor.PutField(F_CODE, key.data(), code.c_str());
    ASSERT_TRUE(cursor.Find(false, key.data(), 0, false, 0, nullptr)) << code;
  }

  std::string FilePath(const std::string& extension, const std::string& name = "T") const {
    return dir_.File(name + extension);
  }
};

}  // namespace tessel::testing
