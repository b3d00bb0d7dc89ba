// The engine's own classes over a local session and over a remote one: the
// same test cases go through TDataSession, TDataDirectory and TDataCursor
// against the local files and against a tessel-server on 127.0.0.1 (in LAN
// and Internet mode), and must give the same results. Then what only a
// remote session has: operations the protocol cannot carry raise a defined
// error, and a statement's result serves as a cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/remote/remote_connection.h"
#include "engine/core/remote/remote_cursor.h"
#include "engine/core/remote/remote_statement.h"
#include "engine/sql/query_statement.h"
#include "platform/framework/dataset.h"
#include "platform/framework/string_list.h"
#include "tests/server/server_process.h"
#include "tests/support/engine_errors.h"

namespace tessel::testing {
namespace {

enum class TMode { mLocal, mRemoteLAN, mRemoteInternet };

const char* const ITEMS_TABLE =
    "CREATE TABLE Items (K INTEGER, Name CHAR(10), V INTEGER, Note MEMO, PRIMARY KEY (K))";
// Field numbers count from 1 in the column order of ITEMS_TABLE, so the two must change together.
constexpr int32_t K = 1, NAME = 2, V = 3, NOTE = 4;
// Must share no factor with the 7 in ValueOfRow, or values of V would repeat and the unique index
// on V could not be built. With 30, row 2 has V 14, row 15 has V 15 and row 30 has V 0.
constexpr int32_t ROWS = 30;

// V of row k: a permutation of 0 .. ROWS-1, so that the order of V differs
// from the order of K.
int32_t ValueOfRow(int32_t k) { return (k * 7) % ROWS; }

// Each test body runs once per mode on a fresh session. It uses the helpers below without asking
// which mode it is in, except where the two sides differ by design.
class TEngineParity : public ::testing::TestWithParam<TMode> {
 protected:
  void SetUp() override {
    session_ = std::make_unique<TDataSession>(false);
    if (Remote()) {
      server_.Start();
      // The mode, port and login are set before the directory is opened, so that the first request
      // already finds them.
      session_->SetIsRemote(true);
      session_->SetIsLAN(GetParam() == TMode::mRemoteLAN);
      TRemoteSettings& s = session_->RemoteConnection().Settings();
      s.Port = server_.Port();
      s.UserName = TEST_USER;
      s.Password = TEST_PASSWORD;
    }
    // In local mode the server is not started; its database directory then serves as an ordinary
    // local one.
    db_ = session_->OpenDataDirectory("Main", server_.DatabaseDir());
  }
  void TearDown() override {
    // The session goes before the server stops, so its connection is not cut from the other side.
    // From here on db_ dangles.
    session_.reset();
    if (Remote()) {
      EXPECT_TRUE(server_.Stop());
    }
  }
  bool Remote() const { return GetParam() != TMode::mLocal; }

  // Runs a statement for its effect only: a result, if there is one, is not handed back.
  void Sql(const std::string& text) {
    if (Remote()) {
      TRemoteStatement s(*db_->RemoteDatabase());
      s.PrepareStatement(text);
      s.ExecuteStatement();
      return;
    }
    TQueryStatement s(*db_);
    s.PrepareStatement(text);
    TDataCursor* result = nullptr;
    s.ExecuteStatement(result, 0, false, nullptr, 0, nullptr);
  }
  std::unique_ptr<TDataCursor> Open(const std::string& table) {
    // A missing table surfaces here as the engine error that OpenCursor raises, which tests catch
    // through ErrorOf.
    auto c = std::make_unique<TDataCursor>(*db_);
    c->SetTableName(table);
    c->OpenCursor();
    return c;
  }
  // Items with rows 1 .. ROWS (Name "N<k>", V ValueOfRow(k), no note).
  std::unique_ptr<TDataCursor> Items(bool index = false) {
    Sql(ITEMS_TABLE);
    // The index is created before the rows are, so each append has to maintain it.
    if (index) Sql("CREATE UNIQUE INDEX ByV ON Items (V)");
    auto c = Open("Items");
    std::vector<uint8_t> r(c->GetRecordBufferSize());
    for (int32_t k = 1; k <= ROWS; ++k) {
      Fill(*c, r.data(), k, ValueOfRow(k));
      c->AppendRecord(r.data());
    }
    return c;
  }
  static void Fill(TDataCursor& c, uint8_t* r, int32_t k, int32_t v) {
    // Resets the reused buffer first, so that Note, which is not put here, keeps nothing from the
    // row before.
    c.InitRecord(r);
    const std::string name = "N" + std::to_string(k);
    c.PutField(K, r, &k);
    c.PutField(NAME, r, name.c_str());
    c.PutField(V, r, &v);
  }
  // A null comes back as -1, which is no value of K or V in these tests. The field must be a
  // 32-bit integer, as it is read straight into one.
  static int32_t Int(TDataCursor& c, const uint8_t* r, int32_t field) {
    int32_t v = 0;
    bool isNull = false;
    c.GetField(field, r, &v, isNull);
    return isNull ? -1 : v;
  }
  // The values of `field` from the beginning to the end.
  static std::vector<int32_t> Forward(TDataCursor& c, int32_t field = K) {
    std::vector<uint8_t> r(c.GetRecordBufferSize());
    std::vector<int32_t> values;
    // The beginning lies before the first record, so the first GetNextRecord yields the first row.
    // The scan leaves the cursor at the end, and callers that need a position must set it again.
    c.SetToBegin();
    while (c.GetNextRecord(r.data()) == 0) values.push_back(Int(c, r.data(), field));
    return values;
  }
  // Goes to the row whose key is k and reads it into `r`.
  static void GoTo(TDataCursor& c, int32_t k, uint8_t* r) {
    // Scans from the beginning, so it finds only rows that the active index, range and filters let
    // through, and leaves the cursor on the row.
    c.SetToBegin();
    while (c.GetNextRecord(r) == 0)
      if (Int(c, r, K) == k) return;
    // Ends only this helper: the calling test records the failure and runs on with whatever is in
    // the buffer.
    FAIL() << "no row " << k;
  }
  // Joins without a separator, so a local Path() has to end in one. For a remote database Path()
  // is empty and the bare name remains.
  std::string FileName(const std::string& name) const { return db_->Path() + name; }

