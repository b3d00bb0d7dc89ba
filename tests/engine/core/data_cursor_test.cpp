// The cursor: opening, physical navigation, bookmarks, record blocks and
// change detection between cursors.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/codec.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/maintenance/maintenance_report.h"
#include "engine/core/maintenance/table_repair.h"
#include "engine/core/text/text_index.h"
#include "engine/support/exp_token.h"
#include "engine/support/expression.h"
#include "engine/support/expression_parser.h"
#include "platform/os/fault_injection.h"
#include "tests/engine/core/table_fixture.h"

namespace tessel::testing {
namespace {

// Fixture for cursors over table "T". MakeTable builds and closes the table, OpenCursor opens
// cursors from the same db_, and those cursors share one table object. A helper that takes a
// TDataTable therefore changes the records another cursor sees, without going through that cursor.
class DataCursorTest : public TTableTest {
 protected:
  // A SmallDefinition table "T" with `count` records (Value = 1 .. count)
  // of which those in `deleted` are freed again; closed afterwards.
  void MakeTable(int32_t count, const std::vector<int32_t>& deleted = {},
                 TTableDefinition definition = SmallDefinition()) {
    // The records are appended first and freed afterwards, so `deleted` names physical numbers in
    // 1 .. count and leaves holes. MakeTable(10, {3, 7}) leaves eight records, with 1, 2, 4 at the
    // front. Closing at the end makes the next OpenCursor a first open of the table.
    TDataTable& table = Create("T", definition);
    AppendRecords(table, count, [&](uint8_t* image, int32_t n) { FillSmall(table, image, n); });
    for (int32_t n : deleted) DeleteRecord(table, n);
    Close(&table);
  }

  // Name and exclusive mode have to be set before the open: on an open cursor both setters raise
  // TESSEL_TABLEOPEN. A failing open raises too, so a returned cursor is open. It stands before
  // the first record, not on it.
  std::unique_ptr<TDataCursor> OpenCursor(bool exclusive = false) {
    auto cursor = std::make_unique<TDataCursor>(*db_);
    cursor->SetTableName("T");
    cursor->SetExclusive(exclusive);
    cursor->OpenCursor();
    return cursor;
  }

  // Frees record n at the table level and writes it out, as another cursor
  // deleting it would.
  static void DeleteRecord(TDataTable& table, int32_t n) { FreeRecord(table, n); }

  // Changes field 3 of record n below the cursors: fetch the record, edit its image in place, put
  // it back, flush. It takes no lock itself. A failed ASSERT here returns from this helper alone,
  // so the calling test goes on and records the failure.
  static void ModifyValue(TDataTable& table, int32_t n, int32_t value) {
    TRecord* record = nullptr;
    ASSERT_TRUE(table.GetRecord(nullptr, n, false, false, READ_FORWARD, record));
    TFieldDefinition field{};
    table.GetFieldDefinitionByPos(3, field);
    PutFieldValue(record->GetRecordBufferPtr(), field, &value, false, 0, 0);
    // The image was edited directly through its buffer, so the record is marked changed by hand
    // before it is given back and flushed.
    record->SetChanged(true);
    table.PutRecord(record);
    table.FlushBuffers(false, true, false, false, false);
  }

  // Reads field 3 from a record image. Null comes back as -1, which cannot be mistaken for a value
  // made by MakeTable, since those start at 1.
  static int32_t Value(const TDataCursor& cursor, const uint8_t* buffer) {
    int32_t value = 0;
    bool isNull = true;
    cursor.GetField(3, buffer, &value, isNull);
    return isNull ? -1 : value;
  }

  // Gives 0 whenever GetCurrentRecord returns a code, for example before the first record or after
  // the last. A test can thus compare "no record" (0), null (-1) and a real value with one number.
  static int32_t CurrentValue(TDataCursor& cursor) {
    std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
    if (cursor.GetCurrentRecord(buffer.data()) != 0) return 0;
    return Value(cursor, buffer.data());
  }

  // The size is asked from the cursor rather than assumed. The bytes are a copy, so a test can
  // move the cursor on or change the table and come back to the place later.
  static std::vector<uint8_t> Bookmark(const TDataCursor& cursor) {
    std::vector<uint8_t> bookmark(static_cast<size_t>(cursor.GetBookmarkSize()));
    cursor.GetBookmark(bookmark.data());
    return bookmark;
  }

  // The values of a whole walk, forward or backward, ending with the code
  // that stopped it.
  static std::vector<int32_t> Walk(TDataCursor& cursor, bool forward, uint16_t& stop) {
    // The walk starts from wherever the cursor stands and does not return that record itself: from
    // record 8 of 10, forward gives 9 and 10. It leaves the cursor past the end it ran into, so a
    // walk the other way then covers the whole table. Any non-zero code ends the loop, errors
    // included, which is why callers check `stop`.
    std::vector<int32_t> values;
    std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
    for (;;) {
      stop = forward ? cursor.GetNextRecord(buffer.data()) : cursor.GetPriorRecord(buffer.data());
      if (stop != 0) break;
      values.push_back(Value(cursor, buffer.data()));
    }
    return values;
  }
};

// An empty table is at its beginning and its end at once. The current record is then
// TESSEL_NOCURRREC, unlike in a table with records, where a cursor that ran off an end keeps
// reporting TESSEL_EOF or TESSEL_BOF.
TEST_F(DataCursorTest, EmptyTableHasNoRecordAtAll) {
  MakeTable(0);
  auto cursor = OpenCursor();
  EXPECT_TRUE(cursor->AtBeginning());
  EXPECT_TRUE(cursor->AtEnd());
  // Filled with a non-zero byte so that the check for a cleared buffer can fail if GetNextRecord
  // leaves it untouched.
  std::vector<uint8_t> buffer(cursor->GetRecordBufferSize(), 0xEE);
  EXPECT_EQ(cursor->GetNextRecord(buffer.data()), TESSEL_EOF);
  EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0)) << "the buffer is cleared";
  EXPECT_EQ(cursor->GetPriorRecord(buffer.data()), TESSEL_BOF);
  EXPECT_EQ(cursor->GetCurrentRecord(buffer.data()), TESSEL_NOCURRREC);
  EXPECT_EQ(cursor->GetRecordCount(), 0);
  EXPECT_EQ(cursor->GetRecordNumber(), 0);
  EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 0);
  EXPECT_FALSE(cursor->SetToRecordNumber(1));
}

// Two numberings run side by side here. The physical number is the record's place in the file,
// holes included; the logical number counts visible records. Physical 4 is logical 3, because
// record 3 is freed.
TEST_F(DataCursorTest, PhysicalWalkSkipsDeletedRecordsInBothDirections) {
  MakeTable(10, {3, 7});
  auto cursor = OpenCursor();
  EXPECT_EQ(cursor->GetRecordCount(), 8);
  EXPECT_EQ(cursor->GetActualRecordCount(), 8);
  // The ten used places include the two freed ones, while both record counts leave them out: 10 -
  // 2 = 8.
  EXPECT_EQ(cursor->GetPhysicalRecordsUsed(), 10);

  std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
  const std::vector<int32_t> physical = {1, 2, 4, 5, 6, 8, 9, 10};
  for (size_t i = 0; i < physical.size(); ++i) {
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(Value(*cursor, buffer.data()), physical[i]);
    EXPECT_EQ(cursor->GetRecordNumber(), static_cast<int32_t>(i + 1));
    EXPECT_EQ(cursor->GetPhysicalRecordNumber(), physical[i]);
    EXPECT_EQ(GetRecordNo(buffer.data()), physical[i]);
  }
  EXPECT_EQ(cursor->GetNextRecord(buffer.data()), TESSEL_EOF);
  // Running off the end leaves the cursor after the last record, not on it. The current record
  // repeats the end code, and the backward walk below starts with 10 without a SetToEnd.
  EXPECT_EQ(cursor->GetCurrentRecord(buffer.data()), TESSEL_EOF);

  // From the end backward, then the beginning again.
  uint16_t stop = 0;
  EXPECT_EQ(Walk(*cursor, false, stop), std::vector<int32_t>({10, 9, 8, 6, 5, 4, 2, 1}));
  EXPECT_EQ(stop, TESSEL_BOF);
  EXPECT_EQ(cursor->GetCurrentRecord(buffer.data()), TESSEL_BOF);
  EXPECT_EQ(Walk(*cursor, true, stop), physical);

  // SetToEnd stands behind the last record, so one GetPriorRecord is needed to reach it.
  // SetToBegin mirrors this with GetNextRecord.
  cursor->SetToEnd();
  EXPECT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
  EXPECT_EQ(Value(*cursor, buffer.data()), 10);
  EXPECT_EQ(cursor->GetRecordNumber(), 8);
  cursor->SetToBegin();
  EXPECT_EQ(cursor->GetNextRecord(buffer.data()), 0);
  EXPECT_EQ(Value(*cursor, buffer.data()), 1);
}

