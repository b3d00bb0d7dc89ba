// The engine operations through a remote session against the same through
// a local one: one scenario, run over both, must give the same results.
// Then what only a remote session has: login, errors with their contexts,
// names that would leave the database directory, the reply cache.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/remote/remote_cursor.h"
#include "engine/core/remote/remote_statement.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/table/table_definition.h"
#include "engine/sql/query_statement.h"
#include "platform/framework/dataset.h"
#include "tests/server/server_process.h"
#include "tests/support/engine_errors.h"

namespace tessel::testing {
namespace {

// What the scenario needs of a session, over the local engine or a server.
class TTableAccess {
 public:
  virtual ~TTableAccess() = default;
  virtual void Sql(const std::string& text) = 0;
  // The single integer of a one-row result.
  virtual int32_t SqlValue(const std::string& text) = 0;
  virtual void Open(const std::string& table) = 0;
  virtual const std::vector<TFieldDefinition>& Fields() = 0;
  virtual uint16_t RecordSize() = 0;
  virtual void SetToBegin() = 0;
  virtual void SetToEnd() = 0;
  virtual uint16_t Next(uint8_t* record) = 0;
  virtual uint16_t Prior(uint8_t* record) = 0;
  virtual int32_t Block(int32_t count, uint8_t* records) = 0;
  virtual void Append(uint8_t* record) = 0;
  virtual void Modify(uint8_t* record) = 0;
  virtual void Delete(uint8_t* record) = 0;
  virtual uint32_t AddFilter(const std::string& text) = 0;
  virtual void ActivateFilter(uint32_t filter) = 0;
  virtual void DropFilter(uint32_t filter) = 0;
  virtual int32_t RecordCount() = 0;
  virtual void Start() = 0;
  virtual void Rollback() = 0;
  virtual void Commit() = 0;
  // A delimited text file with a header line, in the database directory.
  virtual void Export(const std::string& file) = 0;
  virtual void Import(const std::string& file) = 0;
};

const std::string DATE_FORMAT = "yyyy-mm-dd";
const std::string TIME_FORMAT = "hh:nn:ss.zzz";

class TLocalAccess : public TTableAccess {
 public:
  explicit TLocalAccess(const std::string& dir)
      : dir_(dir), session_(false), db_(session_.OpenDataDirectory("Main", dir)) {}
  ~TLocalAccess() override {
    filters_.clear();
    cursor_.reset();
  }
  void Sql(const std::string& text) override {
    TQueryStatement s(*db_);
    s.PrepareStatement(text);
    TDataCursor* result = nullptr;
    s.ExecuteStatement(result, 0, false, nullptr, 0, nullptr);
  }
  int32_t SqlValue(const std::string& text) override {
    TQueryStatement s(*db_);
    s.PrepareStatement(text);
    TDataCursor* result = nullptr;
    s.ExecuteStatement(result, 0, false, nullptr, 0, nullptr);
    std::vector<uint8_t> record(result->GetRecordBufferSize());
    result->SetToBegin();
    EXPECT_EQ(result->GetNextRecord(record.data()), 0);
    int64_t value = 0;
    GetFieldValue(record.data(), result->Fields()[0], &value);
    return static_cast<int32_t>(value);
  }
  void Open(const std::string& table) override {
    cursor_ = std::make_unique<TDataCursor>(*db_);
    cursor_->SetTableName(table);
    cursor_->OpenCursor();
  }
  const std::vector<TFieldDefinition>& Fields() override { return cursor_->Fields(); }
  uint16_t RecordSize() override { return cursor_->GetRecordBufferSize(); }
  void SetToBegin() override { cursor_->SetToBegin(); }
  void SetToEnd() override { cursor_->SetToEnd(); }
  uint16_t Next(uint8_t* record) override { return cursor_->GetNextRecord(record); }
  uint16_t Prior(uint8_t* record) override { return cursor_->GetPriorRecord(record); }
  int32_t Block(int32_t count, uint8_t* records) override {
    cursor_->ReadNextRecordBlock(count, records, nullptr);
    return count;
  }
  void Append(uint8_t* record) override { cursor_->AppendRecord(record); }
  void Modify(uint8_t* record) override { cursor_->ModifyRecord(record); }
  void Delete(uint8_t* record) override { cursor_->DeleteRecord(record); }
  uint32_t AddFilter(const std::string& text) override {
    filters_.push_back(cursor_->AddFilter(nullptr, text, nullptr, false, nullptr, {}));
    return static_cast<uint32_t>(filters_.size() - 1);
  }
  void ActivateFilter(uint32_t f) override { cursor_->ActivateFilter(filters_[f]); }
  void DropFilter(uint32_t f) override { cursor_->DropFilter(filters_[f]); }
  int32_t RecordCount() override { return cursor_->GetRecordCount(); }
  void Start() override { db_->StartTransaction(); }
  void Rollback() override { db_->RollbackTransaction(); }
  void Commit() override { db_->CommitTransaction(); }
  void Export(const std::string& file) override {
    std::vector<const TFieldDefinition*> slots;
    for (const TFieldDefinition& f : cursor_->Fields()) slots.push_back(&f);
    cursor_->ExportTable(dir_ + file, ',', static_cast<uint16_t>(slots.size()), slots.data(),
                         DATE_FORMAT, TIME_FORMAT, '.', true);
  }
  void Import(const std::string& file) override {
    cursor_->ImportTable(dir_ + file, ',', 0, nullptr, DATE_FORMAT, TIME_FORMAT, '.', true);
  }

