// Verify and repair: clean tables verify with only their first and last
// line; each damage fixture plants one kind of fault in the files of a
// small table, verify must report it, repair must leave a table that
// verifies clean with every record whose own bytes survived; and random
// mutations of all three files never crash or hang any of open, walk,
// verify and repair.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "engine/common/engine_error.h"
#include "engine/core/maintenance/table_repair.h"
#include "tests/engine/core/editing_fixture.h"

namespace tessel::testing {
namespace {

// Rows 3 and 6, the ones MakeRows deletes, have no notes. The other notes grow by 40 characters
// per row, so row 8 carries 320 x after its text and the blobs differ in length.
TRow Row(int32_t i) {
  return {0, "C" + std::to_string(i), "Name " + std::to_string(i), i % 4,
          i % 3 == 0 ? "" : "notes of row " + std::to_string(i) + std::string(i * 40, 'x'), i};
}

// Log lines of one pass.
struct TLog {
  std::vector<std::string> Lines;
  // Static, because the report takes a plain function and a data pointer; the pointer is the TLog
  // given to SetLogCallback.
  static void Add(void* data, const std::string& line) {
    static_cast<TLog*>(data)->Lines.push_back(line);
  }
  // Looks for part of a line, since the log lines also carry details such as times.
  bool Has(const std::string& text) const {
    for (const std::string& line : Lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string All() const {
    std::string all;
    for (const std::string& line : Lines) all += line + "\n";
    return all;
  }
};

void PatchFile(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes) {
  // Opening for both reading and writing keeps the existing contents, so only the given bytes
  // change.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(offset);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Le32(int32_t value) {
  // Low byte first: 999 is 0x3E7 and becomes E7 03 00 00. The cast to unsigned keeps the shifts
  // free of sign bits.
  const auto v = static_cast<uint32_t>(value);
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

class MaintenanceTest : public TEditTest {
 protected:
  // Eight rows; rows 3 and 6 deleted, so the free chain holds two records.
  void MakeRows() {
    MakeTable();
    auto cursor = OpenCursor();
    for (int32_t i = 1; i <= 8; ++i) Append(*cursor, Row(i));
    cursor->SetIndexPos(PHYSICAL_ORDER_POS);
    // Record 6 is freed last and therefore heads the chain, which the looping-chain damage relies
    // on.
    for (const int32_t n : {3, 6}) {
      cursor->GotoPhysicalRecordNumber(n);
      std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
      ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
      cursor->DeleteRecord(buffer.data());
    }
    cursor->CloseCursor(false);
    TDataTable* table = Open("T");
    // Size and first offset are taken from the open table, so that RecordOffset can find records
    // after the table is closed and its files are patched as plain bytes.
    recordSize_ = table->GetRecordSize();
    firstRecord_ = table->DataFile().GetFirstRecordOffset();
    Close(table);
  }

  // Runs verify or repair on the table with exclusive use. The result is true only if no fault was
  // found: a repair that mends something returns false, and a second pass has to confirm the
  // outcome.
  bool Pass(bool verifyOnly, TLog& log) {
    TDataCursor cursor(*db_);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    TMaintenanceReport report;
    report.SetLogCallback(&TLog::Add, &log);
    TRepairOptions options;
    options.VerifyOnly = verifyOnly;
    return RepairTable(cursor, options, report);
  }

  // Rows in primary-key order.
  std::vector<TRow> TableRows() {
    auto cursor = OpenCursor();
    return Rows(*cursor);
  }

  // Physical numbers start at 1, so record 3 begins two record sizes after the first. The patches
  // below use byte 0 as the status (0 active, 1 deleted), the bytes from 1 as the link of the free
  // chain and those from 5 as the identifier.
  int64_t RecordOffset(int32_t n) const { return firstRecord_ + (n - 1) * int64_t{recordSize_}; }
  std::string File(const char* extension) const { return dir_.File(std::string("T") + extension); }

  // Both values are zero until MakeRows has run, so RecordOffset may be used only after it.
  uint16_t recordSize_ = 0;
  int64_t firstRecord_ = 0;
};

TEST_F(MaintenanceTest, CleanTablesLogOnlyStartAndEnd) {
  MakeRows();
  for (const bool verifyOnly : {true, false}) {
    TLog log;
    EXPECT_TRUE(Pass(verifyOnly, log)) << log.All();
    ASSERT_EQ(log.Lines.size(), 2u) << log.All();
    const std::string verb = verifyOnly ? "Verification" : "Repair";
    // rfind with position 0 matches only at the start of the line, so the time that follows is
    // left unchecked.
    EXPECT_EQ(log.Lines[0].rfind(verb + " of table T started at ", 0), 0u) << log.Lines[0];
    EXPECT_EQ(log.Lines[1].rfind(verb + " of table T completed at ", 0), 0u) << log.Lines[1];
  }
  // An empty table, too.
  auto cursor = OpenCursor();
  cursor->SetIndexPos(PHYSICAL_ORDER_POS);
  std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
  cursor->SetToBegin();
  while (cursor->GetNextRecord(buffer.data()) == 0) cursor->DeleteRecord(buffer.data());
  cursor->CloseCursor(false);
  TLog log;
  EXPECT_TRUE(Pass(true, log)) << log.All();
}

struct TDamage {
  // Also steers the checks after the repair: they compare it with two full names and the prefix
  // "blob", so renaming a case can change what is checked.
  const char* Name;
  // The line verify must log.
  const char* Expected;
  // Rows repair may lose (their own bytes were destroyed).
  std::vector<std::string> Lost;
  // Runs after MakeRows, so offsets that depend on the record size are worked out only when they
  // are known.
  std::function<void()> Plant;
};

TEST_F(MaintenanceTest, VerifyFindsEachPlantedFaultAndRepairFixesIt) {
  const std::vector<TDamage> damages = {
      {"next record number", "Physical record count not correct", {},
       [this] { PatchFile(File(".DAT"), 13, Le32(5)); }},
      {"first free record", "Invalid next free record pointer", {},
       [this] { PatchFile(File(".DAT"), 9, Le32(999)); }},
      {"partial record at the end", "Physical records not aligned", {},
       [this] {
         std::ofstream(File(".DAT"), std::ios::binary | std::ios::app) << "xyz";
       }},
      {"blob field count", "Invalid BLOB field count", {},
       [this] { PatchFile(File(".DAT"), 25, {2, 0}); }},
      {"free chain loops", "Free record chain is invalid", {},
       // Record 6 heads the chain; link it to itself.
       [this] { PatchFile(File(".DAT"), RecordOffset(6) + 1, Le32(6)); }},
      {"active count", "Indexes do not match record data", {},
       [this] {
         PatchFile(File(".IDX"), offsetof(TIndexHeader, ActualRecordCount), Le32(42));
       }},
      {"duplicate identifier", "Logical record ID for physical record # 4 is invalid", {},
       [this] { PatchFile(File(".DAT"), RecordOffset(4) + 5, Le32(1)); }},
      {"record whose keys are missing", "Indexes do not match record data", {},
       [this] {
         // A deleted record made active again: no index holds its keys.
         PatchFile(File(".DAT"), RecordOffset(3), {0});
       }},
      {"keys whose record is gone", "Indexes do not match record data", {"C5"},
       [this] { PatchFile(File(".DAT"), RecordOffset(5), {1}); }},
      {"destroyed record status", "Invalid record status for physical record # 2", {"C2"},
       [this] { PatchFile(File(".DAT"), RecordOffset(2), {0x7f}); }},
      {"damaged index page", "Indexes do not match record data", {},
       [this] {
         PatchFile(File(".IDX"), INDEX_HEADER_SIZE + 20, std::vector<uint8_t>(64, 0xA5));
       }},
      {"blob block signature", "Invalid BLOB data in BLOB file", {},
       [this] {
         PatchFile(File(".BLB"), BLOB_HEADER_SIZE + offsetof(TBlobBlockHeader, BlobSignature),
                   Le32(0x5555));
       }},
      {"blob chain loops", "Invalid BLOB data in BLOB file", {},
       [this] {
         PatchFile(File(".BLB"), BLOB_HEADER_SIZE + offsetof(TBlobBlockHeader, NextBlock),
                   Le32(1));
       }},
      {"blob reference beyond the file", "Invalid BLOB offset into BLOB file", {},
       [this] {
         TFieldDefinition notes{};
         TDataTable* table = Open("T");
         table->GetFieldDefinitionByPos(F_NOTES, notes);
         Close(table);
         PatchFile(File(".DAT"), RecordOffset(1) + notes.Offset + 1, Le32(100000));
       }},
      {"blob free chain", "Invalid BLOB free block chain", {},
       [this] {
         PatchFile(File(".BLB"), offsetof(TBlobHeader, FirstFreeBlock), Le32(1));
       }},
      {"blob block count beyond the file", "Invalid BLOB file header", {},
       [this] {
         PatchFile(File(".BLB"), offsetof(TBlobHeader, NextBlockNumber), Le32(0x3c000007));
       }},
      {"last identifier", "Invalid next available record ID", {},
       [this] { PatchFile(File(".DAT"), 17, Le32(2)); }},
  };
  for (const TDamage& damage : damages) {
    SCOPED_TRACE(damage.Name);
    for (const char* e : {".DAT", ".IDX", ".BLB", ".IBK"}) std::filesystem::remove(File(e));
    MakeRows();
    const std::vector<TRow> before = TableRows();
    damage.Plant();
    TLog verify;
    EXPECT_FALSE(Pass(true, verify)) << verify.All();
    EXPECT_TRUE(verify.Has(damage.Expected)) << verify.All();
    TLog repair;
    try {
      EXPECT_FALSE(Pass(false, repair)) << repair.All();
    } catch (const ETesselEngineError& e) {
      ADD_FAILURE() << "repair raised " << e.ErrorCode << "\n" << repair.All();
      continue;
    }
    TLog after;
    EXPECT_TRUE(Pass(true, after)) << repair.All() << after.All();
    std::vector<TRow> expected;
    for (const TRow& row : before) {
      if (std::find(damage.Lost.begin(), damage.Lost.end(), row.Code) == damage.Lost.end()) {
        expected.push_back(row);
      }
    }
    std::vector<TRow> rows = TableRows();
    if (std::string(damage.Name) == "record whose keys are missing") {
      // The deleted record came back to life with its old values.
      ASSERT_EQ(rows.size(), expected.size() + 1);
      continue;
    }
    if (std::string(damage.Name).rfind("blob", 0) == 0) {
      // The blob whose chain broke is null; every other value stays.
      ASSERT_EQ(rows.size(), expected.size());
      for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].Code, expected[i].Code);
        if (rows[i].Notes != expected[i].Notes) {
          EXPECT_EQ(rows[i].Notes, "");
        }
      }
      continue;
    }
    if (std::string(damage.Name) == "duplicate identifier") {
      // The second record with the identifier got a new one.
      ASSERT_EQ(rows.size(), expected.size());
      for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].Code == "C4") {
          EXPECT_GT(rows[i].Id, 8);
          rows[i].Id = expected[i].Id;
        }
      }
    }
    EXPECT_EQ(rows, expected);
  }
}