TEST_F(DataCursorTest, PositioningByLogicalAndPhysicalNumber) {
  MakeTable(10, {3, 7});
  auto cursor = OpenCursor();
  struct TCase {
    const char* what;
    bool logical;
    int32_t n;
    int32_t value;        // of the record reached, 0 for none
    int32_t recordNumber; // logical number afterwards
  };
  // The visible records are 1 2 4 5 6 8 9 10. Physical 7 is freed, so the cursor goes on to 8, the
  // sixth of them. Numbers outside the table are pulled to the nearest end, so -5 gives record 1
  // and 99 gives record 10, whose logical number is 8.
  const TCase cases[] = {
      {"logical 3", true, 3, 4, 3},
      {"logical 8 is the last", true, 8, 10, 8},
      {"physical 3 is deleted: the next visible", false, 3, 4, 3},
      {"physical 7 is deleted: the next visible", false, 7, 8, 6},
      {"physical below 1 is the first", false, -5, 1, 1},
      {"physical beyond the table is the last", false, 99, 10, 8},
  };
  for (const TCase& c : cases) {
    if (c.logical) {
      EXPECT_TRUE(cursor->SetToRecordNumber(c.n)) << c.what;
    } else {
      cursor->GotoPhysicalRecordNumber(c.n);
    }
    EXPECT_EQ(CurrentValue(*cursor), c.value) << c.what;
    EXPECT_EQ(cursor->GetRecordNumber(), c.recordNumber) << c.what;
  }

  // Physical number 0 is a case of its own: it does not count as "below 1" as -5 does, but leaves
  // the position alone. The cursor is put on record 2 first, so that a jump to the first record
  // would show.
  cursor->SetToRecordNumber(2);
  cursor->GotoPhysicalRecordNumber(0);
  EXPECT_EQ(CurrentValue(*cursor), 2) << "record 0 leaves the cursor where it is";

  // With eight visible records, logical 9 does not exist. The failed move still changes the
  // position: the cursor ends up after the last record, and one step back gives 10.
  EXPECT_FALSE(cursor->SetToRecordNumber(9)) << "one beyond the last";
  EXPECT_TRUE(cursor->AtEnd());
  std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
  EXPECT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
  EXPECT_EQ(Value(*cursor, buffer.data()), 10);
}

// Follows a cursor's position and its saved bookmarks while another cursor deletes and appends
// records. Changes are made at the table level, so the reader has to notice them by itself at its
// next operation.
TEST_F(DataCursorTest, BookmarksSurviveChangesByAnotherCursor) {
  MakeTable(10);
  auto reader = OpenCursor();
  auto writer = OpenCursor();
  // An ASSERT, because the rest relies on it: the changes made through writer->Table() reach the
  // reader through the shared object.
  ASSERT_EQ(&reader->Table(), &writer->Table()) << "one shared table object";

  ASSERT_TRUE(reader->SetToRecordNumber(5));
  const std::vector<uint8_t> five = Bookmark(*reader);
  ASSERT_TRUE(reader->SetToRecordNumber(8));
  const std::vector<uint8_t> eight = Bookmark(*reader);
  EXPECT_EQ(reader->CompareBookmarks(five.data(), eight.data()), -1);
  EXPECT_EQ(reader->CompareBookmarks(eight.data(), five.data()), 1);
  EXPECT_EQ(reader->CompareBookmarks(five.data(), five.data()), 0);

  // The other cursor deletes records 5 and 6 and appends one.
  DeleteRecord(writer->Table(), 5);
  DeleteRecord(writer->Table(), 6);
  // The callback ignores the record number it is given and stores Value 11. The walk further down
  // finds 11 after 10, so the new record did not take one of the freed places 5 or 6, and the
  // bookmark of record 5 stays without a record.
  AppendRecords(writer->Table(), 1,
                [&](uint8_t* image, int32_t) { FillSmall(writer->Table(), image, 11); });

  // The reader still stands on record 8, now the 6th, and sees the change.
  std::vector<uint8_t> buffer(reader->GetRecordBufferSize());
  ASSERT_EQ(reader->GetCurrentRecord(buffer.data()), 0);
  EXPECT_EQ(Value(*reader, buffer.data()), 8);
  // In front of record 8 there are now 1, 2, 3, 4 and 7, which makes it the sixth. The count is 10
  // - 2 + 1 = 9.
  EXPECT_EQ(reader->GetRecordNumber(), 6);
  EXPECT_EQ(reader->GetRecordCount(), 9);

  // The call returns false and moves the cursor all the same. Records 5 and 6 are both gone, so it
  // lands on 7. With the second argument true the same landing counts as success.
  EXPECT_FALSE(reader->SetToBookmark(five.data())) << "record 5 is gone";
  EXPECT_EQ(CurrentValue(*reader), 7) << "the next visible record";
  EXPECT_TRUE(reader->SetToBookmark(five.data(), true)) << "nearest accepts it";
  EXPECT_TRUE(reader->SetToBookmark(eight.data()));
  EXPECT_EQ(CurrentValue(*reader), 8);
  uint16_t stop = 0;
  EXPECT_EQ(Walk(*reader, true, stop), std::vector<int32_t>({9, 10, 11}));

  // A cursor before the first record stays there through a change.
  reader->SetToBegin();
  DeleteRecord(writer->Table(), 1);
  EXPECT_EQ(reader->GetNextRecord(buffer.data()), 0);
  EXPECT_EQ(Value(*reader, buffer.data()), 2);
}

// The first walk loads the 50 records into the table object's cache and the second is served from
// it. This needs a cache that holds all 50 records.
TEST_F(DataCursorTest, TwoCursorsOfOneTableShareItsRecords) {
  MakeTable(50);
  auto first = OpenCursor();
  auto second = OpenCursor();
  TDataTable& table = first->Table();
  uint16_t stop = 0;
  ASSERT_EQ(Walk(*first, true, stop).size(), 50u);
  // Both counters are taken between the walks, so that the comparison covers the second walk
  // alone. Reads must stay exactly equal, while the hits may grow by more than one a record, hence
  // the lower bound of 50.
  const uint32_t reads = table.GetDataRecordReads();
  const uint32_t hits = table.GetDataRecordCacheHits();
  EXPECT_EQ(Walk(*second, true, stop).size(), 50u);
  EXPECT_EQ(table.GetDataRecordReads(), reads) << "the second walk reads nothing from disk";
  EXPECT_GE(table.GetDataRecordCacheHits(), hits + 50);
}

