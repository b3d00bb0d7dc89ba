// Change detection between processes: a change written and flushed by one
// process is seen by another after its next table lock, which discards the
// stale records of its cache through the change stamps.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>

#include "engine/common/codec.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/index/index_file.h"
#include "engine/core/table/lock_regions.h"
#include "engine/support/key_compare.h"
#include "platform/os/fault_injection.h"
#include "tests/engine/core/table_fixture.h"

namespace tessel::testing {
namespace {

class TPipe {
 public:
  TPipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~TPipe() {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  void Signal(char c = 'x') { EXPECT_EQ(::write(fds_[1], &c, 1), 1); }
  bool Wait(char* got = nullptr) {
    char c;
    const bool read = ::read(fds_[0], &c, 1) == 1;
    if (got != nullptr) *got = c;
    return read;
  }
  void CloseWriter() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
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
    int32_t next = 6;  // the next record number afterwards
  };
  const std::vector<TCase> cases = {
      {"next record number far beyond the file", 13, 2000000000u, TESSEL_HEADERCORRUPT},
      // What a writer leaves when it appended a record and died before its
      // header, and another writer then wrote its own header: adopted, the
      // uncounted record is written over by the next append.
      {"next record number one short", 13, 5, 0, 5},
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
    EXPECT_EQ(reader->GetNextRecordNumber(), c.next) << c.what;
    EXPECT_EQ(reader->DataFile().GetFirstFreeRecord(), 0) << c.what;
    EXPECT_EQ(reader->GetLastDataUpdateStamp(), c.code == 0 ? stamp + 1 : stamp) << c.what;
    Close(reader);
  }
}

// A forked writer that, when asked, tries once to take the index file's
// write region (what a writer's table lock needs) and gives it back. It is
// forked before this process opens the table, so it shares none of its
// open files and none of their locks.
class TWriterProbe {
 public:
  explicit TWriterProbe(const std::string& indexPath) {
    child_ = ::fork();
    if (child_ < 0) std::abort();
    if (child_ == 0) {
      ask_.CloseWriter();  // so that the parent closing its end ends the loop
      int code = 0;
      try {
        TFileHandler index(indexPath);
        while (ask_.Wait()) {
          index.OpenFile();
          const bool got = index.LockRegion(FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH, true);
          if (got) index.LockRegion(FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH, false);
          index.CloseFile();
          answer_.Signal(got ? 'y' : 'n');
        }
      } catch (...) {
        code = 1;
      }
      ::_exit(code);
    }
  }
  ~TWriterProbe() {
    ask_.CloseWriter();
    int status = 0;
    ::waitpid(child_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe status " << status;
  }
  // Whether a writer in another process gets the lock now.
  bool WriterGetsTheLock() {
    ask_.Signal();
    char c = 0;
    return answer_.Wait(&c) && c == 'y';
  }

 private:
  TPipe ask_, answer_;
  pid_t child_ = -1;
};

class LazyReadLockTest : public TTableTest {
 protected:
  void SetUp() override {
    TDataTable& table = Create("T", SmallDefinition());
    AppendRecords(table, 10, [&](uint8_t* image, int32_t n) { FillSmall(table, image, n); });
    Close(&table);
    probe_ = std::make_unique<TWriterProbe>(dir_.File("T.IDX"));
    session_->MaxTableDataBufferCount = 1;  // whatever is not current is read from disk
    cursor_ = std::make_unique<TDataCursor>(*db_);
    cursor_->SetTableName("T");
    cursor_->OpenCursor();
    ASSERT_TRUE(cursor_->SetToRecordNumber(5));
    ASSERT_FALSE(cursor_->Table().ReadLocked());
    ASSERT_TRUE(probe_->WriterGetsTheLock());
  }
  void TearDown() override {
    cursor_.reset();
    probe_.reset();
  }
  // Leaves the current record only on disk.
  void Uncache() { cursor_->Table().DataFile().FreeRecordBuffers(); }
  // Another user changes record 7 and writes it out.
  void ChangeFromElsewhere() {
    TDataSession other(false);
    TDataDirectory* db = other.OpenDataDirectory("other", dir_.Path());
    TDataTable* table = nullptr;
    ASSERT_EQ(db->OpenDataTable("T", table, true, false, false, false, false, false, false), 0);
    table->WriteLockTable();
    TRecord* record = nullptr;
    ASSERT_TRUE(table->GetRecord(nullptr, 7, false, false, READ_FORWARD, record));
    record->SetChanged(true);
    table->PutRecord(record);
    table->FlushBuffers(false, true, false, false, false);
    table->WriteUnlockTable();
    ASSERT_EQ(db->CloseDataTable(table, false, false, false), 0);
  }

