// Session and database components: names, temporary databases,
// transactions, settings, and every message they raise.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "components/component_messages.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "tests/components/component_fixture.h"

namespace tessel::testing {
namespace {

// Drives the default session and the fixture's database, along with further sessions and databases
// that the tests create themselves. Settings are made on a component first and then looked up on
// the engine session behind it, which exists only while the component is active. Database tests
// follow the reference count and the name lookup to see when a database is shared, kept or freed.
// Error cases go through MessageOf, which turns a raised message into a string to compare.
class SessionDatabaseTest : public TComponentTest {};

// Catches EDatabaseError only; an exception of another kind passes through and fails the test.
std::string MessageOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "(no error)";
}

TEST_F(SessionDatabaseTest, DefaultSessionAndLookups) {
  EXPECT_EQ(Session().SessionName(), "Default");
  EXPECT_TRUE(Session().IsDefault());
  // An empty name stands for the default session, and names match without regard to case.
  EXPECT_EQ(Sessions().FindSession(""), &Session());
  EXPECT_EQ(Sessions().GetSessionByName(""), &Session());
  EXPECT_EQ(Sessions().FindSession("default"), &Session());
  EXPECT_EQ(Sessions().FindSession("Other"), nullptr);
  EXPECT_EQ(MessageOf([] { Sessions().GetSessionByName("Other"); }),
            "Session name Other is not valid.");
  Session().Open();
  // Opening the component also makes its engine session the current one.
  EXPECT_EQ(&GetCurrentDataSession(), Session().EngineSession());
  EXPECT_EQ(Sessions().CurrentSession(), &Session());
  EXPECT_EQ(Session().EngineVersion(), "3.30");
}

TEST_F(SessionDatabaseTest, SettingsReachTheEngineSession) {
  TTesselSession session(owner_.get());
  session.SetSessionName("Second");
  session.SetProgressSteps(101);  // ignored
  // 101 is refused and the former value stays, while the 50 set further down is accepted.
  EXPECT_EQ(session.ProgressSteps(), 20);
  session.SetMaxTableBlobBufferCount(1);
  // A value that is too small is raised to the minimum of 32, not ignored.
  EXPECT_EQ(session.MaxTableBlobBufferCount(), 32);
  // Set while inactive, so the component stores it and hands it to the engine session in Open.
  session.SetLockRetryCount(3);
  session.Open();
  EXPECT_NE(session.EngineSession(), Session().EngineSession());
  EXPECT_EQ(session.EngineSession()->LockRetries(), 3);
  EXPECT_EQ(session.EngineSession()->MaxTableBlobBufferCount, 32);
  session.SetLockWaitTime(250);  // forwarded while active
  EXPECT_EQ(session.EngineSession()->LockWait(), 250);
  session.SetProgressSteps(50);
  EXPECT_EQ(session.EngineSession()->ProgressSteps(), 50);
  session.AddPassword("Secret");
  EXPECT_TRUE(session.EngineSession()->CheckForPassword("Secret"));
  session.RemovePassword("Secret");
  EXPECT_FALSE(session.EngineSession()->CheckForPassword("Secret"));
  session.Close();
  EXPECT_EQ(session.EngineSession(), nullptr);
}

TEST_F(SessionDatabaseTest, RemoteLoginAsksTheHandlerOrTheDialog) {
  std::string user = "guest";
  std::string password;
  // Without a windowing side the dialog answers "cancelled".
  EXPECT_FALSE(TTesselSession::RemoteLoginCallback(&Session(), user, password));
  Session().OnRemoteLogin = [](TTesselSession&, std::string& name, std::string& secret,
                               bool& continueLogin) {
    EXPECT_TRUE(continueLogin);  // preset
    name = "admin";
    secret = std::string(300, 'p');
  };
  EXPECT_TRUE(TTesselSession::RemoteLoginCallback(&Session(), user, password));
  EXPECT_EQ(user, "admin");
  // The handler returned 300 characters; the callback passes on the first 255.
  EXPECT_EQ(password.size(), 255u);
  std::string traced;
  Session().OnRemoteTrace = [&](TTesselSession&, const std::string& line) { traced = line; };
  TTesselSession::RemoteTraceCallback(&Session(), "request 7");
  EXPECT_EQ(traced, "request 7");
}

TEST_F(SessionDatabaseTest, AutoSessionNamesTakeTheLowestFreeNumber) {
  // A form can hold one auto-named session, so every session made here needs a form of its own.
  TComponent formA(nullptr), formB(nullptr), formC(nullptr), formD(nullptr);
  auto make = [](TComponent& form) {
    auto* session = new TTesselSession(&form);
    // The component name is the stem of the session name, so it is set before automatic naming is
    // turned on.
    session->SetName("Session");
    session->SetAutoSessionName(true);
    return session;
  };
  TTesselSession* a = make(formA);
  TTesselSession* b = make(formB);
  TTesselSession* c = make(formC);
  EXPECT_EQ(a->SessionName(), "Session_1");
  EXPECT_EQ(b->SessionName(), "Session_2");
  EXPECT_EQ(c->SessionName(), "Session_3");
  delete b;
  // Deleting b freed number 2, so the fourth session takes that one and not 4.
  EXPECT_EQ(make(formD)->SessionName(), "Session_2");
  EXPECT_EQ(MessageOf([&] { a->SetSessionName("X"); }),
            "Cannot perform this operation on the active auto-session.");
  EXPECT_EQ(MessageOf([&] { new TTesselSession(&formA); }), "This auto-session already exists.");
  // A database placed on the form joins the auto-named session.
  auto* database = new TTesselDatabase(&formA);
  EXPECT_EQ(database->Session(), a);
}

TEST_F(SessionDatabaseTest, TemporaryDatabasesAreSharedAndFreed) {
  TTesselTable* first = NewTable("Everything");
  // No database component has the path as its name, so opening the table makes a temporary one for
  // it.
  first->SetDatabaseName(dir_.Path());
  TTesselTable* second = NewTable("Everything");
  second->SetDatabaseName(dir_.Path());
  // Creates the files in the same directory, which must happen before first and second are opened
  // by path.
  CreateEverything()->Open();  // through the fixture's named database

  first->Open();
  second->Open();
  TTesselDatabase* temporary = first->Database();
  ASSERT_NE(temporary, nullptr);
  EXPECT_TRUE(temporary->Temporary());
  EXPECT_EQ(second->Database(), temporary);
  // One reference for each open table.
  EXPECT_EQ(temporary->RefCount(), 2);
  first->Close();
  EXPECT_EQ(temporary->RefCount(), 1);  // kept
  // The session's setting and the database's own flag are both turned off before the last user
  // closes. That close then frees the database, so temporary must not be used after it.
  Session().SetKeepConnections(false);
  temporary->SetKeepConnection(false);
  second->Close();
  EXPECT_EQ(Session().FindDatabase(dir_.Path()), nullptr);  // freed
}

TEST_F(SessionDatabaseTest, NamesAndClaimsOfDatabases) {
  TTesselDatabase other(owner_.get());
  EXPECT_EQ(MessageOf([&] { other.SetDatabaseName("TestDb"); }),
            "Database name TestDb already exists.");
  // A path is no valid name for a database component, although a table may give one as its
  // DatabaseName.
  EXPECT_EQ(MessageOf([&] { other.SetDatabaseName("D:\\Data"); }),
            "Database name D:\\Data is not valid.");
  // An idle temporary database gives its name up.
  TTesselDatabase* temporary = Session().OpenDatabase("Memory");
  Session().CloseDatabase(temporary);
  // Closing the only use left the temporary database listed but idle, so it still occupies the
  // name.
  ASSERT_NE(Session().FindDatabase("Memory"), nullptr);
  other.SetDatabaseName("Memory");
  EXPECT_EQ(Session().FindDatabase("Memory"), &other);
  // Two shared handles may have one name.
  TTesselDatabase shared1(owner_.get()), shared2(owner_.get());
  // Sharing is turned on before the names are set, since a second component with the same name is
  // otherwise refused.
  shared1.SetHandleShared(true);
  shared2.SetHandleShared(true);
  shared1.SetDatabaseName("Shared");
  shared2.SetDatabaseName("Shared");
  // Only shared1 gets a directory; shared2 reaches it through the handle they share.
  shared1.SetDirectory(dir_.Path());
  shared1.Open();
  shared2.Open();
  EXPECT_EQ(shared1.Handle(), shared2.Handle());
  shared1.Close();
  EXPECT_EQ(shared2.Handle()->Path(), dir_.Path());  // still alive
}

TEST_F(SessionDatabaseTest, DatabaseAndTableNames) {
  // Only the table files are wanted, so the components are deleted at once.
  delete CreateEverything("Beta");
  delete CreateEverything("Alpha");
  TTesselDatabase second(owner_.get());
  second.SetDatabaseName("Another");
  Session().Close();
  Session().SetKeepConnections(true);
  // With connections kept, this database stays in the session after closing, which puts the filter
  // on paths to the test.
  Session().CloseDatabase(Session().OpenDatabase(dir_.Path()));  // a path: not listed
  TStringList names;
  Session().GetDatabaseNames(names);
  EXPECT_EQ(names.Items(), (std::vector<std::string>{"Another", "TestDb"}));
  TStringList tables;
  Session().GetTableNames("TestDb", tables);
  // Sorted first so that the check does not depend on the order in which the tables are found.
  tables.Sort();
  EXPECT_EQ(tables.Items(), (std::vector<std::string>{"Alpha", "Beta"}));
  // Listing the tables must not leave the database both connected and referenced.
  EXPECT_FALSE(database_->Connected() && database_->RefCount() > 0);
}

TEST_F(SessionDatabaseTest, EveryDatabaseMessage) {
  TTesselDatabase unnamed(owner_.get());
  TTesselDatabase& db = *database_;
  // The steps run in order on one database, and each relies on the state left before it. The first
  // Commit step opens it and it stays open; the double StartTransaction leaves one transaction
  // active; the Nobody step closes it before changing its session. Moving a step can change the
  // message it raises.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { unnamed.Open(); }, "Database name is missing."},
      {[&] { db.StartTransaction(); }, "Cannot perform this operation on a closed database."},
      {[&] { db.Open(); db.Commit(); }, "Database TestDb has no active transaction."},
      {[&] { db.Rollback(); }, "Database TestDb has no active transaction."},
      {[&] { db.StartTransaction(); db.StartTransaction(); },
       "Database TestDb already has an active transaction."},
      {[&] { db.SetDirectory("/elsewhere"); }, "Cannot perform this operation on an open database."},
      {[&] { db.Close(); db.SetSessionName("Nobody"); db.Open(); }, "Session name Nobody is not valid."},
      {[&] { Session().Open(); Session().SetRemoteHost("h"); },
       "Cannot perform this operation on an active session."},
  };
  for (const auto& [step, message] : cases) EXPECT_EQ(MessageOf(step), message);
  TTesselSession nameless(owner_.get());
  EXPECT_EQ(MessageOf([&] { nameless.Open(); }), "Session name is missing.");
  EXPECT_FALSE(nameless.Active());
  // Differs from the existing "Default" only in case and still counts as taken.
  EXPECT_EQ(MessageOf([&] { nameless.SetSessionName("default"); }),
            "Session name default already exists.");
  // A separate engine session opens the directory, so its handle does not belong to the session db
  // is in.
  TDataSession foreign(false);
  TDataDirectory* handle = foreign.OpenDataDirectory("x", dir_.Path());
  // Leaves the invalid name Nobody from the cases above, so that the handle is compared with a
  // real session.
  db.SetSessionName("Default");
  EXPECT_EQ(MessageOf([&] { db.SetHandle(handle); }), "Database handle owned by a different session");
}

TEST_F(SessionDatabaseTest, TransactionsCommitAndRollBack) {
  TTesselTable* table = CreateEverything();
  table->Open();
  database_->StartTransaction();
  EXPECT_TRUE(database_->GetInTransaction());
  Fill(*table, 2);
  database_->Rollback();
  // The table stayed open across the rollback, so it is refreshed before its rows are counted.
  table->Refresh();
  EXPECT_EQ(table->RecordCount(), 0);
  database_->StartTransaction();
  Fill(*table, 3);
  database_->Commit();
  EXPECT_FALSE(database_->GetInTransaction());
  table->Refresh();
  // Three and not five: the two rows rolled back earlier did not return.
  EXPECT_EQ(table->RecordCount(), 3);
  // Closing the database closes its datasets.
  database_->Close();
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(table->Database(), nullptr);
}

}  // namespace
}  // namespace tessel::testing