// Block reads fill an array of record-sized slots and a parallel array of 4-byte bookmarks.
// `count` goes in as the number of slots wanted and comes back as the number of records read, so
// it has to be set again before each call.
TEST_F(DataCursorTest, RecordBlocksFillSlotsAndReportTheirEnd) {
  MakeTable(6, {2});  // visible: 1 3 4 5 6
  auto cursor = OpenCursor();
  const uint16_t size = cursor->GetRecordBufferSize();
  std::vector<uint8_t> buffers(size * 8u);
  std::vector<uint8_t> marks(4u * 8u);
  // Reads slots from the front of the array. It does not fit a short ReadPriorRecordBlock, whose
  // records stay in the last slots.
  auto values = [&](int32_t count) {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < count; ++i) v.push_back(Value(*cursor, buffers.data() + i * size));
    return v;
  };
  auto mark = [&](int32_t i) { return static_cast<int32_t>(LoadLe32(marks.data() + 4 * i)); };

  int32_t count = 3;
  EXPECT_EQ(cursor->ReadFirstRecordBlock(count, buffers.data(), marks.data()), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(values(3), std::vector<int32_t>({1, 3, 4}));
  EXPECT_EQ(mark(1), 3) << "bookmarks are physical record numbers";

  // The first block ended on 4, so 5 and 6 are left for three slots. The end code comes together
  // with two good records: TESSEL_EOF here does not mean that nothing was read.
  count = 3;
  EXPECT_EQ(cursor->ReadNextRecordBlock(count, buffers.data(), marks.data()), TESSEL_EOF);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(values(2), std::vector<int32_t>({5, 6}));

  // Eight slots for five visible records. Reading backward would leave them in the last slots, and
  // this call shifts them to the front, bookmarks included, so slot 0 holds record 1.
  count = 8;
  EXPECT_EQ(cursor->ReadLastRecordBlock(count, buffers.data(), marks.data()), TESSEL_EOF)
      << "a block read reports the end of data as 8706 in either direction";
  EXPECT_EQ(count, 5);
  EXPECT_EQ(values(5), std::vector<int32_t>({1, 3, 4, 5, 6})) << "moved to the front";
  EXPECT_EQ(mark(0), 1);

  // Logical 4 among 1 3 4 5 6 is value 5. The prior block starts with the record before it, so two
  // slots get 3 and 4, still in ascending order.
  cursor->SetToRecordNumber(4);  // value 5
  count = 2;
  EXPECT_EQ(cursor->ReadPriorRecordBlock(count, buffers.data(), marks.data()), 0);
  EXPECT_EQ(values(2), std::vector<int32_t>({3, 4})) << "last slot first";
  // One record, value 1, is left before the block just read. It is put into slot 2 of 3 and stays
  // there: unlike ReadLastRecordBlock, a short prior block is not moved to the front.
  count = 3;
  EXPECT_EQ(cursor->ReadPriorRecordBlock(count, buffers.data(), marks.data()), TESSEL_EOF);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Value(*cursor, buffers.data() + 2 * size), 1);
  EXPECT_EQ(cursor->GetPriorRecord(buffers.data()), TESSEL_BOF) << "single steps keep 8705";

  // Positions are logical numbers and the record at the position is part of the block. Position 5
  // is the last record, so it gives one record for two slots, and position 6 gives none with count
  // 0. The returned code is left unchecked here.
  for (const auto& [position, expected] :
       std::vector<std::pair<int32_t, std::vector<int32_t>>>{
           {1, {1, 3}}, {2, {3, 4}}, {4, {5, 6}}, {5, {6}}, {6, {}}}) {
    count = 2;
    cursor->ReadAbsoluteRecordBlock(position, count, buffers.data(), marks.data());
    EXPECT_EQ(values(count), expected) << "from position " << position;
  }

  // In physical order a bookmark is the record number in four little-endian bytes, so the test can
  // make one by hand without visiting the record.
  uint8_t bookmark[4];
  StoreLe32(bookmark, 4);
  count = 2;
  EXPECT_EQ(cursor->ReadBookmarkRecordBlock(count, bookmark, buffers.data(), marks.data(), true),
            0);
  EXPECT_EQ(values(2), std::vector<int32_t>({4, 5}));
  // With the last argument true, the cursor goes back to the bookmarked record after reading 4 and
  // 5, instead of staying where the block ended.
  EXPECT_EQ(CurrentValue(*cursor), 4) << "restored to the bookmark";
  StoreLe32(bookmark, 2);
  count = 2;
  EXPECT_EQ(cursor->ReadBookmarkRecordBlock(count, bookmark, buffers.data(), marks.data(), false),
            TESSEL_EOF);
  EXPECT_EQ(count, 0) << "a bookmark of a deleted record is not found";
}

// Refreshes three slots from their bookmarks so that each ends in a different state: record 2 is
// cached, record 3 is deleted, and record 4 has to be read from disk while reads fail.
TEST_F(DataCursorTest, RefreshRecordBlockMarksGoneAndFailedRecords) {
  session_->MaxTableDataBufferCount = 1;  // every record not current is read from disk
  session_->SetStrictChangeDetection(true);
  MakeTable(6);
  auto cursor = OpenCursor();
  auto other = OpenCursor();
  const uint16_t size = cursor->GetRecordBufferSize();
  std::vector<uint8_t> buffers(size * 3u, 0xEE);
  std::vector<uint8_t> marks(12);
  // The bookmarks for records 2, 3 and 4, in slot order.
  for (int32_t i = 0; i < 3; ++i) StoreLe32(marks.data() + 4 * i, static_cast<uint32_t>(i + 2));
  DeleteRecord(other->Table(), 3);
  // With room for one record in the cache, this move decides which of the three can be served
  // without a disk read. Record 3 is already freed by now, but logical 2 is still physical 2.
  cursor->SetToRecordNumber(2);  // record 2 is now the cached one

  // The read lock is taken beforehand, so the operation's own lock reads no
  // header; from then on every read fails.
  cursor->Table().ReadLockTable();
  os::TFaultInjectionOS faults;
  os::TScopedOS installed(faults);
  faults.FailCall(os::opFileReadAt, 1, EIO, true);
  cursor->RefreshRecordBlock(3, buffers.data(), marks.data());
  faults.ClearFaults();
  EXPECT_FALSE(cursor->Table().ReadLocked()) << "the operation released the lock";

  // The first byte of a slot tells the outcome. A gone or failed slot holds an error code in the
  // four bytes after it instead of a record image, so the status must be looked at before the
  // fields.
  const uint8_t* slot = buffers.data();
  EXPECT_EQ(slot[0], BLOCK_RECORD_READ);
  EXPECT_EQ(Value(*cursor, slot), 2);
  slot += size;
  EXPECT_EQ(slot[0], BLOCK_RECORD_GONE);
  EXPECT_EQ(LoadLe32(slot + 1), TESSEL_KEYORRECDELETED);
  slot += size;
  // Record 4 is not in the one-record cache and its read fails. The failure stays in its own slot:
  // the call raises nothing, and the slots before it keep their results.
  EXPECT_EQ(slot[0], BLOCK_RECORD_FAILED);
  EXPECT_NE(LoadLe32(slot + 1), 0u) << "the code of the failed read";
}

TEST_F(DataCursorTest, FirstOpenChecksTheHeaderAndLaterOpensDoNot) {
  MakeTable(3);
  auto first = OpenCursor();
  // Damage the file behind the open table: no longer whole records.
  std::string bytes = ReadFileBytes(DataPath("T"));
  // Three stray bytes make the data size something other than a whole number of records. The file
  // is changed beside the open table object, which does not look at it again for the second
  // cursor.
  WriteFileBytes(DataPath("T"), bytes + "xyz");
  auto second = OpenCursor();
  EXPECT_TRUE(second->IsOpen()) << "the table was open already: no check";
  // Both cursors have to go, because the table object stays open as long as one of them uses it.
  // The third open is then a first open again and checks the header.
  first.reset();
  second.reset();
  TDataCursor third(*db_);
  third.SetTableName("T");
  EXPECT_EQ(ErrorOf([&] { third.OpenCursor(); }), TESSEL_HEADERCORRUPT);
  EXPECT_FALSE(third.IsOpen());
  EXPECT_FALSE(db_->GetHasOpenTables()) << "a failed open gives the table back";
}

// Password callback that supplies the password and asks for another try by returning true.
// `userData` must point to a pair of the session and a call counter, as set up in the test below.
bool AddSecret(void* userData) {
  auto* calls = static_cast<std::pair<TDataSession*, int>*>(userData);
  ++calls->second;
  calls->first->AddPassword("Secret");
  return true;
}