  // Declared before the session so that it is destroyed after it, even when TearDown did not get
  // to run.
  TServerProcess server_;
  std::unique_ptr<TDataSession> session_;
  // Owned by the session and valid only as long as it is.
  TDataDirectory* db_ = nullptr;
};

TEST_P(TEngineParity, TablesAndTheirFields) {
  Sql(ITEMS_TABLE);
  Sql("CREATE TABLE Other (A INTEGER)");
  TStringList names;
  db_->ListTableNames(names);
  std::vector<std::string> list;
  for (int i = 0; i < names.Count(); ++i) list.push_back(names[i]);
  // Sorted because the order in which the names are listed is not part of the comparison.
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<std::string>{"Items", "Other"}));
  EXPECT_TRUE(db_->DataTableExists("Items", false));
  EXPECT_FALSE(db_->DataTableExists("Nope", false));
  EXPECT_FALSE(db_->DataTableExists("Items", true));

  auto c = Open("Items");
  ASSERT_EQ(c->GetFieldCount(), 4);
  EXPECT_EQ(c->GetFieldDefinition(NOTE).FieldName.Str(), "Note");
  // Field names are found without regard to case: v finds V.
  EXPECT_EQ(c->GetFieldDefinitionByName("v").FieldNumber, V);
  EXPECT_EQ(c->GetRecordCount(), 0);
  // In an empty table the two ends coincide.
  EXPECT_TRUE(c->AtBeginning() && c->AtEnd());
  std::vector<uint8_t> r(c->GetRecordBufferSize());
  EXPECT_EQ(c->GetNextRecord(r.data()), TESSEL_EOF);
  EXPECT_EQ(ErrorOf([&] { Open("Nope"); }), TESSEL_OSENOENT);
  c->CloseCursor(false);
  EXPECT_FALSE(c->IsOpen());
  // The table name survives the close, so the same cursor can be opened again without setting it.
  c->OpenCursor();
  EXPECT_TRUE(c->IsOpen());
}

TEST_P(TEngineParity, EncryptedTablesOpenWithTheSessionsPasswords) {
  Sql("CREATE TABLE Secret (A INTEGER, ENCRYPTED WITH 'open sesame')");
  EXPECT_EQ(ErrorOf([&] { Open("Secret"); }), TESSEL_NOTSUFFTABLERIGHTS);
  session_->AddPassword("open sesame");
  // The cursor is a temporary that goes at the end of this statement, so the next Open has to pass
  // the password check anew.
  EXPECT_EQ(Open("Secret")->GetFieldCount(), 1);
  session_->DeletePassword("open sesame");
  EXPECT_EQ(ErrorOf([&] { Open("Secret"); }), TESSEL_NOTSUFFTABLERIGHTS);
  // Added again so that DeleteAllPasswords has something to remove.
  session_->AddPassword("open sesame");
  session_->DeleteAllPasswords();
  EXPECT_EQ(ErrorOf([&] { Open("Secret"); }), TESSEL_NOTSUFFTABLERIGHTS);
}