TEST_F(MaintenanceTest, DeletedIndexFileIsRebuiltByRepair) {
  MakeRows();
  std::filesystem::remove(File(".IDX"));
  TLog repair;
  // The result of this pass is not checked; what counts is that the following verify finds
  // nothing.
  Pass(false, repair);
  TLog after;
  EXPECT_TRUE(Pass(true, after)) << repair.All() << after.All();
  auto cursor = OpenCursor();
  cursor->SetIndexPos(PHYSICAL_ORDER_POS);
  // Eight rows were appended and two deleted.
  EXPECT_EQ(cursor->GetRecordCount(), 6);
}

// A forced rebuild enters the text entries of all records in batches; the
// tree must hold what editing record by record made: every key with its
// record, in the same order.
TEST_F(MaintenanceTest, RebuiltTextIndexHoldsTheEntriesEditingMade) {
  MakeTable();
  {
    auto cursor = OpenCursor();
    for (int32_t i = 1; i <= 300; ++i) {
      std::string notes;
      for (int w = 0; w < 12; ++w) notes += "w" + std::to_string((i * 7 + w * 31) % 211) + " ";
      Append(*cursor, {0, "C" + std::to_string(i), "Name " + std::to_string(i), i, notes, i});
    }
    cursor->CloseCursor(false);
  }
  auto entries = [&] {
    std::vector<std::pair<std::string, int32_t>> out;
    TDataTable* table = Open("T");
    TIndexFile& file = table->IndexFile();
    TIndexPosition position;
    bool moved = false;
    EXPECT_TRUE(file.GotoFirstKey(nullptr, SYS_TEXT_INDEX_SLOT, position, moved));
    while (moved) {
      uint8_t key[TEXT_KEY_SIZE];
      int32_t number = 0;
      EXPECT_TRUE(file.ReadPositionKey(nullptr, position, key, number));
      out.emplace_back(std::string(reinterpret_cast<const char*>(key), TEXT_KEY_SIZE), number);
      EXPECT_TRUE(file.StepKey(nullptr, position, true, moved));
    }
    Close(table);
    return out;
  };
  const auto edited = entries();
  ASSERT_GT(edited.size(), 3000u);
  TDataCursor cursor(*db_);
  cursor.SetTableName("T");
  cursor.SetExclusive(true);
  TLog log;
  TMaintenanceReport report;
  report.SetLogCallback(&TLog::Add, &log);
  TRepairOptions options;
  options.ForceIndexRebuild = true;
  EXPECT_TRUE(RepairTable(cursor, options, report)) << log.All();
  EXPECT_EQ(entries(), edited);
  TLog after;
  EXPECT_TRUE(Pass(true, after)) << after.All();
}