  std::unique_ptr<TWriterProbe> probe_;
  std::unique_ptr<TDataCursor> cursor_;
};

TEST_F(LazyReadLockTest, NoReadLockOutlivesTheOperationThatTookIt) {
  struct TCase {
    const char* what;
    std::function<void()> operation;
  };
  const std::vector<TCase> cases = {
      {"FreeBuffers", [&] { cursor_->FreeBuffers(); }},
      {"SetFieldMapping",
       [&] {
         Uncache();
         cursor_->SetFieldMapping(cursor_->Fields());
       }},
      {"Refresh", [&] {
         Uncache();
         ChangeFromElsewhere();
         cursor_->Refresh();
       }},
  };
  // Every other read operation of the cursor, each starting with its
  // current record only on disk.
  std::vector<uint8_t> buffer(cursor_->GetRecordBufferSize());
  std::vector<uint8_t> bookmark(static_cast<size_t>(cursor_->GetBookmarkSize()));
  std::vector<uint8_t> block(cursor_->GetRecordBufferSize() * 3u);
  std::vector<uint8_t> marks(bookmark.size() * 3u);
  cursor_->GetBookmark(bookmark.data());
  const std::vector<TCase> reads = {
      {"SetToBegin", [&] { cursor_->SetToBegin(); }},
      {"SetToEnd", [&] { cursor_->SetToEnd(); }},
      {"SetToRecordNumber", [&] { cursor_->SetToRecordNumber(8); }},
      {"GetNextRecord", [&] { cursor_->GetNextRecord(buffer.data()); }},
      {"GetPriorRecord", [&] { cursor_->GetPriorRecord(buffer.data()); }},
      {"GetCurrentRecord", [&] { cursor_->GetCurrentRecord(buffer.data()); }},
      {"GetRecordNumber", [&] { cursor_->GetRecordNumber(); }},
      {"GetRecordCount", [&] { cursor_->GetRecordCount(); }},
      {"SetToBookmark", [&] { cursor_->SetToBookmark(bookmark.data()); }},
      {"GotoPhysicalRecordNumber", [&] { cursor_->GotoPhysicalRecordNumber(4); }},
      {"ReadFirstRecordBlock",
       [&] {
         int32_t count = 3;
         cursor_->ReadFirstRecordBlock(count, block.data(), marks.data());
       }},
      {"ReadLastRecordBlock",
       [&] {
         int32_t count = 3;
         cursor_->ReadLastRecordBlock(count, block.data(), marks.data());
       }},
      {"SetIndexPos", [&] { cursor_->SetIndexPos(SYS_DELETED_INDEX_SLOT); }},
  };
  std::vector<TCase> all = cases;
  for (const TCase& c : reads) {
    all.push_back({c.what, [&, op = c.operation] {
                     Uncache();
                     op();
                   }});
  }
  for (const TCase& c : all) {
    c.operation();
    EXPECT_FALSE(cursor_->Table().ReadLocked()) << c.what;
    EXPECT_TRUE(probe_->WriterGetsTheLock()) << c.what << ": the idle reader must not block a writer";
    if (cursor_->Table().ReadLocked()) cursor_->Table().ReadUnlockTable();  // for the next case
    if (!cursor_->SetToRecordNumber(5)) cursor_->SetToBegin();
  }
}

TEST_F(LazyReadLockTest, AReadLockIsReleasedWhenRepositioningRaises) {
  // How many positional reads a refresh that finds a change makes; the
  // last of them brings the current record in again.
  os::TFaultInjectionOS faults;
  os::TScopedOS installed(faults);
  Uncache();
  ChangeFromElsewhere();
  faults.ResetCounts();
  cursor_->Refresh();
  const uint64_t reads = faults.CallCount(os::opFileReadAt);
  ASSERT_GE(reads, 2u);

  Uncache();
  ChangeFromElsewhere();
  faults.FailCall(os::opFileReadAt, static_cast<uint32_t>(reads), EIO, true);
  EXPECT_EQ(ErrorOf([&] { cursor_->Refresh(); }), TESSEL_READERR);
  faults.ClearFaults();
  EXPECT_FALSE(cursor_->Table().ReadLocked());
  EXPECT_TRUE(probe_->WriterGetsTheLock()) << "the failed refresh left no lock behind";
}

// A cursor whose table object has taken in a change the cursor has not seen
// yet (another lock of the table object ran change detection) rebuilds its
// position from the table object's headers at its next operation. When
// others changed the table again in between, the first page the rebuild
// reads from disk shows a later state than the counts it started from: the
// rebuild must then work on that state throughout, not walk the new tree
// with the old key count.
TEST_F(TTableTest, ARepositionThatMeetsALaterChangeWorksOnTheLaterState) {
  TTableDefinition definition = SmallDefinition();
  definition.PrimaryIndex.Fields = {3};
  Close(&Create("T", definition));

  TDataSession otherSession(false);
  TDataDirectory* other = otherSession.OpenDataDirectory("other", dir_.Path());
  TDataCursor writer(*other);
  writer.SetTableName("T");
  writer.OpenCursor();
  std::vector<uint8_t> row(writer.GetRecordBufferSize());
  int32_t next = 0;
  const auto append = [&](int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      writer.InitRecord(row.data());
      const int32_t value = ++next;
      writer.PutField(2, row.data(), ("R" + std::to_string(value)).c_str());
      writer.PutField(3, row.data(), &value);
      writer.AppendRecord(row.data());
    }
  };
  const auto deleteLast = [&](int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      writer.SetToEnd();
      ASSERT_EQ(writer.GetPriorRecord(row.data()), 0);
      writer.DeleteRecord(row.data());
    }
  };
  append(20);