TEST_P(TEngineParity, NavigationBookmarksAndBlocks) {
  auto c = Items();
  std::vector<int32_t> keys;
  for (int32_t k = 1; k <= ROWS; ++k) keys.push_back(k);
  EXPECT_EQ(c->GetRecordCount(), ROWS);
  EXPECT_EQ(Forward(*c), keys);

  std::vector<uint8_t> r(c->GetRecordBufferSize());
  std::vector<int32_t> backward;
  c->SetToEnd();
  while (c->GetPriorRecord(r.data()) == 0) backward.push_back(Int(*c, r.data(), K));
  // The backward scan is reversed before it is compared, so it must visit the same rows in exactly
  // the opposite order.
  EXPECT_EQ(std::vector<int32_t>(backward.rbegin(), backward.rend()), keys);
  EXPECT_TRUE(c->AtBeginning());
  EXPECT_EQ(c->GetPriorRecord(r.data()), TESSEL_BOF);

  // Forward and back again across the read-ahead of the remote cursor.
  c->SetToBegin();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(c->GetNextRecord(r.data()), 0);
  // Three steps forward reach row 3, so one step back must give row 2, whatever further rows have
  // already been fetched.
  ASSERT_EQ(c->GetPriorRecord(r.data()), 0);
  EXPECT_EQ(Int(*c, r.data(), K), 2);
  EXPECT_EQ(c->GetRecordNumber(), 2);

  ASSERT_TRUE(c->SetToRecordNumber(17));
  EXPECT_EQ(c->GetRecordNumber(), 17);
  ASSERT_EQ(c->GetCurrentRecord(r.data()), 0);
  EXPECT_EQ(Int(*c, r.data(), K), 17);
  EXPECT_EQ(Int(*c, c->GetCurrentRecordBuffer(), K), 17);
  std::vector<uint8_t> mark(static_cast<size_t>(c->GetBookmarkSize()));
  c->GetBookmark(mark.data());
  // There is no row 35: the call reports false and leaves the cursor at the end, from where the
  // bookmark must bring it back to row 17.
  EXPECT_FALSE(c->SetToRecordNumber(ROWS + 5));
  EXPECT_TRUE(c->AtEnd());
  ASSERT_TRUE(c->SetToBookmark(mark.data()));
  ASSERT_EQ(c->GetCurrentRecord(r.data()), 0);
  EXPECT_EQ(Int(*c, r.data(), K), 17);
  std::vector<uint8_t> later(mark.size());
  ASSERT_EQ(c->GetNextRecord(r.data()), 0);
  c->GetBookmark(later.data());
  // The second bookmark was taken on row 18, so the first one sorts before it.
  EXPECT_LT(c->CompareBookmarks(mark.data(), later.data()), 0);
  EXPECT_EQ(c->CompareBookmarks(mark.data(), mark.data()), 0);

  // A block from the beginning larger than the table, then one from the
  // position.
  std::vector<uint8_t> block(size_t{50} * c->GetRecordBufferSize());
  int32_t count = 50;
  // The count goes in as the number of rows wanted and comes back as the number read: 50 are asked
  // for, 30 arrive, and the short block is reported as TESSEL_EOF.
  EXPECT_EQ(c->ReadFirstRecordBlock(count, block.data(), nullptr), TESSEL_EOF);
  ASSERT_EQ(count, ROWS);
  for (int32_t i = 0; i < ROWS; ++i)
    EXPECT_EQ(Int(*c, block.data() + size_t(i) * c->GetRecordBufferSize(), K), i + 1);
  c->SetToRecordNumber(10);
  // Must be set again, because the previous call left 30 in it.
  count = 5;
  // The block starts after the current row: from row 10, five rows are 11 to 15, and the cursor
  // ends on the last of them.
  EXPECT_EQ(c->ReadRecordBlock(count, block.data(), nullptr), 0);
  ASSERT_EQ(count, 5);
  EXPECT_EQ(Int(*c, block.data(), K), 11);
  EXPECT_EQ(c->GetRecordNumber(), 15);
}

TEST_P(TEngineParity, IndexesSearchesAndRanges) {
  auto c = Items(true);
  std::vector<uint8_t> r(c->GetRecordBufferSize());
  c->SetIndexName("ByV");
  EXPECT_EQ(c->GetIndexName(), "ByV");
  std::vector<int32_t> byValue;
  for (int32_t v = 0; v < ROWS; ++v) byValue.push_back(v);
  EXPECT_EQ(Forward(*c, V), byValue);
  // The failed switch must leave ByV in force, as the searches below depend on it.
  EXPECT_EQ(ErrorOf([&] { c->SetIndexName("Nope"); }), TESSEL_INVALIDINDEXNAME);

  // Search by a record image: V 14 is row 2, V 15 is missing in no way,
  // and a nearest search for a value past the last ends at the last.
  std::vector<uint8_t> key(c->GetRecordBufferSize());
  // K is 0, which no row has, so a match can only come from V. Row 2 has 2 * 7 = 14.
  Fill(*c, key.data(), 0, 14);
  ASSERT_TRUE(c->Find(false, key.data(), 1, false, 0, r.data()));
  EXPECT_EQ(Int(*c, r.data(), K), 2);
  EXPECT_EQ(Int(*c, r.data(), V), 14);
  ASSERT_EQ(c->GetNextRecord(r.data()), 0);
  EXPECT_EQ(Int(*c, r.data(), V), 15);
  Fill(*c, key.data(), 0, 1000);
  EXPECT_FALSE(c->Find(false, key.data(), 1, true, 0, nullptr));

  std::vector<uint8_t> high(c->GetRecordBufferSize());
  Fill(*c, key.data(), 0, 5);
  Fill(*c, high.data(), 0, 9);
  // Both bounds belong to the range, so 5 to 9 gives five rows, and the record count follows the
  // range until it is cancelled.
  c->SetRange(false, key.data(), 1, high.data(), 1);
  EXPECT_TRUE(c->GetRangeActive());
  EXPECT_EQ(c->GetRecordCount(), 5);
  EXPECT_EQ(Forward(*c, V), (std::vector<int32_t>{5, 6, 7, 8, 9}));
  c->CancelRange();
  EXPECT_FALSE(c->GetRangeActive());
  EXPECT_EQ(c->GetRecordCount(), ROWS);

  c->SetIndexName("");
  EXPECT_EQ(c->GetIndexName(), "");
  // Row 1 leads in the order of K; under ByV it would be row 30, whose V is 0.
  EXPECT_EQ(Forward(*c).front(), 1);
}