// Password callback that gives up: it counts the call and returns false, and the open then fails
// with the rights error. `userData` is a plain int here, not the pair AddSecret takes.
bool Refuse(void* userData) {
  ++*static_cast<int*>(userData);
  return false;
}

// One cursor is opened four times, so this also shows that a failed open leaves it fit for another
// attempt and that a callback can be set in between.
TEST_F(DataCursorTest, EncryptedTableNeedsItsPassword) {
  TTableDefinition definition = SmallDefinition();
  definition.Encrypted = true;
  definition.Password = "Secret";
  MakeTable(2, {}, definition);

  TDataCursor cursor(*db_);
  cursor.SetTableName("T");
  EXPECT_EQ(ErrorOf([&] { cursor.OpenCursor(); }), TESSEL_NOTSUFFTABLERIGHTS);
  int refusals = 0;
  cursor.SetPasswordCallback(Refuse, &refusals);
  EXPECT_EQ(ErrorOf([&] { cursor.OpenCursor(); }), TESSEL_NOTSUFFTABLERIGHTS);
  // One call means that a refusal ends the open; the callback is not asked again.
  EXPECT_EQ(refusals, 1);
  session_->AddPassword("secret");  // passwords compare exactly
  EXPECT_EQ(ErrorOf([&] { cursor.OpenCursor(); }), TESSEL_NOTSUFFTABLERIGHTS);

  // The callback adds the password with its exact case while the open is under way, and that same
  // OpenCursor call then succeeds after asking once.
  std::pair<TDataSession*, int> calls{session_.get(), 0};
  cursor.SetPasswordCallback(AddSecret, &calls);
  cursor.OpenCursor();
  EXPECT_EQ(calls.second, 1);
  EXPECT_EQ(CurrentValue(cursor), 0) << "before the first record";
  std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
  ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
  EXPECT_EQ(Value(cursor, buffer.data()), 1) << "records are deciphered";
}

TEST_F(DataCursorTest, OptionsFieldsAndTheirErrors) {
  MakeTable(1);
  auto cursor = OpenCursor();
  EXPECT_EQ(ErrorOf([&] { cursor->SetExclusive(true); }), TESSEL_TABLEOPEN);
  EXPECT_EQ(ErrorOf([&] { cursor->SetTableName("U"); }), TESSEL_TABLEOPEN);
  // The cursor was opened shared, so a check for exclusive access has to raise.
  EXPECT_EQ(ErrorOf([&] { cursor->CheckExclusive(); }), TESSEL_NEEDEXCLACCESS);
  cursor->SetIsResultSet(true);  // allowed at any time

  EXPECT_EQ(cursor->GetFieldCount(), 3);
  // Field names are matched without regard to case: "NAME" finds the field whose source name is
  // "T.Name". The source parts name the table, field and database the column comes from.
  const TFieldDefinition name = cursor->GetFieldDefinitionByName("NAME");
  EXPECT_EQ(static_cast<int>(name.FieldNumber), 2);
  EXPECT_EQ(name.SourceName.Str(), "T.Name");
  EXPECT_EQ(static_cast<int>(name.SourceFieldNumber), 2);
  EXPECT_EQ(name.SourceDatabase.Str(), dir_.Path());
  EXPECT_TRUE(cursor->HasAutoInc());
  EXPECT_TRUE(cursor->FieldExists("value"));

  std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
  int32_t value = 0;
  bool isNull = false;
  // Caught by hand rather than through ErrorOf, because the field and table carried by the
  // exception are checked as well as its code.
  try {
    cursor->GetField(4, buffer.data(), &value, isNull);
    ADD_FAILURE() << "no field 4";
  } catch (const ETesselEngineError& e) {
    EXPECT_EQ(e.ErrorCode, TESSEL_OUTOFRANGE);
    EXPECT_EQ(e.ErrorField, "4");
    EXPECT_EQ(e.ErrorTable, "T");
  }
  EXPECT_EQ(ErrorOf([&] { cursor->GetFieldDefinitionByName("Nope"); }), TESSEL_OUTOFRANGE);
  EXPECT_EQ(ErrorOf([&] { cursor->GetFieldDefinitionByNumber(9); }), TESSEL_OUTOFRANGE);
  // A null data pointer stores null in the field; it is not an error.
  cursor->PutField(3, buffer.data(), nullptr);
  cursor->GetField(3, buffer.data(), &value, isNull);
  EXPECT_TRUE(isNull);

  auto stripped = std::make_unique<TDataCursor>(*db_);
  stripped->SetTableName("dir/T.DAT");
  EXPECT_EQ(stripped->TableName(), "T") << "stored without path and extension";
  // A cursor that is not open has no order to change.
  EXPECT_EQ(ErrorOf([&] { stripped->SetIndexPos(PHYSICAL_ORDER_POS); }), TESSEL_OSEBADF);
  EXPECT_EQ(ErrorOf([&] { stripped->SetIndexName(""); }), TESSEL_OSEBADF);
}

// A second cursor made from an exclusively opened one. The clone uses the same table object, is
// allowed past the exclusive mode, and starts on the source's current record.
TEST_F(DataCursorTest, CloneSharesAnExclusiveTableAndItsPosition) {
  MakeTable(5);
  auto cursor = OpenCursor(true);
  ASSERT_TRUE(cursor->SetToRecordNumber(3));
  std::unique_ptr<TDataCursor> clone = cursor->CloneCursor();
  EXPECT_TRUE(clone->Exclusive());
  EXPECT_TRUE(clone->OverrideExclusive());
  EXPECT_EQ(&clone->Table(), &cursor->Table());
  EXPECT_EQ(CurrentValue(*clone), 3);
  EXPECT_EQ(clone->GetRecordNumber(), 3);

  // The source appends through the table; the clone sees it.
  AppendRecords(cursor->Table(), 1, [&](uint8_t* image, int32_t) {
    FillSmall(cursor->Table(), image, 6);
  });
  clone->SetToEnd();
  std::vector<uint8_t> buffer(clone->GetRecordBufferSize());
  ASSERT_EQ(clone->GetPriorRecord(buffer.data()), 0);
  EXPECT_EQ(Value(*clone, buffer.data()), 6);
}

// Passing true to GetCurrentRecord fetches for editing: it locks the record and compares it with
// what this cursor read last. A lock belongs to one cursor, so another cursor of the same table
// object is refused as well.
TEST_F(DataCursorTest, FetchForEditingLocksAndDetectsChanges) {
  MakeTable(3);
  auto editor = OpenCursor();
  auto other = OpenCursor();
  std::vector<uint8_t> buffer(editor->GetRecordBufferSize());
  ASSERT_EQ(editor->GetNextRecord(buffer.data()), 0);

  ASSERT_EQ(editor->GetCurrentRecord(buffer.data(), true), 0);
  EXPECT_EQ(editor->LockedRecord(), 1);
  EXPECT_TRUE(editor->RecordIsLocked());
  EXPECT_EQ(ErrorOf([&] { other->UserWriteLockRecord(1); }), TESSEL_RECLOCKFAILED)
      << "edited by a cursor of the same table object";
  editor->UserWriteUnlockRecord();
  EXPECT_EQ(editor->LockedRecord(), 0);
  EXPECT_FALSE(editor->RecordIsLocked());

  // The editor read Value 1 before this change. Its next fetch for editing finds a different
  // record and raises TESSEL_KEYORRECDELETED, though nothing was deleted. The plain read
  // afterwards takes in the new image with 100.
  ModifyValue(other->Table(), 1, 100);
  EXPECT_EQ(ErrorOf([&] { editor->GetCurrentRecord(buffer.data(), true); }),
            TESSEL_KEYORRECDELETED);
  EXPECT_FALSE(editor->RecordIsLocked()) << "the lock is given back";
  ASSERT_EQ(editor->GetCurrentRecord(buffer.data()), 0);
  EXPECT_EQ(Value(*editor, buffer.data()), 100);
}

// --- Blobs ------------------------------------------------------------------------

constexpr int32_t kMemo = 3;  // positions of the blob fields
constexpr int32_t kRaw = 4;