  struct TCase {
    const char* what;
    std::function<void(TDataCursor&, uint8_t*)> place;
  };
  const std::vector<TCase> cases = {
      {"after the last record", [](TDataCursor& c, uint8_t*) { c.SetToEnd(); }},
      {"on the last record",
       [](TDataCursor& c, uint8_t* buffer) {
         c.SetToEnd();
         c.GetPriorRecord(buffer);
       }},
      {"on the first record",
       [](TDataCursor& c, uint8_t* buffer) {
         c.SetToBegin();
         c.GetNextRecord(buffer);
       }},
  };
  for (const TCase& c : cases) {
    TDataCursor reader(*db_);
    reader.SetTableName("T");
    reader.OpenCursor();
    std::vector<uint8_t> buffer(reader.GetRecordBufferSize());
    c.place(reader, buffer.data());
    append(1);
    {
      // Another lock of the table object: it takes in the append and drops
      // its caches; the cursor still holds the stamps from before.
      TOwnReadLock lock(reader.Table());
      EXPECT_TRUE(lock.Changed()) << c.what;
    }
    deleteLast(3);
    const int32_t expected = writer.GetRecordCount();
    int32_t count = -1;
    EXPECT_EQ(ErrorOf([&] { count = reader.GetRecordCount(); }), 0) << c.what;
    EXPECT_EQ(count, expected) << c.what;
    EXPECT_FALSE(reader.Table().ReadLocked()) << c.what;
    int32_t seen = 0;
    EXPECT_EQ(ErrorOf([&] {
                reader.SetToBegin();
                while (reader.GetNextRecord(buffer.data()) == 0) ++seen;
              }),
              0)
        << c.what;
    EXPECT_EQ(seen, expected) << c.what;
  }
}

// A cursor with an active filter rebuilds its range and visible records
// from the table object's caches when it needs them again. When another
// session changed the table meanwhile, the first page the rebuild reads
// from disk shows the later state: the range positions and the bitmaps must
// then both come from that state, not the range from the cached one and the
// bitmaps from the files.
TEST_F(TTableTest, AFilterRebuildThatMeetsALaterChangeWorksOnTheLaterState) {
  TDataSession otherSession(false);
  TDataDirectory* other = otherSession.OpenDataDirectory("other", dir_.Path());
  struct TCase {
    const char* what;
    bool range;
  };
  for (const TCase c : {TCase{"with a range", true}, TCase{"over the whole order", false}}) {
    const std::string name = c.range ? "R" : "W";
    TTableDefinition definition = SmallDefinition();
    definition.PrimaryIndex.Fields = {3};
    Close(&Create(name, definition));
    // Even values 2..6000: enough keys for several leaves between the two
    // ends of the range, so that building its bitmap reads leaves that
    // finding its ends did not.
    TDataCursor writer(*other);
    writer.SetTableName(name);
    writer.OpenCursor();
    std::vector<uint8_t> row(writer.GetRecordBufferSize());
    const auto append = [&](int32_t first, int32_t last) {
      writer.UserWriteLockTable();
      for (int32_t value = first; value <= last; value += 2) {
        writer.InitRecord(row.data());
        writer.PutField(2, row.data(), ("R" + std::to_string(value)).c_str());
        writer.PutField(3, row.data(), &value);
        writer.AppendRecord(row.data());
      }
      writer.UserWriteUnlockTable();
    };
    append(2, 6000);

    // Room for every page the reader reads, so that what it read once it
    // does not read again from disk.
    session_->MaxTableIndexBufferSize = 64 * INDEX_BUFFER_BYTES_PER_PAGE;
    TDataCursor reader(*db_);
    reader.SetTableName(name);
    reader.OpenCursor();
    std::vector<uint8_t> low(reader.GetRecordBufferSize());
    std::vector<uint8_t> high(reader.GetRecordBufferSize());
    const int32_t lowValue = c.range ? 2001 : 0;
    const int32_t highValue = c.range ? 4000 : 1000000;
    if (c.range) {
      reader.InitRecord(low.data());
      reader.InitRecord(high.data());
      reader.PutField(3, low.data(), &lowValue);
      reader.PutField(3, high.data(), &highValue);
      reader.SetRange(false, low.data(), 1, high.data(), 1);
    }
    // On the last record: the pages at both ends of the order are cached.
    std::vector<uint8_t> buffer(reader.GetRecordBufferSize());
    reader.SetToEnd();
    ASSERT_EQ(reader.GetPriorRecord(buffer.data()), 0) << c.what;
    ASSERT_FALSE(reader.Table().ReadLocked()) << c.what;
    // Odd values from the start of the range on: positions in the tree move
    // and the range holds 100 keys more.
    append(2001, 2199);
    TFilter* filter = reader.AddFilter(nullptr, "Value <> 3000", nullptr, true, nullptr, {});
    EXPECT_EQ(ErrorOf([&] { reader.ActivateFilter(filter); }), 0) << c.what;
    EXPECT_FALSE(reader.Table().ReadLocked()) << c.what;

    std::vector<int32_t> expected;
    for (int32_t value = 2; value <= 6000; value += 2) expected.push_back(value);
    for (int32_t value = 2001; value <= 2199; value += 2) expected.push_back(value);
    std::erase_if(expected, [&](int32_t value) {
      return value < lowValue || value > highValue || value == 3000;
    });
    std::sort(expected.begin(), expected.end());
    int32_t count = -1;
    EXPECT_EQ(ErrorOf([&] { count = reader.GetRecordCount(); }), 0) << c.what;
    EXPECT_EQ(count, static_cast<int32_t>(expected.size())) << c.what;
    std::vector<int32_t> seen;
    EXPECT_EQ(ErrorOf([&] {
                reader.SetToBegin();
                while (reader.GetNextRecord(buffer.data()) == 0) {
                  int32_t value = 0;
                  bool isNull = false;
                  reader.GetField(3, buffer.data(), &value, isNull);
                  seen.push_back(value);
                }
              }),
              0)
        << c.what;
    EXPECT_EQ(seen, expected) << c.what;
  }
}

}  // namespace
}  // namespace tessel::testing