TEST_P(TEngineParity, EditingAndRecordLocks) {
  auto c = Items();
  std::vector<uint8_t> r(c->GetRecordBufferSize());
  GoTo(*c, 3, r.data());
  // The pessimistic edit: the fetch with lock holds the record.
  ASSERT_EQ(c->GetCurrentRecord(r.data(), true), 0);
  // LockedRecord is nonzero for as long as the cursor holds a record lock. ModifyRecord,
  // CancelRecord and a refused fetch must each bring it back to 0.
  EXPECT_NE(c->LockedRecord(), 0);
  EXPECT_TRUE(c->RecordIsLocked());
  const int32_t changed = 1000;
  c->PutField(V, r.data(), &changed);
  c->ModifyRecord(r.data());
  EXPECT_EQ(c->LockedRecord(), 0);
  ASSERT_EQ(c->GetCurrentRecord(r.data()), 0);
  EXPECT_EQ(Int(*c, r.data(), V), 1000);

  // A fetch with lock of a record that changed since it was read.
  GoTo(*c, 5, r.data());
  // Changing the buffer makes it differ from the stored row, which looks to the engine as if the
  // row had changed since it was read. The fetch is refused and must leave no lock behind.
  const int32_t stale = 77;
  c->PutField(V, r.data(), &stale);
  EXPECT_EQ(ErrorOf([&] { c->GetCurrentRecord(r.data(), true); }), TESSEL_KEYORRECDELETED);
  EXPECT_EQ(c->LockedRecord(), 0);
  // Cancelled: the lock goes.
  GoTo(*c, 5, r.data());
  ASSERT_EQ(c->GetCurrentRecord(r.data(), true), 0);
  c->CancelRecord();
  EXPECT_EQ(c->LockedRecord(), 0);
  EXPECT_FALSE(c->RecordIsLocked());

  GoTo(*c, 4, r.data());
  c->DeleteRecord(r.data());
  EXPECT_EQ(c->GetRecordCount(), ROWS - 1);
  // Row 3 already exists, so its key is refused. Row 100 is then accepted, which brings the count
  // back to 30 after the deletion of row 4.
  Fill(*c, r.data(), 3, 5);
  EXPECT_EQ(ErrorOf([&] { c->AppendRecord(r.data()); }), TESSEL_KEYVIOL);
  Fill(*c, r.data(), 100, 100);
  c->AppendRecord(r.data());
  std::vector<int32_t> keys = Forward(*c);
  EXPECT_EQ(keys.size(), size_t{ROWS});
  EXPECT_EQ(std::count(keys.begin(), keys.end(), 4), 0);
  EXPECT_EQ(keys.back(), 100);

  // A second cursor sees the changes and the table lock of the first.
  auto other = Open("Items");
  EXPECT_EQ(other->GetRecordCount(), ROWS);
  EXPECT_FALSE(other->TableIsLocked());
  c->UserWriteLockTable();
  EXPECT_TRUE(other->TableIsLocked());
  c->UserWriteUnlockTable();
  EXPECT_FALSE(other->TableIsLocked());
  EXPECT_TRUE(c->UserLockSemaphore(7));
  // The semaphore belongs to the cursor that took it, so a second cursor is turned away even
  // within the same session.
  EXPECT_FALSE(other->UserLockSemaphore(7));
  EXPECT_TRUE(c->UserUnlockSemaphore(7));
}

TEST_P(TEngineParity, ExpressionFilters) {
  auto c = Items();
  TFilter* small = c->AddFilter(nullptr, "V < 10", nullptr, false, nullptr, {});
  // Despite the variable's name, this filter keeps the rows with K above 15. Adding a filter has
  // no effect yet: the count stays at 30 until one is activated.
  TFilter* odd = c->AddFilter(nullptr, "K > 15", nullptr, false, nullptr, {});
  EXPECT_EQ(c->GetFilterCount(), 2u);
  EXPECT_EQ(c->GetRecordCount(), ROWS);
  c->ActivateFilter(small);
  EXPECT_TRUE(c->GetFiltersActive());
  std::vector<int32_t> expected;
  for (int32_t k = 1; k <= ROWS; ++k)
    if (ValueOfRow(k) < 10) expected.push_back(k);
  EXPECT_EQ(Forward(*c), expected);
  // V takes each value from 0 to 29 once, so exactly ten rows lie below 10.
  EXPECT_EQ(c->GetRecordCount(), 10);
  // Active filters are combined: of those ten rows, 18, 22, 26, 27 and 30 also have K above 15.
  c->ActivateFilter(odd);
  std::vector<int32_t> both;
  for (int32_t k : expected)
    if (k > 15) both.push_back(k);
  EXPECT_EQ(Forward(*c), both);
  c->DeactivateFilter(small);
  EXPECT_EQ(c->GetRecordCount(), ROWS - 15);
  // Dropping the filter also ends its effect. The other one is still there but inactive, so no
  // filter is active any more.
  c->DropFilter(odd);
  EXPECT_EQ(c->GetFilterCount(), 1u);
  EXPECT_FALSE(c->GetFiltersActive());
  EXPECT_EQ(c->GetRecordCount(), ROWS);
  // The pointer now names no filter of the cursor, and the call must answer with an error.
  EXPECT_EQ(ErrorOf([&] { c->ActivateFilter(odd); }), TESSEL_NOSUCHFILTER);
  // The expression is checked when the filter is added, not when it is first used.
  EXPECT_EQ(ErrorOf([&] { c->AddFilter(nullptr, "V <", nullptr, false, nullptr, {}); }),
            TESSEL_INVALIDFILTER);
  c->DropAllFilters();
  EXPECT_EQ(c->GetFilterCount(), 0u);
}