 private:
  std::string dir_;
  TDataSession session_;
  TDataDirectory* db_;
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<TFilter*> filters_;
};

class TRemoteAccess : public TTableAccess {
 public:
  explicit TRemoteAccess(TServerProcess& server, bool lan)
      : connection_(server.Connect(true, lan)), db_(*connection_, "Main") {}
  void Sql(const std::string& text) override {
    TRemoteStatement s(db_);
    s.PrepareStatement(text);
    s.ExecuteStatement();
  }
  int32_t SqlValue(const std::string& text) override {
    TRemoteStatement s(db_);
    s.PrepareStatement(text);
    s.ExecuteStatement();
    TRemoteCursor* result = s.Result();
    EXPECT_NE(result, nullptr);
    std::vector<uint8_t> record(result->GetRecordBufferSize());
    result->SetToBegin();
    EXPECT_EQ(result->GetNextRecord(record.data()), 0);
    int64_t value = 0;
    GetFieldValue(record.data(), result->Fields()[0], &value);
    return static_cast<int32_t>(value);
  }
  void Open(const std::string& table) override {
    cursor_ = std::make_unique<TRemoteCursor>(db_);
    cursor_->ReadAheadCount = 16;
    cursor_->OpenCursor(table);
  }
  const std::vector<TFieldDefinition>& Fields() override { return cursor_->Fields(); }
  uint16_t RecordSize() override { return cursor_->GetRecordBufferSize(); }
  void SetToBegin() override { cursor_->SetToBegin(); }
  void SetToEnd() override { cursor_->SetToEnd(); }
  uint16_t Next(uint8_t* record) override { return cursor_->GetNextRecord(record); }
  uint16_t Prior(uint8_t* record) override { return cursor_->GetPriorRecord(record); }
  int32_t Block(int32_t count, uint8_t* records) override {
    cursor_->ReadRecordBlock(count, records);
    return count;
  }
  void Append(uint8_t* record) override { cursor_->AppendRecord(record); }
  void Modify(uint8_t* record) override { cursor_->ModifyRecord(record); }
  void Delete(uint8_t* record) override { cursor_->DeleteRecord(record); }
  uint32_t AddFilter(const std::string& text) override { return cursor_->AddFilter(text); }
  void ActivateFilter(uint32_t f) override { cursor_->ActivateFilter(f); }
  void DropFilter(uint32_t f) override { cursor_->DropFilter(f); }
  int32_t RecordCount() override { return cursor_->GetRecordCount(); }
  void Start() override { db_.StartTransaction(); }
  void Rollback() override { db_.RollbackTransaction(); }
  void Commit() override { db_.CommitTransaction(); }
  void Export(const std::string& file) override {
    cursor_->ExportTable(file, ',', cursor_->Fields(), DATE_FORMAT, TIME_FORMAT, '.', true);
  }
  void Import(const std::string& file) override {
    cursor_->ImportTable(file, ',', {}, DATE_FORMAT, TIME_FORMAT, '.', true);
  }

 private:
  std::unique_ptr<TRemoteConnection> connection_;
  TRemoteDatabase db_;
  std::unique_ptr<TRemoteCursor> cursor_;
};

enum class TMode { mLocal, mRemoteLAN, mRemoteInternet };

class TSameResults : public ::testing::TestWithParam<TMode> {
 protected:
  void SetUp() override {
    if (GetParam() == TMode::mLocal) {
      access_ = std::make_unique<TLocalAccess>(server_.DatabaseDir());
    } else {
      server_.Start();
      access_ = std::make_unique<TRemoteAccess>(server_, GetParam() == TMode::mRemoteLAN);
    }
  }
  void TearDown() override {
    access_.reset();
    server_.Stop();
  }