TEST_F(MaintenanceTest, VerifyOnlyChangesNoFile) {
  MakeRows();
  PatchFile(File(".DAT"), 9, Le32(999));
  PatchFile(File(".IDX"), offsetof(TIndexHeader, ActualRecordCount), Le32(42));
  // The copies are taken after the damage, so they show whether verify mends or rewrites anything.
  const std::string data = FileBytes(File(".DAT"));
  const std::string index = FileBytes(File(".IDX"));
  const std::string blobs = FileBytes(File(".BLB"));
  TLog log;
  EXPECT_FALSE(Pass(true, log));
  // Compared inside EXPECT_TRUE, so a difference does not print whole binary files.
  EXPECT_TRUE(FileBytes(File(".DAT")) == data);
  EXPECT_TRUE(FileBytes(File(".IDX")) == index);
  EXPECT_TRUE(FileBytes(File(".BLB")) == blobs);
}

// Random damage of real tables: every operation ends in success or an
// engine error, each well within 5 seconds. The mutations of a run are
// spread over kMutationShards tests that ctest runs side by side: the
// first kSmallShards mutate the eight-row table (80 % of the mutations),
// the others one of 120 rows whose indexes span several pages and whose
// blobs many blocks (20 %; each of its mutations costs about five of the
// small table's). TESSEL_MUTATIONS sets the total (10 000 by default);
// TESSEL_MUTATION_SEED replays a run (each shard adds its number to it).
constexpr int kMutationShards = 6;
constexpr int kSmallShards = 4;