TEST_P(TEngineParity, Transactions) {
  auto c = Items();
  std::vector<uint8_t> r(c->GetRecordBufferSize());
  db_->StartTransaction();
  EXPECT_TRUE(db_->TransactionInProgress());
  EXPECT_TRUE(c->TransactionInProgress());
  Fill(*c, r.data(), 101, 1);
  c->AppendRecord(r.data());
  // The cursor sees the row appended within its own transaction before the commit.
  EXPECT_EQ(c->GetRecordCount(), ROWS + 1);
  db_->RollbackTransaction();
  EXPECT_FALSE(db_->TransactionInProgress());
  // The cursor opened before the transaction stays usable after the rollback and no longer finds
  // row 101.
  EXPECT_EQ(Forward(*c).size(), size_t{ROWS});

  db_->StartTransaction();
  // The buffer still holds row 101. Appending it again also shows that the rollback freed its key.
  c->AppendRecord(r.data());
  db_->CommitTransaction();
  EXPECT_FALSE(db_->TransactionInProgress());
  auto other = Open("Items");
  EXPECT_EQ(Forward(*other).back(), 101);
}

TEST_P(TEngineParity, ImportAndExport) {
  auto c = Items();
  std::vector<const TFieldDefinition*> slots;
  for (const TFieldDefinition& f : c->Fields()) slots.push_back(&f);
  // Field numbers start at 1 and the vector at 0. Note keeps its place in the array as a null
  // slot, so the other fields stay at their own positions.
  slots[NOTE - 1] = nullptr;
  c->ExportTable(FileName("items.txt"), ',', static_cast<uint16_t>(slots.size()), slots.data(),
                 "yyyy-mm-dd", "hh:nn:ss", '.', true);
  Sql("CREATE TABLE Copy (K INTEGER, Name CHAR(10), V INTEGER, Note MEMO, PRIMARY KEY (K))");
  auto copy = Open("Copy");
  struct TProgress {
    // Starts at -1 so that a callback that never ran cannot be mistaken for one that reported a
    // percentage.
    int32_t last = -1;
    // Static, so that it fits a plain function pointer; owner is the address registered along with
    // it and is cast back here.
    static bool Report(void* owner, TDataCursor&, int32_t percent) {
      static_cast<TProgress*>(owner)->last = percent;
      return true;
    }
  } progress;
  copy->SetImportProgressCallback(&progress, &TProgress::Report);
  copy->ImportTable(FileName("items.txt"), ',', 0, nullptr, "yyyy-mm-dd", "hh:nn:ss", '.', true);
  EXPECT_EQ(progress.last, 100);
  // Keys and values are compared separately, which catches a column that was shifted or dropped on
  // the way.
  EXPECT_EQ(Forward(*copy), Forward(*c));
  EXPECT_EQ(Forward(*copy, V), Forward(*c, V));
  EXPECT_EQ(ErrorOf([&] {
              copy->ImportTable(FileName("missing.txt"), ',', 0, nullptr, "", "", '.', true);
            }),
            TESSEL_OSENOENT);
}

TEST_P(TEngineParity, Blobs) {
  auto c = Items();
  std::vector<uint8_t> r(c->GetRecordBufferSize());
  const std::string text(3000, 'x');
  Fill(*c, r.data(), 200, 200);
  int32_t handle = 0;
  // The blob is opened on the record buffer before the row exists in the table, and AppendRecord
  // then stores both together.
  ASSERT_EQ(c->OpenBlob(NOTE, r.data(), false, handle, bmReadWrite), 0);
  EXPECT_NE(handle, 0);
  // The handle is checked only for a local cursor; a remote one passes whatever the call returns.
  EXPECT_TRUE(c->ValidBlobHandle(NOTE, r.data(), false) || c->GetIsRemote());
  ASSERT_EQ(c->PutBlob(NOTE, r.data(), false, static_cast<int32_t>(text.size()), text.data(), 0),
            0);
  // Written at offset 3000, right behind the first piece, which makes 3003 bytes in all.
  ASSERT_EQ(c->PutBlob(NOTE, r.data(), false, 3, "end", static_cast<int32_t>(text.size())), 0);
  c->AppendRecord(r.data());

  // Fetches the row again, so that what follows reads the stored blob and not the buffer it was
  // written from.
  GoTo(*c, 200, r.data());
  ASSERT_EQ(c->OpenBlob(NOTE, r.data(), false, handle), 0);
  int32_t size = 0;
  ASSERT_EQ(c->GetBlobSize(NOTE, r.data(), false, size), 0);
  EXPECT_EQ(size, 3003);
  std::string read(3003, '\0');
  int32_t got = 0;
  ASSERT_EQ(c->GetBlob(NOTE, r.data(), false, got, size, read.data(), 0), 0);
  EXPECT_EQ(got, 3003);
  EXPECT_EQ(read, text + "end");
  // Past the end: what lies before it, and 8711.
  EXPECT_EQ(c->GetBlob(NOTE, r.data(), false, got, 10, read.data(), 2998), TESSEL_ENDOFBLOB);
  EXPECT_EQ(got, 5);
  EXPECT_EQ(c->GetBlob(NOTE, r.data(), false, got, 10, read.data(), -1), TESSEL_INVALIDBLOBLEN);
  EXPECT_EQ(c->FreeBlob(NOTE, r.data(), false), 0);
  // Once freed, the blob can no longer be used through this buffer without opening it again.
  EXPECT_EQ(c->GetBlobSize(NOTE, r.data(), false, size), TESSEL_INVALIDBLOBHANDLE);
  EXPECT_EQ(c->OpenBlob(V, r.data(), false, handle), TESSEL_NOTABLOB);

  // Shortened through an edit.
  ASSERT_EQ(c->GetCurrentRecord(r.data(), true), 0);
  ASSERT_EQ(c->OpenBlob(NOTE, r.data(), false, handle, bmReadWrite), 0);
  ASSERT_EQ(c->TruncateBlob(NOTE, r.data(), false, 5), 0);
  c->ModifyRecord(r.data());
  GoTo(*c, 200, r.data());
  ASSERT_EQ(c->OpenBlob(NOTE, r.data(), false, handle), 0);
  ASSERT_EQ(c->GetBlobSize(NOTE, r.data(), false, size), 0);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(c->FreeBlob(NOTE, r.data(), false), 0);

  // A clone of the record carries a blob of its own.
  std::vector<uint8_t> twin(c->GetRecordBufferSize());
  ASSERT_EQ(c->CloneCurrentRecord(twin.data()), 0);
  const int32_t key = 201;
  // The clone has the same primary key as its source, so it needs a new one before it can be
  // appended.
  c->PutField(K, twin.data(), &key);
  c->AppendRecord(twin.data());
  GoTo(*c, 201, r.data());
  ASSERT_EQ(c->OpenBlob(NOTE, r.data(), false, handle), 0);
  ASSERT_EQ(c->GetBlob(NOTE, r.data(), false, got, 100, read.data(), 0), TESSEL_ENDOFBLOB);
  // The string still holds older content beyond the bytes just read, so only the first got bytes
  // count. Five of them show that the clone has the shortened blob.
  EXPECT_EQ(read.substr(0, static_cast<size_t>(got)), "xxxxx");
  EXPECT_EQ(c->FreeBlob(NOTE, r.data(), false), 0);
  c->SetToEnd();
  // Past the last row there is no current record to clone.
  EXPECT_EQ(c->CloneCurrentRecord(twin.data()), TESSEL_NOCURRREC);
}

