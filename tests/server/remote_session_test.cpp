// What only a remote session has: login, errors with their contexts, names
// that would leave the database directory, the reply cache, handles of one
// client out of another's reach. The engine operations over local and
// remote sessions are compared in engine_parity_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/remote/remote_cursor.h"
#include "engine/core/remote/remote_statement.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/table/table_definition.h"
#include "platform/framework/dataset.h"
#include "tests/server/server_process.h"
#include "tests/support/engine_errors.h"

namespace tessel::testing {
namespace {

// gtest builds a fresh fixture object for each test, so each test talks to a server started for it
// alone. ErrorsComeBackWithTheirContexts depends on that when it expects the database to hold no
// tables.
class TRemoteSession : public ::testing::Test {
 protected:
  void SetUp() override { server_.Start(); }
  // Connections and cursors declared in a test body are destroyed before TearDown runs, so the
  // server is asked to stop after its clients have gone. The result is checked, so a bad stop
  // fails the test as well.
  void TearDown() override { EXPECT_TRUE(server_.Stop()); }
  TServerProcess server_;
};

// State behind a plain function pointer: SetLoginCallback takes Ask together with the address of
// this struct, which has to outlive the Login calls that use it.
struct TLoginAnswers {
  int asked = 0;
  bool decline = false;
  static bool Ask(void* self, std::string& user, std::string& password) {
    auto* a = static_cast<TLoginAnswers*>(self);
    ++a->asked;
    user = TEST_USER;
    password = "wrong";
    // The name and password are filled in even when declining, so the refusal lies in the return
    // value alone.
    return !a->decline;
  }
};

// One Login call covers both kinds of bad login: first an unknown name from the settings, then the
// existing TEST_USER with a bad password. The caller sees a single error code for the whole
// sequence.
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

  // Resets the count to 0 and makes the callback decline. With no user name in the settings, Login
  // goes straight to the callback, so it is asked once, and the refusal surfaces as EAbort, not as
  // an engine error.
  answers = TLoginAnswers{0, true};
  c.Settings().UserName.clear();
  EXPECT_THROW(c.Login(), EAbort);
  EXPECT_EQ(answers.asked, 1);

  auto good = server_.Connect();
  EXPECT_TRUE(good->LoggedIn());
  EXPECT_EQ(good->GetRemoteEngineVersionText(), "3.30");
  const std::string log = server_.Log();
  EXPECT_NE(log.find("event=login-failed"), std::string::npos);
  // The callback's password is searched for as a bare word, so a log message that merely used this
  // word would fail the test too.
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
    // The code only has to be non-zero, and the table is matched as a substring, so a path or an
    // extension around the name is accepted.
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
    // A new cursor for each name keeps a refused open from influencing the next try.
    TRemoteCursor cursor(db);
    EXPECT_EQ(ErrorOf([&] { cursor.OpenCursor(name); }), TESSEL_REMOTEINVREQUEST) << name;
    EXPECT_EQ(ErrorOf([&] { db.DataTableExists(name); }), TESSEL_REMOTEINVREQUEST) << name;
  }
  TRemoteStatement s(db);
  s.PrepareStatement("CREATE TABLE T (a INTEGER)");
  s.ExecuteStatement();
  TRemoteCursor t(db);
  t.OpenCursor("T");
  // The cursor is open on a real table here, which leaves the file name as the reason for the
  // refusal.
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
  // Taken after SetToBegin, so that whatever the positioning sends is left out of the difference.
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
  // The kept reply may already hold records up to 10, but the number must be that of the record
  // the client last read, 2.
  EXPECT_EQ(t.GetRecordNumber(), 2);
  // A prior read is another request: it starts where the client stands.
  const int64_t mark = t.RequestsSent();
  ASSERT_EQ(t.GetPriorRecord(r.data()), 0);
  GetFieldValue(r.data(), t.Fields()[0], &k);
  EXPECT_EQ(k, 1);
  EXPECT_EQ(t.RequestsSent() - mark, 1);
  // The reply that brought record 1 also told that nothing comes before it, so the beginning is
  // reported without a second request.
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
    // Session b has opened no database and no cursor, so each number from 0 to 19 must be refused,
    // whichever of them a holds. The requests are packed by hand because the client classes would
    // send only handles they had been given.
    b->BeginRequest(REQUEST_GETTABLENAMES);
    b->Request().Pack32(handle);
    b->SendReceive();
    // At this level a refusal arrives as a result code, not as an exception, and the same
    // connection carries the next request.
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
  // This request carries no handle, so the missing login is what gets it refused.
  anonymous->BeginRequest(REQUEST_GETDBNAMES);
  anonymous->SendReceive();
  EXPECT_EQ(anonymous->GetResultCode(), TESSEL_REMOTEINVREQUEST);
}

}  // namespace
}  // namespace tessel::testing