// Records "T" of Id, Name, a memo and a binary blob, with 64-byte blob
// blocks (46 data bytes each), so that short values span several blocks.
TTableDefinition BlobTableDefinition() {
  TTableDefinition d =
      Definition({Field(1, "Id", dtInteger, 0, stAutoInc), Field(2, "Name", dtString, 10),
                  Field(kMemo, "Memo", dtBlob, 0, stMemo), Field(kRaw, "Raw", dtBlob, 0, stBinary)});
  d.BlobBlockSize = 64;
  return d;
}

// Byte i is start + 7 * i, cut to eight bits, so Pattern(3, 'a') is 97, 104, 111. As 7 is odd,
// values repeat after 256 bytes, which is longer than the contents used here; a swapped, lost or
// doubled blob block therefore shows in a comparison.
std::string Pattern(size_t size, uint8_t start) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(start + i * 7);
  return bytes;
}

// Adds blob fields to the cursor fixture. While a blob is open, its field in the record buffer
// holds a handle instead of a block reference, so a buffer belongs to the cursor that opened its
// blobs until they are freed or posted.
class CursorBlobTest : public DataCursorTest {
 protected:
  // "T" with `count` empty records.
  void MakeBlobTable(int32_t count) {
    TDataTable& table = Create("T", BlobTableDefinition());
    // The fill callback does nothing, so both blob fields start as null.
    AppendRecords(table, count, [](uint8_t*, int32_t) {});
    Close(&table);
  }

  // Posts `buffer` as record editing does, inside the table's write lock:
  // new signatures, the chains, the references, then the record itself
  // (a new record when the buffer has no record number).
  static void Post(TDataCursor& cursor, std::vector<uint8_t>& buffer) {
    TDataTable& table = cursor.Table();
    cursor.WriteLockTable();
    // A failed ASSERT returns from the middle of Post and a call may raise. The destructor gives
    // the write lock back on each of these ways out.
    struct TUnlock {
      TDataCursor& cursor;
      ~TUnlock() { cursor.WriteUnlockTable(); }
    } unlock{cursor};
    // These four calls must come before the copy further down. After them the buffer holds block
    // references again and its blobs are closed; copied earlier, a negated handle would end up in
    // the stored record.
    cursor.UpdateBlobSignatures(buffer.data());
    cursor.FlushBlobBuffers();
    cursor.UpdateBlobBlocks(buffer.data());
    cursor.FreeAllBlobs(buffer.data());
    TRecord* record = nullptr;
    // The record number in the buffer chooses between the two cases. A buffer filled by
    // CloneCurrentRecord has none and so becomes a new record; a buffer read from the table
    // updates its own record.
    if (GetRecordNo(buffer.data()) == 0) {
      ASSERT_TRUE(table.GetNextFreeRecord(nullptr, record));
      record->Initialize(true);
    } else {
      ASSERT_TRUE(table.GetRecord(nullptr, GetRecordNo(buffer.data()), false, false,
                                  READ_FORWARD, record));
    }
    // Copies field by field and leaves auto-increment fields out, so the Id already in the table's
    // record stays. The extra byte is the one at field.Offset in front of the value; without it
    // the value would be cut by one byte and the null state could be wrong.
    for (const TFieldDefinition& field : cursor.Fields()) {
      if (IsAutoIncField(field)) continue;
      std::memcpy(record->GetRecordBufferPtr() + field.Offset, buffer.data() + field.Offset,
                  static_cast<size_t>(field.PhysicalSize) + 1);
    }
    record->SetChanged(true);
    table.PutRecord(record);
    table.FlushBuffers(false, true, false, true, false);
  }

  // The whole content of blob field n of `buffer` (opened, read, freed);
  // "<code>" when the open fails.
  static std::string ReadWhole(TDataCursor& cursor, int32_t n, std::vector<uint8_t>& buffer) {
    // Opening writes a handle into `buffer`, which is why it cannot be const, and FreeBlob pairs
    // with that open. An open that fails gives text such as "<code>", so that a comparison with
    // the expected content fails and shows the code.
    int32_t handle = 0;
    const uint16_t code = cursor.OpenBlob(n, buffer.data(), false, handle);
    if (code != 0) return "<" + std::to_string(code) + ">";
    int32_t size = 0;
    EXPECT_EQ(cursor.GetBlobSize(n, buffer.data(), false, size), 0);
    std::string content(static_cast<size_t>(size), '\0');
    int32_t read = 0;
    EXPECT_EQ(cursor.GetBlob(n, buffer.data(), false, read, size, content.data(), 0), 0);
    EXPECT_EQ(read, size);
    EXPECT_EQ(cursor.FreeBlob(n, buffer.data(), false), 0);
    return content;
  }

  // Reads the blob field's four bytes behind its leading byte as a signed number: positive for a
  // block reference, negative for the handle of an open blob, 0 for a null blob.
  static int32_t Reference(const std::vector<uint8_t>& buffer, const TFieldDefinition& field) {
    return static_cast<int32_t>(LoadLe32(buffer.data() + field.Offset + 1));
  }
};

TEST_F(CursorBlobTest, BlobsWrittenThroughOneCursorAreReadThroughAnother) {
  MakeBlobTable(2);
  auto writer = OpenCursor();
  auto reader = OpenCursor();
  const TFieldDefinition memo = writer->GetFieldDefinition(kMemo);
  // With 46 data bytes a block, three blocks hold 138 bytes, so 150 need a fourth that is partly
  // filled. The 46 bytes of `raw` fill one block to its last byte, the edge at which a needless
  // second block could appear.
  const std::string text = Pattern(150, 'a');  // four blocks
  const std::string raw = Pattern(46, 0);       // exactly one block

  std::vector<uint8_t> buffer(writer->GetRecordBufferSize());
  ASSERT_EQ(writer->GetNextRecord(buffer.data()), 0);
  int32_t handle = 0;
  ASSERT_EQ(writer->OpenBlob(kMemo, buffer.data(), false, handle, bmReadWrite), 0);
  EXPECT_GT(handle, 0);
  EXPECT_EQ(Reference(buffer, memo), -handle) << "the record holds the negated handle";
  EXPECT_TRUE(writer->ValidBlobHandle(kMemo, buffer.data(), false));
  EXPECT_TRUE(writer->ValidBlobBufferHandle(handle));
  // Written in two pieces, the second growing the blob.
  ASSERT_EQ(writer->PutBlob(kMemo, buffer.data(), false, 100, text.data(), 0), 0);
  // The last argument is the offset in the blob. Writing 50 bytes at offset 100, its present end,
  // makes it 150 bytes long.
  ASSERT_EQ(writer->PutBlob(kMemo, buffer.data(), false, 50, text.data() + 100, 100), 0);
  ASSERT_EQ(writer->OpenBlob(kRaw, buffer.data(), true, handle, bmWrite), 0)
      << "by the stored definitions";
  ASSERT_EQ(writer->PutBlob(kRaw, buffer.data(), true, 46, raw.data(), 0), 0);
  int32_t size = 0;
  ASSERT_EQ(writer->GetBlobSize(kMemo, buffer.data(), false, size), 0);
  EXPECT_EQ(size, 150);
  Post(*writer, buffer);
  EXPECT_EQ(writer->OpenBlobCount(), 0u);
  EXPECT_GT(Reference(buffer, memo), 0) << "a block reference again";

  std::vector<uint8_t> seen(reader->GetRecordBufferSize());
  ASSERT_EQ(reader->GetNextRecord(seen.data()), 0);
  EXPECT_EQ(ReadWhole(*reader, kMemo, seen), text);
  EXPECT_EQ(ReadWhole(*reader, kRaw, seen), raw);
  EXPECT_FALSE(reader->ValidBlobHandle(kMemo, seen.data(), false)) << "freed";

  // Reads at and past the end, and a second use of an open blob.
  ASSERT_EQ(reader->OpenBlob(kMemo, seen.data(), false, handle), 0);
  // Opening an open blob again gives the same handle and adds a use. It takes two FreeBlob calls
  // below before the handle stops being valid.
  int32_t again = 0;
  ASSERT_EQ(reader->OpenBlob(kMemo, seen.data(), false, again), 0);
  EXPECT_EQ(again, handle) << "the same buffer, one use more";
  EXPECT_EQ(reader->OpenBlobCount(), 1u);
  char part[20] = {};
  int32_t read = -1;
  // 150 - 140 leaves 10 of the 20 bytes asked for. TESSEL_ENDOFBLOB then comes with good data, so
  // a caller has to look at the read count too. Starting at 150, the very end, gives the same code
  // with 0 bytes.
  EXPECT_EQ(reader->GetBlob(kMemo, seen.data(), false, read, 20, part, 140), TESSEL_ENDOFBLOB);
  EXPECT_EQ(read, 10);
  EXPECT_EQ(std::string(part, 10), text.substr(140));
  EXPECT_EQ(reader->GetBlob(kMemo, seen.data(), false, read, 5, part, 150), TESSEL_ENDOFBLOB);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(reader->FreeBlob(kMemo, seen.data(), false), 0);
  EXPECT_TRUE(reader->ValidBlobHandle(kMemo, seen.data(), false)) << "one use is left";
  EXPECT_EQ(reader->FreeBlob(kMemo, seen.data(), false), 0);
  EXPECT_FALSE(reader->ValidBlobHandle(kMemo, seen.data(), false));

  // Shrinking and emptying: an empty blob is posted as null.
  ASSERT_EQ(writer->GetCurrentRecord(buffer.data()), 0);
  ASSERT_EQ(writer->OpenBlob(kMemo, buffer.data(), false, handle), 0);
  ASSERT_EQ(writer->TruncateBlob(kMemo, buffer.data(), false, 10), 0);
  ASSERT_EQ(writer->OpenBlob(kRaw, buffer.data(), false, handle), 0);
  ASSERT_EQ(writer->TruncateBlob(kRaw, buffer.data(), false, 0), 0);
  Post(*writer, buffer);
  ASSERT_EQ(reader->GetCurrentRecord(seen.data()), 0);
  EXPECT_EQ(ReadWhole(*reader, kMemo, seen), text.substr(0, 10));
  bool isNull = false;
  uint8_t value[4];
  reader->GetField(kRaw, seen.data(), value, isNull);
  EXPECT_TRUE(isNull);
  EXPECT_EQ(Reference(seen, reader->GetFieldDefinition(kRaw)), 0);
}

