// Change detection between processes: a change written and flushed by one
// process is seen by another after its next table lock, which discards the
// stale records of its cache through the change stamps.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/common/codec.h"
#include "tests/engine/core/table_fixture.h"

namespace tessel::testing {
namespace {

class TPipe {
 public:
  TPipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~TPipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void Signal() { EXPECT_EQ(::write(fds_[1], "x", 1), 1); }
  bool Wait() {
    char c;
    return ::read(fds_[0], &c, 1) == 1;
  }

 private:
  int fds_[2];
};

int32_t ValueOf(TDataTable& table, int32_t number) {
  TRecord* record = nullptr;
  if (!table.GetRecord(nullptr, number, false, false, READ_FORWARD, record)) return -1;
  const int32_t value = SmallValue(table, *record);
  table.PutRecord(record);
  return value;
}

// Runs in the child: reads record 5, waits for the parent's change, and
// checks that the cache keeps the old image until the next lock.
int ChildReader(const std::string& directory, TPipe& ready, TPipe& changed) {
  try {
    TDataSession session(false);
    TDataDirectory* db = session.OpenDataDirectory("db", directory);
    TDataTable* table = nullptr;
    if (db->OpenDataTable("T", table, true, false, false, false, false, false, false) != 0) {
      return 10;
    }
    if (ValueOf(*table, 5) != 5) return 11;
    ready.Signal();
    if (!changed.Wait()) return 12;
    if (ValueOf(*table, 5) != 5) return 13;  // cached: no lock taken, nothing re-read
    if (!table->ReadLockTable()) return 14;  // the stamp moved: caches discarded
    const int32_t fresh = ValueOf(*table, 5);
    table->ReadUnlockTable();
    if (fresh != 500) return 15;
    (void)db->CloseDataTable(table, false, false, false);
    return 0;
  } catch (...) {
    return 20;
  }
}

TEST_F(TTableTest, AChangeFlushedByOneProcessIsSeenByAnotherAfterItsNextLock) {
  TDataTable& created = Create("T", SmallDefinition());
  AppendRecords(created, 20, [&](uint8_t* image, int32_t n) { FillSmall(created, image, n); });
  Close(&created);

  TPipe ready, changed;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(ChildReader(dir_.Path(), ready, changed));

  ASSERT_TRUE(ready.Wait());
  TDataTable* table = Open("T", false);
  ASSERT_NE(table, nullptr);
  table->WriteLockTable();
  TRecord* record = nullptr;
  ASSERT_TRUE(table->GetRecord(nullptr, 5, false, false, READ_FORWARD, record));
  TFieldDefinition value{};
  table->GetFieldDefinitionByPos(3, value);
  const int32_t updated = 500;
  PutFieldValue(record->GetRecordBufferPtr(), value, &updated, false, 0, 0);
  record->SetChanged(true);
  table->PutRecord(record);
  table->FlushBuffers(false, true, false, false, false);  // records, then the header with a new stamp
  table->WriteUnlockTable();
  changed.Signal();

  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's step that failed (see ChildReader)";
  Close(table);
}

TEST_F(TTableTest, ADamagedHeaderOnDiskIsRefusedNotAdopted) {
  TDataTable& created = Create("T", SmallDefinition());
  AppendRecords(created, 5, [&](uint8_t* image, int32_t n) { FillSmall(created, image, n); });
  Close(&created);
  const std::string pristine = ReadFileBytes(DataPath("T"));

  struct TCase {
    const char* what;
    size_t offset;
    uint32_t value;
    uint16_t code;
  };
  const std::vector<TCase> cases = {
      {"next record number far beyond the file", 13, 2000000000u, TESSEL_HEADERCORRUPT},
      {"next record number one short", 13, 5, TESSEL_HEADERCORRUPT},
      {"first free record beyond the records", 9, 6, TESSEL_HEADERCORRUPT},
      {"negative first free record", 9, 0xFFFFFFFFu, TESSEL_HEADERCORRUPT},
      {"only the stamp moved", 0, 0, 0},
  };
  for (const TCase& c : cases) {
    WriteFileBytes(DataPath("T"), pristine);
    TDataTable* reader = Open("T", false);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(ValueOf(*reader, 2), 2);
    const int32_t stamp = reader->GetLastDataUpdateStamp();

    // Another process's header write, with the damage in it.
    std::string file = pristine;
    auto* bytes = reinterpret_cast<uint8_t*>(file.data());
    StoreLe32(bytes, static_cast<uint32_t>(stamp + 1));
    if (c.offset != 0) StoreLe32(bytes + c.offset, c.value);
    WriteFileBytes(DataPath("T"), file);

    EXPECT_EQ(ErrorOf([&] { EXPECT_TRUE(reader->ReadLockTable()); }), c.code) << c.what;
    EXPECT_EQ(reader->ReadLocked(), c.code == 0) << c.what << ": a failed lock holds nothing";
    reader->ReadUnlockTable();
    EXPECT_EQ(reader->GetNextRecordNumber(), 6) << c.what;
    EXPECT_EQ(reader->DataFile().GetFirstFreeRecord(), 0) << c.what;
    EXPECT_EQ(reader->GetLastDataUpdateStamp(), c.code == 0 ? stamp + 1 : stamp) << c.what;
    Close(reader);
  }
}

}  // namespace
}  // namespace tessel::testing