  int32_t ValueOf(const uint8_t* record) {
    int32_t v = 0;
    GetFieldValue(record, access_->Fields()[2], &v);
    return v;
  }
  void Fill(uint8_t* record, int32_t key, int32_t value) {
    std::memset(record, 0, access_->RecordSize());
    const std::string name = "N" + std::to_string(key);
    PutFieldValue(record, access_->Fields()[0], &key, false, 0, 0);
    PutFieldValue(record, access_->Fields()[1], name.c_str(), false, 0, 0);
    PutFieldValue(record, access_->Fields()[2], &value, false, 0, 0);
  }
  std::vector<int32_t> Forward() {
    std::vector<uint8_t> r(access_->RecordSize());
    std::vector<int32_t> values;
    access_->SetToBegin();
    while (access_->Next(r.data()) == 0) values.push_back(ValueOf(r.data()));
    return values;
  }

  TServerProcess server_;
  std::unique_ptr<TTableAccess> access_;
};

TEST_P(TSameResults, NavigationEditingFiltersTransactionsSqlImportExport) {
  TTableAccess& a = *access_;
  a.Sql("CREATE TABLE Items (K INTEGER, Name CHAR(10), V INTEGER, PRIMARY KEY (K))");
  a.Open("Items");
  std::vector<uint8_t> r(a.RecordSize());
  std::vector<int32_t> expected;
  for (int32_t k = 1; k <= 40; ++k) {
    Fill(r.data(), k, (k * 7) % 40);
    a.Append(r.data());
    expected.push_back((k * 7) % 40);
  }
  EXPECT_EQ(a.RecordCount(), 40);
  EXPECT_EQ(Forward(), expected);

  // Backward from the end, across several read-ahead replies.
  std::vector<int32_t> backward;
  a.SetToEnd();
  while (a.Prior(r.data()) == 0) backward.push_back(ValueOf(r.data()));
  EXPECT_EQ(std::vector<int32_t>(backward.rbegin(), backward.rend()), expected);
  EXPECT_EQ(a.Prior(r.data()), TESSEL_BOF);

  // A block larger than the table.
  std::vector<uint8_t> block(size_t{100} * a.RecordSize());
  a.SetToBegin();
  ASSERT_EQ(a.Block(100, block.data()), 40);
  for (int32_t i = 0; i < 40; ++i)
    EXPECT_EQ(ValueOf(block.data() + size_t(i) * a.RecordSize()), expected[size_t(i)]);

  // Reading forward, then changing where the read stopped: the server's
  // cursor read ahead, the change must still hit the record the client holds.
  a.SetToBegin();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(a.Next(r.data()), 0);
  Fill(r.data(), 3, 1000);
  a.Modify(r.data());
  ASSERT_EQ(a.Next(r.data()), 0);
  a.Delete(r.data());
  expected[2] = 1000;
  expected.erase(expected.begin() + 3);
  EXPECT_EQ(Forward(), expected);
  Fill(r.data(), 3, 5);
  EXPECT_EQ(ErrorOf([&] { a.Append(r.data()); }), TESSEL_KEYVIOL);

  const uint32_t filter = a.AddFilter("V < 10");
  a.ActivateFilter(filter);
  std::vector<int32_t> small;
  for (int32_t v : expected)
    if (v < 10) small.push_back(v);
  EXPECT_EQ(Forward(), small);
  EXPECT_EQ(a.RecordCount(), static_cast<int32_t>(small.size()));
  a.DropFilter(filter);

  a.Start();
  Fill(r.data(), 100, 1);
  a.Append(r.data());
  a.Rollback();
  EXPECT_EQ(Forward(), expected);
  a.Start();
  a.Append(r.data());
  a.Commit();
  EXPECT_EQ(a.SqlValue("SELECT COUNT(*) FROM Items"), 40);
  EXPECT_EQ(a.SqlValue("SELECT SUM(V) FROM Items WHERE K > 38"), 1 + (39 * 7) % 40 + (40 * 7) % 40);

  // Exported and imported into a copy: the same rows.
  expected.push_back(1);
  const std::vector<int32_t> all = Forward();
  EXPECT_EQ(all, expected);
  a.Export("items.txt");
  a.Sql("CREATE TABLE Copy (K INTEGER, Name CHAR(10), V INTEGER, PRIMARY KEY (K))");
  a.Open("Copy");
  a.Import("items.txt");
  EXPECT_EQ(Forward(), all);
}

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, TSameResults,
                         ::testing::Values(TMode::mLocal, TMode::mRemoteLAN, TMode::mRemoteInternet));

class TRemoteSession : public ::testing::Test {
 protected:
  void SetUp() override { server_.Start(); }
  void TearDown() override { EXPECT_TRUE(server_.Stop()); }
  TServerProcess server_;
};

struct TLoginAnswers {
  int asked = 0;
  bool decline = false;
  static bool Ask(void* self, std::string& user, std::string& password) {
    auto* a = static_cast<TLoginAnswers*>(self);
    ++a->asked;
    user = TEST_USER;
    password = "wrong";
    return !a->decline;
  }
};

TEST_F(TRemoteSession, LoginTakesThreeAttemptsAndNeverTellsWhetherTheUserExists) {
  TLoginAnswers answers;
  TRemoteConnection c;
  c.Settings().Port = server_.Port();
  c.Settings().UserName = "nobody";
  c.Settings().Password = "x";
  c.SetLoginCallback(&TLoginAnswers::Ask, &answers);
  try {
    c.Login();
    FAIL() << "login accepted";
  } catch (const ETesselEngineError& e) {
    EXPECT_EQ(e.ErrorCode, TESSEL_REMOTEINVLOGIN);
    EXPECT_EQ(e.ErrorServer, "127.0.0.1");
  }
  // The given name and password first, then the callback twice.
  EXPECT_EQ(answers.asked, 2);
  EXPECT_FALSE(c.Connected());

  answers = TLoginAnswers{0, true};
  c.Settings().UserName.clear();
  EXPECT_THROW(c.Login(), EAbort);
  EXPECT_EQ(answers.asked, 1);

  auto good = server_.Connect();
  EXPECT_TRUE(good->LoggedIn());
  EXPECT_EQ(good->GetRemoteEngineVersionText(), "3.30");
  const std::string log = server_.Log();
  EXPECT_NE(log.find("event=login-failed"), std::string::npos);
  EXPECT_EQ(log.find("wrong"), std::string::npos) << "a password reached the log";
}

TEST_F(TRemoteSession, ErrorsComeBackWithTheirContexts) {
  auto c = server_.Connect();
  try {
    TRemoteDatabase missing(*c, "Nope");
    FAIL();
  } catch (const ETesselEngineError& e) {
    EXPECT_EQ(e.ErrorCode, TESSEL_REMOTENODB);
    EXPECT_EQ(e.ErrorDatabase, "Nope");
    EXPECT_EQ(e.ErrorUser, TEST_USER);
    EXPECT_EQ(e.ErrorServer, "127.0.0.1");
  }
  TRemoteDatabase db(*c, "main");  // names ignore case
  TRemoteCursor cursor(db);
  try {
    cursor.OpenCursor("Absent");
    FAIL();
  } catch (const ETesselEngineError& e) {
    EXPECT_NE(e.ErrorCode, 0);
    EXPECT_EQ(e.ErrorTable.find("Absent") != std::string::npos, true) << e.ErrorTable;
  }
  TRemoteStatement s(db);
  try {
    s.PrepareStatement("SELEKT 1");
    FAIL();
  } catch (const ETesselEngineError& e) {
    EXPECT_EQ(e.ErrorCode, TESSEL_SQLPARSE);
    EXPECT_FALSE(e.ErrorText.empty());
  }
  // The connection goes on after errors.
  EXPECT_TRUE(db.GetTableNames().empty());
}

TEST_F(TRemoteSession, NamesThatLeaveTheDatabaseAreRefused) {
  auto c = server_.Connect();
  TRemoteDatabase db(*c, "Main");
  for (const std::string name : {"../x", "/tmp/x", "a/b", "a\\b", "C:x", "..", ".hidden"}) {
    TRemoteCursor cursor(db);
    EXPECT_EQ(ErrorOf([&] { cursor.OpenCursor(name); }), TESSEL_REMOTEINVREQUEST) << name;
    EXPECT_EQ(ErrorOf([&] { db.DataTableExists(name); }), TESSEL_REMOTEINVREQUEST) << name;
  }
  TRemoteStatement s(db);
  s.PrepareStatement("CREATE TABLE T (a INTEGER)");
  s.ExecuteStatement();
  TRemoteCursor t(db);
  t.OpenCursor("T");
  EXPECT_EQ(ErrorOf([&] { t.ExportTable("../out.txt", ',', t.Fields(), "", "", '.', true); }),
            TESSEL_REMOTEINVREQUEST);
  EXPECT_FALSE(std::filesystem::exists(server_.DatabaseDir() + "../out.txt"));
  // Database names come only from the server's settings.
  EXPECT_EQ(ErrorOf([&] { TRemoteDatabase other(*c, server_.DatabaseDir()); }), TESSEL_REMOTENODB);
}

TEST_F(TRemoteSession, ReadsAreServedFromTheKeptReplyUntilAnotherRequest) {
  auto c = server_.Connect();
  TRemoteDatabase db(*c, "Main");
  TRemoteStatement s(db);
  s.PrepareStatement("CREATE TABLE T (a INTEGER, PRIMARY KEY (a))");
  s.ExecuteStatement();
  TRemoteCursor t(db);
  t.OpenCursor("T");
  std::vector<uint8_t> r(t.GetRecordBufferSize());
  for (int32_t k = 1; k <= 25; ++k) {
    std::memset(r.data(), 0, r.size());
    PutFieldValue(r.data(), t.Fields()[0], &k, false, 0, 0);
    t.AppendRecord(r.data());
  }
  t.ReadAheadCount = 10;
  t.SetToBegin();
  const int64_t before = t.RequestsSent();
  int32_t read = 0;
  while (t.GetNextRecord(r.data()) == 0) ++read;
  EXPECT_EQ(read, 25);
  // 10 + 10 + 5 and the end: three replies.
  EXPECT_EQ(t.RequestsSent() - before, 3);
  EXPECT_TRUE(t.AtEnd());

  t.SetToBegin();
  ASSERT_EQ(t.GetNextRecord(r.data()), 0);
  ASSERT_EQ(t.GetNextRecord(r.data()), 0);
  int32_t k = 0;
  GetFieldValue(r.data(), t.Fields()[0], &k);
  EXPECT_EQ(k, 2);
  EXPECT_EQ(t.GetRecordNumber(), 2);
  // A prior read is another request: it starts where the client stands.
  const int64_t mark = t.RequestsSent();
  ASSERT_EQ(t.GetPriorRecord(r.data()), 0);
  GetFieldValue(r.data(), t.Fields()[0], &k);
  EXPECT_EQ(k, 1);
  EXPECT_EQ(t.RequestsSent() - mark, 1);
  EXPECT_EQ(t.GetPriorRecord(r.data()), TESSEL_BOF);
  EXPECT_EQ(t.RequestsSent() - mark, 1);
}

TEST_F(TRemoteSession, OneClientNeverReachesAnothersHandles) {
  auto a = server_.Connect();
  auto b = server_.Connect();
  TRemoteDatabase dbA(*a, "Main");
  TRemoteStatement s(dbA);
  s.PrepareStatement("CREATE TABLE T (a INTEGER)");
  s.ExecuteStatement();
  TRemoteCursor cursorA(dbA);
  cursorA.OpenCursor("T");
  // b guesses a's handles.
  for (uint32_t handle = 0; handle < 20; ++handle) {
    b->BeginRequest(REQUEST_GETTABLENAMES);
    b->Request().Pack32(handle);
    b->SendReceive();
    EXPECT_EQ(b->GetResultCode(), TESSEL_REMOTEINVREQUEST);
    b->BeginRequest(REQUEST_STARTTXN);
    b->Request().Pack32(handle);
    b->SendReceive();
    EXPECT_EQ(b->GetResultCode(), TESSEL_REMOTEINVREQUEST);
    b->BeginRequest(REQUEST_SETTOBEGIN);
    TCursorPrefix{handle, {}, true, false}.Pack(b->Request());
    b->SendReceive();
    EXPECT_EQ(b->GetResultCode(), TESSEL_REMOTEINVREQUEST);
  }
  // Requests before a login are refused too.
  auto anonymous = server_.Connect(false);
  anonymous->BeginRequest(REQUEST_GETDBNAMES);
  anonymous->SendReceive();
  EXPECT_EQ(anonymous->GetResultCode(), TESSEL_REMOTEINVREQUEST);
}

}  // namespace
}  // namespace tessel::testing