// Runs the same bad argument through the blob calls and expects the same code from each. Blob
// errors come back as return values here, not as exceptions.
TEST_F(CursorBlobTest, BadHandlesOffsetsAndFieldsGiveTheirCodes) {
  MakeBlobTable(1);
  auto cursor = OpenCursor();
  std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
  ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
  const TFieldDefinition memo = cursor->GetFieldDefinition(kMemo);
  std::vector<uint8_t> stray = buffer;  // a reference that is no open handle
  StoreLe32(stray.data() + memo.Offset + 1, static_cast<uint32_t>(-5));
  // A copy of its own, because opening writes the handle into the buffer it is given. `buffer`
  // thereby stays the record whose blob is not open.
  std::vector<uint8_t> open = buffer;
  int32_t handle = 0;
  ASSERT_EQ(cursor->OpenBlob(kMemo, open.data(), false, handle, bmReadWrite), 0);

  char data[8] = {};
  int32_t out = 0;
  struct TCase {
    const char* what;
    int32_t field;
    std::vector<uint8_t>* record;
    int32_t offset;
    uint16_t code;
  };
  const TCase cases[] = {
      {"a blob not open", kMemo, &buffer, 0, TESSEL_INVALIDBLOBHANDLE},
      {"a field that is no blob", 2, &open, 0, TESSEL_NOTABLOB},
      {"a position outside the field list", 9, &open, 0, TESSEL_OUTOFRANGE},
      {"a negative reference that is no handle", kMemo, &stray, 0, TESSEL_INVALIDBLOBOFFSET},
      {"a negative offset", kMemo, &open, -1, TESSEL_INVALIDBLOBLEN},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t* record = c.record->data();
    EXPECT_EQ(cursor->GetBlob(c.field, record, false, out, 4, data, c.offset), c.code);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(cursor->PutBlob(c.field, record, false, 4, data, c.offset), c.code);
    // These calls take no offset, so the negative-offset case does not apply to them. On its valid
    // open blob they would succeed, and FreeBlob would close the one that is counted as open
    // further down.
    if (c.offset == 0) {
      EXPECT_EQ(cursor->GetBlobSize(c.field, record, false, out), c.code);
      EXPECT_EQ(cursor->TruncateBlob(c.field, record, false, 0), c.code);
      EXPECT_EQ(cursor->FreeBlob(c.field, record, false), c.code);
    }
  }
  EXPECT_EQ(cursor->OpenBlob(2, buffer.data(), false, handle), TESSEL_NOTABLOB);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(cursor->OpenBlob(kMemo, stray.data(), false, handle), TESSEL_INVALIDBLOBOFFSET);
  EXPECT_EQ(cursor->TruncateBlob(kMemo, open.data(), false, -1), TESSEL_INVALIDBLOBLEN);
  EXPECT_FALSE(cursor->ValidBlobBufferHandle(5));

  // 128 open blobs at most (one is open already).
  std::vector<std::vector<uint8_t>> records(MAX_OPEN_BLOBS, buffer);
  // Opens 127 blobs, i = 0 .. 126, which with the one from above makes 128. The last element of
  // `records` is kept unopened for the attempt that must fail.
  for (size_t i = 0; i + 1 < MAX_OPEN_BLOBS; ++i) {
    ASSERT_EQ(cursor->OpenBlob(kMemo, records[i].data(), false, handle), 0) << i;
  }
  EXPECT_EQ(cursor->OpenBlob(kRaw, records.back().data(), false, handle), TESSEL_OPENBLOBLIMIT);
  EXPECT_EQ(handle, 0);
  // A refused open must not put a handle into the record, or posting the buffer later would take
  // it for an open blob.
  EXPECT_EQ(Reference(records.back(), cursor->GetFieldDefinition(kRaw)), 0) << "left as it was";

  // Closing frees them all; a closed cursor knows no blob.
  cursor->CloseCursor(false);
  EXPECT_EQ(cursor->OpenBlobCount(), 0u);
  EXPECT_EQ(cursor->GetBlobSize(kMemo, open.data(), false, out), TESSEL_INVALIDBLOBHANDLE);
  EXPECT_EQ(cursor->OpenBlob(kMemo, buffer.data(), false, handle), TESSEL_INVALIDBLOBHANDLE);
}