TEST_P(TEngineParity, ClonedCursorsAndPositionsTakenFromAnother) {
  auto c = Items(true);
  c->SetIndexName("ByV");
  c->ActivateFilter(c->AddFilter(nullptr, "V < 20", nullptr, false, nullptr, {}));
  // In the order of V the fifth row has V 4, and the filter on V below 20 does not touch it.
  ASSERT_TRUE(c->SetToRecordNumber(5));
  std::vector<uint8_t> r(c->GetRecordBufferSize());
  ASSERT_EQ(c->GetCurrentRecord(r.data()), 0);
  EXPECT_EQ(Int(*c, r.data(), V), 4);
  const int32_t key = Int(*c, r.data(), K);

  // The clone takes over index, filters and position: it counts 20 rows, stands on the same one
  // and moves on to V 5 by itself.
  auto clone = c->CloneCursor();
  EXPECT_EQ(clone->GetIndexName(), "ByV");
  EXPECT_EQ(clone->GetFilterCount(), 1u);
  EXPECT_EQ(clone->GetRecordCount(), 20);
  ASSERT_EQ(clone->GetCurrentRecord(r.data()), 0);
  EXPECT_EQ(Int(*clone, r.data(), K), key);
  ASSERT_EQ(clone->GetNextRecord(r.data()), 0);
  EXPECT_EQ(Int(*clone, r.data(), V), 5);

  auto other = Open("Items");
  other->SetIndexName("ByV");
  // The other cursor has the same index but no filter, and must still arrive at the same row.
  // Below, the state of being at the end is carried over as well.
  EXPECT_EQ(other->SetToDataCursor(*c), 0);
  ASSERT_EQ(other->GetCurrentRecord(r.data()), 0);
  EXPECT_EQ(Int(*other, r.data(), K), key);
  c->SetToEnd();
  EXPECT_EQ(other->SetToDataCursor(*c), 0);
  EXPECT_TRUE(other->AtEnd());
}