class RandomMutationTest : public MaintenanceTest, public ::testing::WithParamInterface<int> {
 protected:
  void MakeLargerTable() {
    MakeRows();
    auto cursor = OpenCursor();
    for (int32_t i = 9; i <= 120; ++i) {
      TRow row = Row(i);
      row.Notes.resize(std::min<size_t>(row.Notes.size(), 150));
      Append(*cursor, row);
    }
    cursor->CloseCursor(false);
  }
};

TEST_P(RandomMutationTest, EndsInSuccessOrEngineError) {
  const int shard = GetParam();
  const char* countText = std::getenv("TESSEL_MUTATIONS");
  const char* seedText = std::getenv("TESSEL_MUTATION_SEED");
  const int total = countText != nullptr ? std::atoi(countText) : 10000;
  const bool small = shard < kSmallShards;
  const int share = small ? total * 8 / 10 : total - total * 8 / 10;
  const int shards = small ? kSmallShards : kMutationShards - kSmallShards;
  const int index = small ? shard : shard - kSmallShards;
  const int count = share / shards + (index < share % shards ? 1 : 0);
  const uint32_t seed = (seedText != nullptr ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10))
                                             : std::random_device{}()) + static_cast<uint32_t>(shard);
  std::printf("mutation shard %d: seed %u, %d mutations\n", shard, seed, count);
  std::fflush(stdout);
  std::mt19937 random(seed);
  if (small) {
    MakeRows();
  } else {
    MakeLargerTable();
  }
  const int32_t rows = std::max<int32_t>(1, static_cast<int32_t>(TableRows().size()));
  const std::vector<std::string> extensions = {".DAT", ".IDX", ".BLB"};
  std::map<std::string, std::string> pristine;
  for (const std::string& e : extensions) pristine[e] = FileBytes(File(e.c_str()));
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE("mutation " + std::to_string(i) + " of seed " + std::to_string(seed));
    for (const std::string& e : extensions) {
      std::ofstream(File(e.c_str()), std::ios::binary | std::ios::trunc) << pristine[e];
    }
    const std::string& target = extensions[random() % extensions.size()];
    std::string bytes = pristine[target];
    const int kind = static_cast<int>(random() % 4);
    const size_t size = bytes.size();
    if (kind == 0) {
      for (int flips = 1 + static_cast<int>(random() % 8); flips > 0; --flips) {
        bytes[random() % size] ^= static_cast<char>(1 + random() % 255);
      }
    } else if (kind == 1) {
      bytes.resize(random() % size);
    } else if (kind == 2 && target == ".IDX" && size >= INDEX_HEADER_SIZE + 2 * INDEX_PAGE_SIZE) {
      const size_t pages = (size - INDEX_HEADER_SIZE) / INDEX_PAGE_SIZE;
      const size_t a = INDEX_HEADER_SIZE + (random() % pages) * INDEX_PAGE_SIZE;
      const size_t b = INDEX_HEADER_SIZE + (random() % pages) * INDEX_PAGE_SIZE;
      std::swap_ranges(bytes.begin() + static_cast<std::ptrdiff_t>(a),
                       bytes.begin() + static_cast<std::ptrdiff_t>(a + INDEX_PAGE_SIZE),
                       bytes.begin() + static_cast<std::ptrdiff_t>(b));
    } else {
      // A link pointing back: a 32-bit word set to a small number.
      const size_t at = random() % (size - 4);
      const int32_t link = static_cast<int32_t>(random() % 8);
      std::memcpy(bytes.data() + at, &link, 4);
    }
    std::ofstream(File(target.c_str()), std::ios::binary | std::ios::trunc) << bytes;
    auto guarded = [&](const char* what, const std::function<void()>& step) {
      const auto start = std::chrono::steady_clock::now();
      try {
        step();
      } catch (const ETesselEngineError&) {
        // A defined engine error is an accepted end.
      } catch (const std::exception& e) {
        ADD_FAILURE() << what << " raised a non-engine error: " << e.what();
      }
      // A hang guard, not a speed figure: each step takes milliseconds.
      const auto took = std::chrono::steady_clock::now() - start;
      if (took > std::chrono::seconds(5)) ADD_FAILURE() << what << " took more than 5 seconds";
    };
    guarded("walk", [&] {
      auto cursor = OpenCursor(true);
      std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
      cursor->SetToBegin();
      // A walk over damaged links may repeat records, but it must end.
      int32_t n = 0;
      while (cursor->GetNextRecord(buffer.data()) == 0) {
        if (++n > 100 * rows) {
          ADD_FAILURE() << "the walk does not end";
          break;
        }
      }
    });
    TLog log;
    guarded("verify", [&] { Pass(true, log); });
    guarded("repair", [&] { Pass(false, log); });
    guarded("verify after repair", [&] { Pass(true, log); });
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, RandomMutationTest, ::testing::Range(0, kMutationShards));

}  // namespace
}  // namespace tessel::testing