TEST_F(CursorBlobTest, ClosingDropsUnpostedChangesAndClonesOwnTheirData) {
  MakeBlobTable(1);
  const std::string text = Pattern(120, 'A');
  {
    auto cursor = OpenCursor();
    std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    int32_t handle = 0;
    ASSERT_EQ(cursor->OpenBlob(kMemo, buffer.data(), false, handle, bmReadWrite), 0);
    ASSERT_EQ(cursor->PutBlob(kMemo, buffer.data(), false, 120, text.data(), 0), 0);
    Post(*cursor, buffer);
    // Post freed the blob, so it is opened again before it is changed. The three bytes written
    // next exist in the blob's buffer and are not posted.
    ASSERT_EQ(cursor->OpenBlob(kMemo, buffer.data(), false, handle, bmReadWrite), 0);
    ASSERT_EQ(cursor->PutBlob(kMemo, buffer.data(), false, 3, "xyz", 0), 0);
    cursor->CloseCursor(false);  // with a changed blob that was never posted
  }
  auto cursor = OpenCursor();
  std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
  ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
  EXPECT_EQ(ReadWhole(*cursor, kMemo, buffer), text);

  // A clone of the record holds its own open copy of the blob: posted as a
  // new record it gets a chain of its own, which later changes of the
  // original leave alone.
  std::vector<uint8_t> copy(cursor->GetRecordBufferSize());
  ASSERT_EQ(cursor->CloneCurrentRecord(copy.data()), 0);
  EXPECT_TRUE(cursor->ValidBlobHandle(kMemo, copy.data(), false));
  EXPECT_FALSE(cursor->ValidBlobHandle(kRaw, copy.data(), false)) << "a null blob stays null";
  // The one open blob belongs to `copy`. ReadWhole has freed the blob of `buffer`, and the null
  // field was not opened for the copy.
  EXPECT_EQ(cursor->OpenBlobCount(), 1u);
  Post(*cursor, copy);
  int32_t handle = 0;
  ASSERT_EQ(cursor->OpenBlob(kMemo, buffer.data(), false, handle, bmReadWrite), 0);
  // Emptied first, because PutBlob writes over the bytes from its offset: five bytes at offset 0
  // alone would leave the other 115 of the old text behind them.
  ASSERT_EQ(cursor->TruncateBlob(kMemo, buffer.data(), false, 0), 0);
  ASSERT_EQ(cursor->PutBlob(kMemo, buffer.data(), false, 5, "fresh", 0), 0);
  Post(*cursor, buffer);

  auto reader = OpenCursor();
  std::vector<uint8_t> seen(reader->GetRecordBufferSize());
  ASSERT_EQ(reader->GetNextRecord(seen.data()), 0);
  EXPECT_EQ(ReadWhole(*reader, kMemo, seen), "fresh");
  ASSERT_EQ(reader->GetNextRecord(seen.data()), 0);
  EXPECT_EQ(ReadWhole(*reader, kMemo, seen), text) << "the clone's own chain";
}

TEST_F(CursorBlobTest, FirstOpenChecksTheBlobHeader) {
  MakeBlobTable(1);
  // A free chain starting beyond the blocks of the file.
  const std::string path = dir_.File("T.BLB");
  std::string bytes = ReadFileBytes(path);
  // Damages the header of the blob file while the table is closed. The one record has null blobs,
  // so the file has no block 99 for the chain to start at, and the next first open has to refuse
  // it.
  StoreLe32(bytes.data() + 9, 99);
  WriteFileBytes(path, bytes);
  TDataCursor cursor(*db_);
  cursor.SetTableName("T");
  EXPECT_EQ(ErrorOf([&] { cursor.OpenCursor(); }), TESSEL_HEADERCORRUPT);
  EXPECT_FALSE(cursor.IsOpen());
}

// --- Full-text index ------------------------------------------------------------------

constexpr int32_t kName = 2;

// A filter over a cursor's record: columns by name among the cursor's
// fields, strings read with GetField and memos through the blob API. The
// values always come from `valueSource`, whatever the evaluation's owner.
TDataCursor* valueSource = nullptr;

// Binds a column name of the expression to a field of `valueSource`, and returns false for an
// unknown name. It stores the field's position, which GetField and OpenBlob take later. A blob
// gets size 1 for the time being, as its length is known per record; CursorColumnValue sets the
// real one.
bool ResolveCursorColumn(void*, TExpToken& node) {
  if (!valueSource->FieldExists(node.FieldName)) return false;
  const TFieldDefinition field = valueSource->GetFieldDefinitionByName(node.FieldName);
  node.FieldNumber = field.Position;
  node.DataType = field.DataType;
  node.SubType = field.SubType;
  node.SetDataSize(field.DataType == dtBlob ? 1 : field.PhysicalSize);
  return true;
}

void CursorColumnValue(void*, const uint8_t* record, TExpToken& node) {
  TDataCursor& cursor = *valueSource;
  if (node.DataType != dtBlob) {
    cursor.GetField(node.FieldNumber, record, node.ValueData(), node.IsNull);
    return;
  }
  // OpenBlob writes a handle into the image it works on, and `record` is const. The blob is
  // therefore opened, read and freed on a private copy.
  std::vector<uint8_t> image(record, record + cursor.GetRecordBufferSize());
  int32_t handle = 0;
  int32_t size = 0;
  int32_t read = 0;
  ASSERT_EQ(cursor.OpenBlob(node.FieldNumber, image.data(), false, handle), 0);
  ASSERT_EQ(cursor.GetBlobSize(node.FieldNumber, image.data(), false, size), 0);
  // Room for the memo and its closing zero, made before GetBlob writes into the node. The value
  // pointer is asked for again after this call, not kept from before.
  node.SetDataSize(size + 1);
  ASSERT_EQ(cursor.GetBlob(node.FieldNumber, image.data(), false, read, size, node.ValueData(), 0),
            0);
  node.ValueData()[size] = 0;
  // An empty memo counts as null, which matches how blobs are posted.
  node.IsNull = size == 0;
  ASSERT_EQ(cursor.FreeBlob(node.FieldNumber, image.data(), false), 0);
}

// Adds a text index over a string and a memo field, and a small evaluator for filter expressions.
// Column values come from the global `valueSource`, while the text index parameters come from the
// owner passed to Evaluate, so a test can vary the two separately.
class CursorTextIndexTest : public CursorBlobTest {
 protected:
  // "T" of BlobTableDefinition with slot 32 over Name and Memo, and one
  // record: Name "Red Cat", Memo `memo`.
  void MakeTextTable(const std::string& memo) {
    TDataTable& table = Create("T", BlobTableDefinition());
    // Takes the definition the slot already has, changes its key fields alone and stores it back.
    // This is done before the first record is added.
    TIndexDefinition text = table.IndexFile().GetIndexDefinition(SYS_TEXT_INDEX_SLOT);
    text.KeyFieldCount = 2;
    text.KeyFields[0] = kName;
    text.KeyFields[1] = kMemo;
    table.IndexFile().SetIndexDefinition(SYS_TEXT_INDEX_SLOT, text);
    AppendRecords(table, 1, [](uint8_t*, int32_t) {});
    Close(&table);
    auto cursor = OpenCursor();
    // Posting writes the record through a cursor, because the memo needs the blob calls. The
    // record appended above is empty and is filled here.
    std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    cursor->PutField(kName, buffer.data(), "Red Cat");
    int32_t handle = 0;
    ASSERT_EQ(cursor->OpenBlob(kMemo, buffer.data(), false, handle, bmReadWrite), 0);
    ASSERT_EQ(cursor->PutBlob(kMemo, buffer.data(), false, static_cast<int32_t>(memo.size()),
                              memo.data(), 0),
              0);
    Post(*cursor, buffer);
  }

  // The value of `expression` on the current record of `valueSource`,
  // evaluated with `owner` as the owner, as an integer.
  static int32_t Evaluate(void* owner, const std::string& expression) {
    TExpressionParser parser;
    parser.ErrorTableName = "T";
    parser.Context = "filter expression";
    parser.SetExpression(expression);
    // Loads the first token, from which ParseExpression1 then starts.
    parser.NextToken();
    TExpTokenPtr root = parser.ParseExpression1(0);
    // Binds the column names before anything is evaluated: CursorColumnValue relies on the field
    // position and type that ResolveCursorColumn puts into the nodes.
    VerifyExpressionToken(TESSEL_INVALIDFILTER, "db", "T", false, false, ResolveCursorColumn,
                          owner, nullptr, root.get(), "filter expression");
    std::vector<uint8_t> record(valueSource->GetRecordBufferSize());
    EXPECT_EQ(valueSource->GetCurrentRecord(record.data()), 0);
    TExpTokenPtr value =
        EvaluateExpressionToken(root.get(), record.data(), owner, 0, 0, CursorColumnValue);
    // Results come in two widths, so the size decides how many bytes are read. Four bytes taken
    // from a two-byte result would read beyond the value.
    return value->DataSize == 2 ? LoadLe16(value->ValueData())
                                : static_cast<int32_t>(LoadLe32(value->ValueData()));
  }
};