TEST_P(TEngineParity, StatementResultsReadThroughTheCursor) {
  auto c = Items();
  // Local statements keep their result; a remote one hands it to a
  // TDataCursor of the session's database.
  TQueryStatement local(*db_);
  std::unique_ptr<TRemoteStatement> remote;
  std::unique_ptr<TDataCursor> wrapped;
  // Gives one cursor interface over both kinds of result. Each call invalidates the reference
  // returned by the one before.
  const auto query = [&](const std::string& text) -> TDataCursor& {
    if (Remote()) {
      // The old cursor goes before the statement its result came from is replaced.
      wrapped.reset();
      remote = std::make_unique<TRemoteStatement>(*db_->RemoteDatabase());
      remote->PrepareStatement(text);
      remote->ExecuteStatement();
      wrapped = std::make_unique<TDataCursor>(*db_, remote->TakeResult());
      return *wrapped;
    }
    local.PrepareStatement(text);
    TDataCursor* result = nullptr;
    local.ExecuteStatement(result, 0, false, nullptr, 0, nullptr);
    return *result;
  };
  const auto value = [&](const std::string& text) {
    TDataCursor& result = query(text);
    std::vector<uint8_t> r(result.GetRecordBufferSize());
    result.SetToBegin();
    EXPECT_EQ(result.GetNextRecord(r.data()), 0) << text;
    // Aggregates come back as 64-bit integers or doubles.
    std::vector<uint8_t> v(VALUE_BUFFER_SIZE + 1);
    bool isNull = false;
    result.GetField(1, r.data(), v.data(), isNull);
    // The type of the first column decides how its bytes are read; memcpy is used because the byte
    // buffer gives no promise of alignment for wider types.
    switch (result.GetFieldDefinition(1).DataType) {
      case dtLargeInt: {
        int64_t n = 0;
        std::memcpy(&n, v.data(), sizeof n);
        // All branches must return int32_t, since the lambda's return type is deduced from them
        // and has to agree.
        return static_cast<int32_t>(n);
      }
      case dtFloat: {
        double d = 0;
        std::memcpy(&d, v.data(), sizeof d);
        return static_cast<int32_t>(d);
      }
      default: {
        int32_t n = 0;
        std::memcpy(&n, v.data(), sizeof n);
        return n;
      }
    }
  };
  EXPECT_EQ(value("SELECT COUNT(*) FROM Items"), ROWS);
  // The rows 28, 29 and 30 have the values 16, 23 and 0, so the sum is 39.
  EXPECT_EQ(value("SELECT SUM(V) FROM Items WHERE K > 27"),
            ValueOfRow(28) + ValueOfRow(29) + ValueOfRow(30));
  TDataCursor& rows = query("SELECT K, V FROM Items WHERE V < 5 ORDER BY V DESC");
  std::vector<int32_t> values;
  std::vector<uint8_t> r(rows.GetRecordBufferSize());
  rows.SetToBegin();
  while (rows.GetNextRecord(r.data()) == 0) values.push_back(Int(rows, r.data(), 2));
  EXPECT_EQ(values, (std::vector<int32_t>{4, 3, 2, 1, 0}));
  EXPECT_EQ(rows.GetRecordCount(), 5);
  ASSERT_TRUE(rows.SetToRecordNumber(3));
  ASSERT_EQ(rows.GetCurrentRecord(r.data()), 0);
  // Field 2 of the result is V, and the third row of 4, 3, 2, 1, 0 holds 2.
  EXPECT_EQ(Int(rows, r.data(), 2), 2);
  // Closes the remote result while its statement still exists; in a remote mode rows must not be
  // used after this.
  wrapped.reset();
}

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, TEngineParity,
                         ::testing::Values(TMode::mLocal, TMode::mRemoteLAN,
                                           TMode::mRemoteInternet),
                         [](const ::testing::TestParamInfo<TMode>& info) {
                           // googletest appends this to the test name, so it has to be unique and
                           // made of letters, digits or underscores.
                           return info.param == TMode::mLocal       ? std::string("Local")
                                  : info.param == TMode::mRemoteLAN ? std::string("RemoteLAN")
                                                                    : std::string("RemoteInternet");
                         });

// What only a remote session does.
class TRemoteEngine : public ::testing::Test {
 protected:
  // Leaves the choice between LAN and Internet mode at the session's default, unlike the parity
  // tests.
  void SetUp() override {
    server_.Start();
    session_ = std::make_unique<TDataSession>(false);
    session_->SetIsRemote(true);
    TRemoteSettings& s = session_->RemoteConnection().Settings();
    s.Port = server_.Port();
    s.UserName = TEST_USER;
    s.Password = TEST_PASSWORD;
  }
  void TearDown() override {
    session_.reset();
    EXPECT_TRUE(server_.Stop());
  }
  TServerProcess server_;
  // A directory that has to stay empty: a file in it would show that a remote session had worked
  // locally.
  TTempDir local_;
  std::unique_ptr<TDataSession> session_;
};

// Lets every row through; what matters is that it is a function in this process, which a request
// to a server cannot carry.
bool Keep(void*, TDataCursor&, const uint8_t*, int32_t) { return true; }

TEST_F(TRemoteEngine, WhatTheProtocolCannotCarryRaisesAndTouchesNoLocalFile) {
  // The directory given is not used: the database is the server's.
  TDataDirectory* db = session_->OpenDataDirectory("main", local_.Path());
  // The name is matched without regard to case, and a second open returns the same object.
  EXPECT_EQ(session_->OpenDataDirectory("MAIN", {}), db);
  EXPECT_EQ(db->Path(), "");
  {
    TRemoteStatement s(*db->RemoteDatabase());
    s.PrepareStatement("CREATE TABLE T (A INTEGER, PRIMARY KEY (A))");
    s.ExecuteStatement();
  }
  EXPECT_TRUE(db->DataTableExists("T", false));

  TDataCursor c(*db);
  c.SetTableName("T");
  c.SetInMemory(true);
  EXPECT_EQ(ErrorOf([&] { c.OpenCursor(); }), TESSEL_REMOTEINVREQUEST);
  // The request for an in-memory table was refused only at the open, so the same cursor can be
  // corrected and opened.
  c.SetInMemory(false);
  c.OpenCursor();
  EXPECT_TRUE(c.GetIsRemote());
  // None of these may be quietly ignored or carried out locally; each has to raise the same error,
  // with the server's name and a text.
  const std::vector<std::function<void()>> refused = {
      [&] { c.AddFilter(nullptr, {}, nullptr, false, &Keep, {}); },
      [&] { c.SetIndexPos(PHYSICAL_ORDER_POS); },
      [&] { c.SetFieldMapping(c.Fields()); },
      [&] { c.TextIndex(); },
      [&] {
        int32_t count = 1;
        std::vector<uint8_t> b(c.GetRecordBufferSize()), m(8);
        // The parity tests make this call with null as the last argument and it works; passing a
        // buffer there is what makes it refused.
        c.ReadRecordBlock(count, b.data(), m.data());
      },
  };
  for (size_t i = 0; i < refused.size(); ++i) {
    try {
      refused[i]();
      ADD_FAILURE() << "operation " << i << " ran";
    } catch (const ETesselEngineError& e) {
      EXPECT_EQ(e.ErrorCode, TESSEL_REMOTEINVREQUEST) << i;
      EXPECT_EQ(e.ErrorServer, "127.0.0.1") << i;
      EXPECT_FALSE(e.ErrorText.empty()) << i;
    }
  }
  // Nothing was written where the local directory is.
  EXPECT_TRUE(std::filesystem::is_empty(local_.Path()));
  c.CloseCursor(false);
  // The directory was opened twice above, so it takes two closes before the session has none open.
  session_->CloseDataDirectory(db);
  session_->CloseDataDirectory(db);
  EXPECT_FALSE(session_->GetHasOpenDirectories());
}

