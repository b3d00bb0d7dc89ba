// Upgrade of tables of every older file version: the three files of each
// are built byte by byte from the older layouts (265- or 768-byte field
// definitions, 5- or 9-byte blob fields, byte offsets as blob references
// and links, BCD values as integers ending in their places, the 2560- or
// 4096-byte index header), plain and encrypted. The upgraded table must
// hold the same rows as a table of the current version built through the
// engine from the same values, verify clean, keep its indexes and keep
// the old files as ".DUP", ".IUP" and ".BUP".
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/maintenance/table_repair.h"
#include "engine/core/maintenance/table_upgrade.h"
#include "engine/support/compression.h"
#include "engine/support/expression.h"
#include "tests/engine/core/table_fixture.h"
#include "tests/support/temp_dir.h"

namespace tessel::testing {
namespace {

constexpr uint32_t B = 128;  // blob block size of the fixtures
constexpr const char* PASSWORD = "secret";

// Little-endian bytes at fixed offsets.
class TBytes {
 public:
  explicit TBytes(size_t size = 0) : bytes_(size, 0) {}
  TBytes& U8(size_t at, uint8_t v) { return Put(at, &v, 1); }
  TBytes& U16(size_t at, uint16_t v) {
    const uint8_t b[] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    return Put(at, b, 2);
  }
  TBytes& U32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) U8(at + static_cast<size_t>(i), static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  TBytes& I64(size_t at, int64_t value) {
    const auto v = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) U8(at + static_cast<size_t>(i), static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  // A string of up to `max` characters: length byte and characters.
  TBytes& Str(size_t at, const std::string& text) {
    U8(at, static_cast<uint8_t>(text.size()));
    return Put(at + 1, text.data(), text.size());
  }
  TBytes& Put(size_t at, const void* data, size_t n) {
    if (bytes_.size() < at + n) bytes_.resize(at + n, 0);
    std::memcpy(bytes_.data() + at, data, n);
    return *this;
  }
  void Append(const TBytes& other) { bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end()); }
  void Scramble(size_t at, size_t n, bool encrypted) {
    if (!encrypted) return;
    const TScrambleKey key = ScrambleKeySettings().DataKey;
    EncryptBuffer(bytes_.data() + at, static_cast<uint32_t>(n), key.A, key.B);
  }
  size_t Size() const { return bytes_.size(); }
  std::string Text() const { return {bytes_.begin(), bytes_.end()}; }

 private:
  std::vector<uint8_t> bytes_;
};

// The table of every fixture: Id auto-increment, Code string(10) (primary
// index), Amount BCD with 2 decimals, Notes memo, Count integer (index
// "ByCount"), Pic blob.
struct TOldField {
  const char* Name;
  uint8_t Type;
  uint8_t SubType;
  uint8_t Size;
  uint8_t Decimals;
};
constexpr TOldField kFields[] = {{"Id", dtInteger, stAutoInc, 0, 0},
                                 {"Code", dtString, 0, 10, 0},
                                 {"Amount", dtBCD, 0, 0, 2},
                                 {"Notes", dtBlob, stMemo, 0, 0},
                                 {"Count", dtInteger, 0, 0, 0},
                                 {"Pic", dtBlob, 0, 0, 0}};

// One row; an empty text is null, as is an Amount marked absent.
struct TFixtureRow {
  bool Deleted;
  std::string Code;
  bool HasAmount;
  int64_t OldAmount;     // the old stored form: digits, then the places
  const char* Amount;    // the same value as text
  std::string Notes;
  int32_t Count;
  std::string Pic;
};

std::vector<TFixtureRow> FixtureRows() {
  return {{false, "A1", true, 1231, "12.3", std::string(250, 'n') + "end", 30, ""},
          {false, "B2", true, -51, "-0.5", "short note", 10, ""},
          {true, "", false, 0, "", "", 0, ""},
          {false, "D4", false, 0, "", "", 20, std::string(200, '\x7f') + "pic"},
          {false, "E5", true, 0, "0", "fifth", 40, std::string(30, '\x01')}};
}

// The three files of a table of format `version` holding FixtureRows().
struct TOldTable {
  TBytes Data, Index, Blob;
};

TOldTable BuildOldTable(uint8_t version, bool encrypted) {
  const bool small = version <= 2;  // 265-byte definitions, 2560-byte index header
  const bool shortBlob = version <= 3;
  const size_t blobBytes = shortBlob ? 5 : 9;
  // Old field offsets.
  std::vector<uint16_t> offsets;
  uint16_t at = 9;
  for (const TOldField& f : kFields) {
    if (f.SubType == stAutoInc) {
      offsets.push_back(5);
      continue;
    }
    offsets.push_back(at);
    at = static_cast<uint16_t>(at + (f.Type == dtString ? f.Size + 2 : f.Type == dtBlob ? blobBytes
                                                                      : f.Type == dtBCD  ? 9
                                                                                         : 5));
  }
  const uint16_t recordSize = at;
  const std::vector<TFixtureRow> rows = FixtureRows();

  // Blob file: blocks allocated in the order below; a reference is the
  // byte offset of the first block.
  TOldTable t;
  t.Blob = TBytes(512);
  t.Blob.U8(8, version);
  int32_t nextBlock = 1;
  std::map<std::pair<size_t, int>, int32_t> references;
  auto store = [&](size_t row, int field, const std::string& content, int32_t signature) {
    const size_t room = B - 18;
    const int32_t blocks = static_cast<int32_t>((content.size() + room - 1) / room);
    const int32_t first = nextBlock;
    auto offsetOf = [](int32_t block) { return static_cast<uint32_t>(512 + (block - 1) * B); };
    for (int32_t k = 0; k < blocks; ++k) {
      TBytes block(B);
      const int32_t number = first + k;
      block.U32(0, k == 0 ? 0 : offsetOf(number - 1));
      block.U32(4, k + 1 == blocks ? 0 : offsetOf(number + 1));
      const size_t used = std::min(room, content.size() - static_cast<size_t>(k) * room);
      block.U16(8, static_cast<uint16_t>(used));
      block.U32(10, static_cast<uint32_t>(signature));
      block.U32(14, k == 0 ? static_cast<uint32_t>(content.size()) : 0);
      block.Put(18, content.data() + static_cast<size_t>(k) * room, used);
      block.Scramble(0, B, encrypted);
      t.Blob.Put(offsetOf(number), block.Text().data(), B);
    }
    nextBlock += blocks;
    references[{row, field}] = static_cast<int32_t>(offsetOf(first));
  };
  // Signatures as the current format would give them, for version 4.
  auto signature = [](size_t row, int blob) { return static_cast<int32_t>(row * 2 + blob); };
  store(1, 3, rows[1].Notes, signature(1, 1));
  store(3, 5, rows[3].Pic, signature(3, 2));
  store(0, 3, rows[0].Notes, signature(0, 1));  // starts at block 4: 512 + 3 B
  store(4, 5, rows[4].Pic, signature(4, 2));
  store(4, 3, rows[4].Notes, signature(4, 1));
  t.Blob.U32(9, 0).U32(13, static_cast<uint32_t>(512 + (nextBlock - 1) * B));
  t.Blob.Put(0, "\x07\0\0\0", 4);
  t.Blob.Scramble(0, 512, encrypted);

  // Data file header.
  const size_t fieldSize = small ? 265 : 768;
  t.Data = TBytes(127);
  t.Data.U32(0, 9).U32(4, B).U8(8, version).U32(9, 3).U32(13, 6).U32(17, 5);
  t.Data.U16(21, recordSize).U16(23, std::size(kFields)).U16(25, 2);
  t.Data.Str(35, "old table").U8(86, encrypted ? 1 : 0).U16(107, 2).U16(109, 7);
  if (encrypted) {
    t.Data.Str(87, PASSWORD);
    std::string chars = PASSWORD;
    const TScrambleKey key = ScrambleKeySettings().StringKey;
    EncryptBuffer(chars.data(), static_cast<uint32_t>(chars.size()), key.A, key.B);
    t.Data.Put(88, chars.data(), chars.size());
  }
  TBytes definitions(std::size(kFields) * fieldSize);
  for (size_t i = 0; i < std::size(kFields); ++i) {
    const TOldField& f = kFields[i];
    const size_t d = i * fieldSize;
    definitions.U16(d, static_cast<uint16_t>(i + 1)).Str(d + 2, f.Name).Str(d + 33, "old field");
    definitions.U8(d + 84, f.Type).U8(d + 85, f.SubType).U8(d + 86, f.Size).U8(d + 87, f.Decimals);
    if (small) {
      definitions.U16(d + 88, offsets[i]);
    } else {
      definitions.U8(d + 88, 0).U8(d + 89, f.Decimals).U16(d + 90, offsets[i]);
    }
  }
  definitions.Scramble(0, definitions.Size(), encrypted);
  t.Data.Append(definitions);
  for (size_t r = 0; r < rows.size(); ++r) {
    const TFixtureRow& row = rows[r];
    TBytes record(recordSize);
    record.U8(0, row.Deleted ? 1 : 0).U32(1, row.Deleted ? 0 : static_cast<uint32_t>(r + 1));
    record.U32(5, static_cast<uint32_t>(r + 1));
    if (!row.Deleted) {
      record.U8(offsets[1], 1).Put(offsets[1] + 1u, row.Code.c_str(), row.Code.size());
      if (row.HasAmount) record.U8(offsets[2], 1).I64(offsets[2] + 1, row.OldAmount);
      record.U8(offsets[4], 1).U32(offsets[4] + 1, static_cast<uint32_t>(row.Count));
      for (const int field : {3, 5}) {
        const auto found = references.find({r, field});
        if (found == references.end()) continue;
        record.U8(offsets[static_cast<size_t>(field)], 1);
        record.U32(offsets[static_cast<size_t>(field)] + 1, static_cast<uint32_t>(found->second));
        if (!shortBlob) {
          record.U32(offsets[static_cast<size_t>(field)] + 5,
                     static_cast<uint32_t>(signature(r, field == 3 ? 1 : 2)));
        }
      }
    }
    record.Scramble(0, recordSize, encrypted);
    t.Data.Append(record);
  }

  // Index file header: the primary index over Code and "ByCount".
  if (small) {
    t.Index = TBytes(2560);
    t.Index.U32(0, 4).U8(8, version).U8(13, 1);
    t.Index.Str(14, "").U8(14 + 31, 11).U8(14 + 34, 1).U8(14 + 35, 1).U16(14 + 36, 2);
    t.Index.Str(90, "ByCount").U8(90 + 31, 4).U8(90 + 35, 1).U16(90 + 36, 5);
    t.Index.Scramble(0, 2560, encrypted);
  } else {
    t.Index = TBytes(4096);
    t.Index.U32(0, 4).U8(8, version).U32(9, 1).U8(13, 1);
    t.Index.Str(14, "").U16(14 + 31, 11).U8(14 + 35, 1).U8(14 + 37, 1).U16(14 + 54, 2);
    t.Index.Str(134, "ByCount").U16(134 + 31, 4).U8(134 + 37, 1).U16(134 + 54, 5);
    t.Index.Str(14 + 31 * 120, "Sys Deleted").U16(14 + 31 * 120 + 31, 5);
    t.Index.Str(14 + 32 * 120, "Sys Text").U16(14 + 32 * 120 + 31, 68).U8(14 + 32 * 120 + 36, 3);
    t.Index.Scramble(0, 4096, encrypted);
  }
  return t;
}

struct TLog {
  std::vector<std::string> Lines;
  static void Add(void* data, const std::string& line) { static_cast<TLog*>(data)->Lines.push_back(line); }
  bool Has(const std::string& text) const {
    return std::any_of(Lines.begin(), Lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  std::string All() const {
    std::string all;
    for (const std::string& l : Lines) all += l + "\n";
    return all;
  }
};

class TableUpgradeTest : public TTableTest {
 protected:
  void WriteOld(const std::string& name, const TOldTable& t) {
    WriteFileBytes(dir_.File(name + ".DAT"), t.Data.Text());
    WriteFileBytes(dir_.File(name + ".IDX"), t.Index.Text());
    WriteFileBytes(dir_.File(name + ".BLB"), t.Blob.Text());
  }

  // The same rows through the engine, in a table of the current format.
  void MakeTwin(const std::string& name, bool encrypted) {
    std::vector<TFieldDefinition> fields;
    for (size_t i = 0; i < std::size(kFields); ++i) {
      const TOldField& f = kFields[i];
      fields.push_back(MakeFieldDefinition(static_cast<uint16_t>(i + 1), f.Name, f.Type, f.Size,
                                           f.SubType, f.Decimals));
    }
    TTableDefinition definition = Definition(fields);
    definition.PrimaryIndex.Fields = {2};
    TIndexDescription byCount;
    byCount.Name = "ByCount";
    byCount.Fields = {5};
    definition.SecondaryIndexes = {byCount};
    definition.Encrypted = encrypted;
    definition.Password = encrypted ? PASSWORD : "";
    TDataTable& table = Create(name, definition);
    Close(&table);
    TDataCursor cursor(*db_);
    cursor.SetTableName(name);
    cursor.OpenCursor();
    cursor.SetSuppressAutoIncValues(true);
    const std::vector<TFixtureRow> rows = FixtureRows();
    std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
    for (size_t r = 0; r < rows.size(); ++r) {
      const TFixtureRow& row = rows[r];
      if (row.Deleted) continue;
      cursor.InitRecord(buffer.data());
      PutRecordID(buffer.data(), static_cast<int32_t>(r + 1));
      cursor.PutField(2, buffer.data(), row.Code.c_str());
      if (row.HasAmount) {
        uint8_t bcd[VALUE_BUFFER_SIZE] = {};
        std::strcpy(reinterpret_cast<char*>(bcd), row.Amount);
        ASSERT_TRUE(ConvertExpression(dtString, 0, 0, bcd, 2, 34, dtBCD));
        cursor.PutField(3, buffer.data(), bcd);
      }
      cursor.PutField(5, buffer.data(), &row.Count);
      for (const auto& [field, content] : {std::pair{4, row.Notes}, std::pair{6, row.Pic}}) {
        if (content.empty()) continue;
        int32_t handle = 0;
        ASSERT_EQ(cursor.OpenBlob(field, buffer.data(), false, handle, bmReadWrite), 0);
        ASSERT_EQ(cursor.PutBlob(field, buffer.data(), false, static_cast<int32_t>(content.size()),
                                 content.data(), 0), 0);
        ASSERT_EQ(cursor.FreeBlob(field, buffer.data(), false), 0);
      }
      cursor.AppendRecord(buffer.data());
    }
    cursor.CloseCursor(false);
  }

  // Every row as texts, in the order of `index`.
  std::vector<std::vector<std::string>> Rows(const std::string& name, const std::string& index) {
    TDataCursor cursor(*db_);
    cursor.SetTableName(name);
    cursor.OpenCursor();
    cursor.SetIndexName(index);
    std::vector<std::vector<std::string>> rows;
    std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      std::vector<std::string> row;
      for (int32_t p = 1; p <= cursor.GetFieldCount(); ++p) {
        const TFieldDefinition field = cursor.GetFieldDefinitionByPos(p);
        uint8_t value[VALUE_BUFFER_SIZE] = {};
        bool isNull = false;
        cursor.GetField(p, buffer.data(), value, isNull);
        if (isNull) {
          row.push_back("<null>");
        } else if (field.DataType == dtBlob) {
          int32_t handle = 0;
          int32_t size = 0;
          int32_t read = 0;
          EXPECT_EQ(cursor.OpenBlob(p, buffer.data(), false, handle), 0);
          EXPECT_EQ(cursor.GetBlobSize(p, buffer.data(), false, size), 0);
          std::string content(static_cast<size_t>(size), '\0');
          EXPECT_EQ(cursor.GetBlob(p, buffer.data(), false, read, size, content.data(), 0), 0);
          EXPECT_EQ(cursor.FreeBlob(p, buffer.data(), false), 0);
          row.push_back(content);
        } else {
          EXPECT_TRUE(ConvertExpression(field.DataType, field.PhysicalSize, field.PhysicalDecimals,
                                        value, 0, VALUE_BUFFER_SIZE - 1, dtString));
          row.push_back(reinterpret_cast<char*>(value));
        }
      }
      rows.push_back(row);
    }
    cursor.CloseCursor(false);
    return rows;
  }

  bool Upgrade(const std::string& name, TLog& log) {
    TDataCursor cursor(*db_);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    TMaintenanceReport report;
    report.SetLogCallback(&TLog::Add, &log);
    return UpgradeTable(cursor, report);
  }

  bool Verifies(const std::string& name) {
    TDataCursor cursor(*db_);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    TLog log;
    TMaintenanceReport report;
    report.SetLogCallback(&TLog::Add, &log);
    const bool clean = RepairTable(cursor, {}, report);
    EXPECT_TRUE(clean) << log.All();
    return clean;
  }
};

TEST_F(TableUpgradeTest, EveryOlderVersionGivesTheRowsOfItsCurrentTwin) {
  session_->AddPassword(PASSWORD);
  for (const bool encrypted : {false, true}) {
    MakeTwin(encrypted ? "TwinE" : "Twin", encrypted);
    for (uint8_t version = 0; version <= 4; ++version) {
      const std::string name = "V" + std::to_string(version) + (encrypted ? "E" : "");
      SCOPED_TRACE(name);
      const TOldTable old = BuildOldTable(version, encrypted);
      WriteOld(name, old);
      TLog log;
      ASSERT_TRUE(Upgrade(name, log)) << log.All();
      const std::string twin = encrypted ? "TwinE" : "Twin";
      EXPECT_EQ(Rows(name, ""), Rows(twin, "")) << log.All();
      EXPECT_EQ(Rows(name, "ByCount"), Rows(twin, "ByCount"));
      EXPECT_TRUE(Verifies(name));

      for (const char* line :
           {"Field definitions of T upgraded to latest table version 3.00",
            "5 records of T upgraded to latest table version 3.00",
            version <= 2 ? "Index definitions of T upgraded to latest table version 3.00"
                         : "Index header of T upgraded to latest table version 3.00",
            "BLOB header of T upgraded to latest table version 3.00",
            "8 BLOB blocks of T upgraded to latest table version 3.00"}) {
        std::string expected = line;
        expected.replace(expected.find(" T "), 3, " " + name + " ");
        EXPECT_TRUE(log.Has(expected)) << expected << "\n" << log.All();
      }
      EXPECT_EQ(log.Lines.front().rfind("Upgrade of table " + name + " to version 3.00 started at ", 0), 0u);
      EXPECT_EQ(log.Lines.back().rfind("Upgrade of table " + name + " to version 3.00 completed at ", 0), 0u);
      EXPECT_TRUE(log.Has("Repair of table " + name + " started at "));

      // The old files are kept as they were.
      EXPECT_EQ(ReadFileBytes(dir_.File(name + ".DUP")), old.Data.Text());
      EXPECT_EQ(ReadFileBytes(dir_.File(name + ".IUP")), old.Index.Text());
      EXPECT_EQ(ReadFileBytes(dir_.File(name + ".BUP")), old.Blob.Text());

      // The stored blob fields: the reference of the first record's notes
      // (the byte offset 512 + 3 B) is block 4; a short blob field gets the
      // signature (N - 1) x blob fields + j, so the fifth record's second
      // blob field holds 4 x 2 + 2.
      TDataTable* table = Open(name, false);
      std::vector<uint8_t> record(table->GetRecordSize());
      const int64_t first = table->DataFile().GetFirstRecordOffset();
      const std::string data = ReadFileBytes(dir_.File(name + ".DAT"));
      TFieldDefinition notes{};
      TFieldDefinition pic{};
      ASSERT_TRUE(table->GetFieldDefinitionByPos(4, notes));
      ASSERT_TRUE(table->GetFieldDefinitionByPos(6, pic));
      Close(table);
      std::memcpy(record.data(), data.data() + first, record.size());
      TBytes plain;
      plain.Put(0, record.data(), record.size());
      plain.Scramble(0, record.size(), encrypted);
      std::string bytes = plain.Text();
      EXPECT_EQ(LoadLe32(bytes.data() + notes.Offset + 1), 4u);
      std::memcpy(record.data(), data.data() + first + 4 * static_cast<int64_t>(record.size()), record.size());
      TBytes fifth;
      fifth.Put(0, record.data(), record.size());
      fifth.Scramble(0, record.size(), encrypted);
      bytes = fifth.Text();
      EXPECT_EQ(LoadLe32(bytes.data() + pic.Offset + 5), 10u);
    }
  }
}

TEST_F(TableUpgradeTest, CurrentAndNewerTablesAreLeftAlone) {
  MakeTwin("T", false);
  const std::string data = ReadFileBytes(dir_.File("T.DAT"));
  TLog log;
  EXPECT_FALSE(Upgrade("T", log));
  ASSERT_EQ(log.Lines, std::vector<std::string>{"T is already at the highest table version of 3.00, upgrade aborted"});
  EXPECT_EQ(ReadFileBytes(dir_.File("T.DAT")), data);

  std::string newer = data;
  newer[8] = 6;
  WriteFileBytes(dir_.File("T.DAT"), newer);
  log.Lines.clear();
  EXPECT_FALSE(Upgrade("T", log));
  ASSERT_EQ(log.Lines, std::vector<std::string>{"T is already at a higher table version then the "
                                                "current engine version, upgrade aborted"});
  EXPECT_FALSE(std::filesystem::exists(dir_.File("T.DUP")));
}

TEST_F(TableUpgradeTest, DamagedOrProtectedOldTablesFailAndKeepTheirFiles) {
  struct TCase {
    const char* Name;
    uint16_t Code;
    std::function<void(TOldTable&)> Damage;
  };
  const TCase cases[] = {
      {"records beyond the file", TESSEL_HEADERCORRUPT, [](TOldTable& t) { t.Data.U32(13, 900); }},
      {"field offset beyond the record", TESSEL_HEADERCORRUPT,
       [](TOldTable& t) { t.Data.U16(127 + 265 * 4 + 88, 400); }},
      {"no fields", TESSEL_HEADERCORRUPT, [](TOldTable& t) { t.Data.U16(23, 0); }},
      {"unknown password", TESSEL_NOTSUFFTABLERIGHTS,
       [](TOldTable& t) { t.Data.U8(86, 1).Str(87, "other"); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOldTable old = BuildOldTable(1, false);
    c.Damage(old);
    WriteOld("T", old);
    TLog log;
    try {
      Upgrade("T", log);
      ADD_FAILURE() << "upgrade of " << c.Name;
    } catch (const ETesselEngineError& e) {
      EXPECT_EQ(e.ErrorCode, c.Code) << e.what();
    }
    EXPECT_EQ(ReadFileBytes(dir_.File("T.DAT")), old.Data.Text());
    EXPECT_FALSE(std::filesystem::exists(dir_.File("T.DUP")));
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"T.BLB", "T.DAT", "T.IDX"}));
  }
}

}  // namespace
}  // namespace tessel::testing