TEST_F(CursorTextIndexTest, ParametersSetThroughACursorAreStoredWhenItCloses) {
  MakeTextTable("memo");
  auto keeper = OpenCursor();  // keeps the table object open throughout
  auto writer = OpenCursor();
  EXPECT_EQ(writer->TextIndex().TextFields().size(), 2u);
  EXPECT_EQ(writer->GetTextStopWords().Count(), 22) << "a new table has the defaults";
  EXPECT_EQ(keeper->GetTextStopWords().Count(), 22);

  const std::vector<std::string> stop = {"cat", "dog"};
  const TCharSet space = StringToCharSet(" ;");
  const TCharSet include = StringToCharSet("abcdefghijklmnopqrstuvwxyz");
  writer->SetTextIndexParams(&stop, space, include);
  EXPECT_EQ(writer->GetTextStopWords().Items(), (std::vector<std::string>{"cat", "dog"}));
  // Opened after the parameters were set but before the writer closes. It still loads the
  // defaults, which shows that the new ones are held by the writing cursor until then.
  auto early = OpenCursor();
  EXPECT_EQ(early->GetTextStopWords().Count(), 22) << "nothing is written before the close";
  writer->CloseCursor(false);

  // Cursors load once: those that loaded before keep their copy; one
  // opened after the close reads what the close wrote.
  EXPECT_EQ(early->GetTextStopWords().Count(), 22);
  auto later = OpenCursor();
  EXPECT_EQ(later->GetTextStopWords().Items(), (std::vector<std::string>{"cat", "dog"}));
  EXPECT_EQ(later->GetTextSpaceChars(), space);
  EXPECT_EQ(later->GetTextIncludeChars(), include);

  // On disk: the table opened anew after every cursor is gone.
  keeper.reset();
  early.reset();
  later.reset();
  TDataTable* table = Open("T", false);
  TIndexFileTextParams storage(table->IndexFile(), nullptr, "db", "T");
  TTextIndexParams params;
  storage.ReadTextIndexParams(params);
  EXPECT_EQ(params.StopWords().Items(), (std::vector<std::string>{"cat", "dog"}));
  Close(table);

  // Unchanged parameters are not written: a cursor that only read them
  // leaves the index file as it was.
  const std::string before = ReadFileBytes(dir_.File("T.IDX"));
  // The cursor is a temporary and is destroyed at the end of this statement, so the file is
  // compared after that cursor is gone.
  OpenCursor()->GetTextStopWords();
  EXPECT_EQ(ReadFileBytes(dir_.File("T.IDX")), before);
}

// Dropping every index and then emptying the table keeps the stored
// parameters, and the table closes, reopens and verifies clean. Enough
// keys that the exclusive cursor's caches write pages out while the
// indexes are freed, before the files are cut back.
TEST_F(CursorTextIndexTest, ParametersSurviveDeletingAllIndexesAndEmptying) {
  MakeTextTable("memo");
  {
    // A first cursor stores the parameters by closing. The second one, opened after it, drops the
    // indexes and empties the table with the parameters already on disk.
    auto cursor = OpenCursor(true);
    const std::vector<std::string> stop = {"cat", "dog"};
    cursor->SetTextIndexParams(&stop, StringToCharSet(" ;"), StringToCharSet("abc"));
    cursor->CloseCursor(false);
  }
  auto cursor = OpenCursor(true);
  cursor->AddSecondaryIndex(IndexDef("ByName", {2}, false));
  std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
  for (int n = 0; n < 300; ++n) {
    cursor->InitRecord(buffer.data());
    // Two words a record, for example "w2 x14" for n = 2, so that 300 records put many different
    // keys into both the text index and ByName.
    const std::string name = "w" + std::to_string(n) + " x" + std::to_string(n * 7);
    cursor->PutField(kName, buffer.data(), name.c_str());
    cursor->AppendRecord(buffer.data());
  }
  // The order matters for this test: the indexes go while the table still has its records, and the
  // table is emptied when no index is left.
  cursor->DeleteAllIndexes();
  cursor->EmptyTable();
  EXPECT_EQ(cursor->GetRecordCount(), 0);
  cursor->CloseCursor(false);
  cursor.reset();

  // The cursor is handed to RepairTable configured but not open.
  TDataCursor verify(*db_);
  verify.SetTableName("T");
  verify.SetExclusive(true);
  TMaintenanceReport report;
  EXPECT_TRUE(RepairTable(verify, {}, report));

  auto reopened = OpenCursor();
  EXPECT_EQ(reopened->GetRecordCount(), 0);
  // The buffer may be null when just the move and its code are wanted.
  EXPECT_EQ(reopened->GetNextRecord(nullptr), TESSEL_EOF);
  EXPECT_EQ(reopened->GetTextStopWords().Items(), (std::vector<std::string>{"cat", "dog"}));
  EXPECT_EQ(reopened->GetTextSpaceChars(), StringToCharSet(" ;"));
}

// Needs both states of the cursor: closed, where asking for the text parameters raises
// TESSEL_OSEBADF, and open read-only, where they can be read but not set. The refused call leaves
// the 22 default stop words in place.
TEST_F(CursorTextIndexTest, ReadOnlyAndClosedCursorsRefuseParameters) {
  MakeTextTable("memo");
  TDataCursor cursor(*db_);
  cursor.SetTableName("T");
  EXPECT_EQ(ErrorOf([&] { cursor.GetTextStopWords(); }), TESSEL_OSEBADF);
  cursor.SetReadOnly(true);
  cursor.OpenCursor();
  const std::vector<std::string> stop = {"x"};
  EXPECT_EQ(ErrorOf([&] { cursor.SetTextIndexParams(&stop, TCharSet{}, TCharSet{}); }),
            TESSEL_OSEACCES);
  EXPECT_EQ(cursor.GetTextStopWords().Count(), 22);
  cursor.CloseCursor(false);
  EXPECT_EQ(ErrorOf([&] { cursor.TextIndex(); }), TESSEL_OSEBADF);
}

TEST_F(CursorTextIndexTest, FiltersOnACursorSearchItsStringAndMemoFields) {
  MakeTextTable("The Database of cats; the CAT and the dog");
  auto cursor = OpenCursor();
  valueSource = cursor.get();
  ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);

  struct TCase {
    const char* expression;
    int32_t value;
  };
  // The memo matches "data*" through Database and "cat" through CAT, so case does not count. "red
  // dog" fails because one of its words is missing. "cat*" occurs twice, as cats and CAT.
  const TCase cases[] = {
      {"TEXTSEARCH('cat' IN Name)", 1},
      {"TEXTSEARCH('red dog' IN Name)", 0},
      {"TEXTSEARCH('data* cat' IN Memo)", 1},
      {"TEXTSEARCH('bird' IN Memo)", 0},
      {"TEXTOCCURS('cat*' IN Memo)", 2},
      {"TEXTOCCURS('the' IN Memo)", 0},  // a default stop word
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Evaluate(cursor.get(), c.expression), c.value) << c.expression;
  }

  // The cursor's own parameters decide, changed or not yet stored.
  const std::vector<std::string> stop = {"bird"};
  cursor->SetTextIndexParams(&stop, GetDefaultTextIndexSpaceChars(),
                             GetDefaultTextIndexIncludeChars());
  EXPECT_EQ(Evaluate(cursor.get(), "TEXTSEARCH('bird' IN Memo)"), 1);
  EXPECT_EQ(Evaluate(cursor.get(), "TEXTOCCURS('the' IN Memo)"), 3);

  // An owner that is no open cursor has no index: false and 0, no crash.
  int32_t stranger = 0;
  TDataCursor closed(*db_);
  // Column values still come from the open cursor through `valueSource`, so the 0 is due to the
  // owner and not to a missing record: with the open cursor as owner, the first expression gave 1.
  for (void* owner : {static_cast<void*>(&stranger), static_cast<void*>(&closed)}) {
    EXPECT_EQ(Evaluate(owner, "TEXTSEARCH('cat' IN Name)"), 0);
    EXPECT_EQ(Evaluate(owner, "TEXTOCCURS('cat' IN Memo)"), 0);
  }
  // The cursor dies with this test, and the global pointer must not outlive it.
  valueSource = nullptr;
}

}  // namespace
}  // namespace tessel::testing