TEST_F(TRemoteEngine, AStatementResultIsReadThroughACursor) {
  TDataDirectory* db = session_->OpenDataDirectory("Main", {});
  TRemoteStatement s(*db->RemoteDatabase());
  s.PrepareStatement("CREATE TABLE T (A INTEGER, B INTEGER, PRIMARY KEY (A))");
  s.ExecuteStatement();
  {
    TDataCursor t(*db);
    t.SetTableName("T");
    t.OpenCursor();
    std::vector<uint8_t> r(t.GetRecordBufferSize());
    for (int32_t a = 1; a <= 20; ++a) {
      t.InitRecord(r.data());
      // B is the square of A, so the rows 16 to 20 in descending order give 400, 361, 324, 289 and
      // 256.
      const int32_t b = a * a;
      t.PutField(1, r.data(), &a);
      t.PutField(2, r.data(), &b);
      t.AppendRecord(r.data());
    }
  }
  s.PrepareStatement("SELECT B FROM T WHERE A > 15 ORDER BY A DESC");
  s.ExecuteStatement();
  // The cursor takes over the finished result and is open from the start, without a table name or
  // a call to OpenCursor.
  TDataCursor result(*db, s.TakeResult());
  EXPECT_TRUE(result.IsOpen());
  ASSERT_EQ(result.GetFieldCount(), 1);
  EXPECT_EQ(result.GetRecordCount(), 5);
  std::vector<uint8_t> r(result.GetRecordBufferSize());
  std::vector<int32_t> values;
  result.SetToBegin();
  while (result.GetNextRecord(r.data()) == 0) {
    int32_t v = 0;
    bool isNull = false;
    result.GetField(1, r.data(), &v, isNull);
    values.push_back(v);
  }
  EXPECT_EQ(values, (std::vector<int32_t>{400, 361, 324, 289, 256}));
  ASSERT_TRUE(result.SetToRecordNumber(2));
  ASSERT_EQ(result.GetCurrentRecord(r.data()), 0);
  EXPECT_EQ(result.GetRecordNumber(), 2);
}

// Collects objects in different states, destroys the session under them, then closes and destroys
// them one by one. None of these steps may need the connection, which is gone by then.
TEST_F(TRemoteEngine, ObjectsLeftAfterTheSessionFreeOnlyThemselves) {
  TDataDirectory* db = session_->OpenDataDirectory("Main", {});
  TDataCursor* selected = nullptr;
  auto statement = std::make_unique<TQueryStatement>(*db);
  statement->PrepareStatement("CREATE TABLE T (A INTEGER, PRIMARY KEY (A))");
  statement->ExecuteStatement(selected, 0, false, nullptr, 0, nullptr);
  statement->PrepareStatement("SELECT A FROM T");
  statement->ExecuteStatement(selected, 0, false, nullptr, 0, nullptr);
  // The result stays with the statement, which is why it is not freed here. It must exist, so that
  // the statement still holds an open cursor when the session goes.
  ASSERT_NE(selected, nullptr);
  auto open = std::make_unique<TDataCursor>(*db);
  open->SetTableName("T");
  open->OpenCursor();
  // Two cursors that were never opened: one is only destroyed, the other is told to close first.
  auto closed = std::make_unique<TDataCursor>(*db);
  auto closedAgain = std::make_unique<TDataCursor>(*db);
  auto plain = std::make_unique<TRemoteStatement>(*db->RemoteDatabase());
  plain->PrepareStatement("SELECT A FROM T");
  plain->ExecuteStatement();
  auto result = std::make_unique<TDataCursor>(*db, plain->TakeResult());

  // The session goes first, with its databases and its connection; what is
  // left neither reads the freed connection nor sends anything.
  session_.reset();
  open->CloseCursor(false);
  EXPECT_FALSE(open->IsOpen());
  closedAgain->CloseCursor(true);
  // The cursor goes before the statement its result was taken from, although both have already
  // lost their connection.
  result.reset();
  plain.reset();
  open.reset();
  closed.reset();
  closedAgain.reset();
  statement.reset();
  // The server still serves new sessions.
  EXPECT_TRUE(server_.Connect()->LoggedIn());
}

}  // namespace
}  // namespace tessel::testing
