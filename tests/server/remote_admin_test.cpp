// Server administration over the protocol against a real tessel-server:
// users with their hashed passwords, databases and database users with
// the rights they give, the configuration and log, sessions; every request
// refused to users who are not administrators.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/core/data_session.h"
#include "engine/core/remote/remote_admin.h"
#include "engine/core/remote/remote_cursor.h"
#include "engine/core/remote/remote_statement.h"
#include "engine/core/remote/remote_table_operations.h"
#include "engine/core/remote/request_codes.h"
#include "tests/server/server_process.h"
#include "tests/support/engine_errors.h"
#include "tests/support/temp_dir.h"

namespace tessel::testing {
namespace {

namespace fs = std::filesystem;

// The match is exact, letter case included, although the server itself takes "BOB" for "bob".
// Callers have to pass a name in the spelling it was added with.
bool Has(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Each test gets a server process of its own and one connection already logged in as
// administrator, so users, databases and settings changed in one test do not reach the next. The
// server is declared before the connection and so is destroyed after it.
class TRemoteAdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Start();
    admin_ = As("admin", "admin pass");
  }
  void TearDown() override {
    // The connection goes first, while the server it talks to is still running; only then is the
    // server stopped.
    admin_.reset();
    server_.Stop();
  }
  // Name and password have to be in the settings before Login sends them. A refused login throws,
  // so a caller that gets a connection back has a logged-in one; a caller that ignores the result
  // drops the connection at once.
  std::unique_ptr<TRemoteConnection> As(const std::string& user, const std::string& password) {
    auto c = server_.Connect(false);
    c->Settings().UserName = user;
    c->Settings().Password = password;
    c->Login();
    return c;
  }
  // Gives 0 when the login succeeds, and the connection made for the attempt is closed again
  // before the code is returned.
  uint16_t LoginError(const std::string& user, const std::string& password) {
    return ErrorOf([&] { As(user, password); });
  }

  TServerProcess server_;
  std::unique_ptr<TRemoteConnection> admin_;
};

TEST_F(TRemoteAdminTest, UsersAreKeptAsHashesAndManagedByAdministrators) {
  TRemoteAdministration a(*admin_);
  a.AddRemoteUser("bob", "bob's secret", "Bob B.", false);
  EXPECT_TRUE(Has(a.GetRemoteUserNames(), "bob"));
  // Password and flag start out as the opposite of what is expected, so the checks below pass only
  // if the call really overwrites them: the password with an empty text, the flag with false.
  std::string password = "stale", description;
  bool isAdmin = true;
  a.GetRemoteUser("bob", password, description, isAdmin);
  EXPECT_EQ(password, "");
  EXPECT_EQ(description, "Bob B.");
  EXPECT_FALSE(isAdmin);
  EXPECT_NO_THROW(As("bob", "bob's secret"));

  // The password is in no file and no log line.
  const std::string users = ReadFileBytes(server_.UsersFile());
  EXPECT_EQ(users.find("bob's secret"), std::string::npos);
  // A colon follows the name directly in the file. A name with a colon or a line break in it could
  // not be told from the fields and lines around it, and both are among the refusals below.
  EXPECT_NE(users.find("bob:0:"), std::string::npos);
  EXPECT_EQ(server_.Log().find("bob's secret"), std::string::npos);

  // Modifying without a password keeps it; a new password replaces it.
  a.ModifyRemoteUser("bob", "", "Robert", false);
  EXPECT_NO_THROW(As("bob", "bob's secret"));
  a.ModifyRemoteUserPassword("bob", "new one");
  EXPECT_EQ(LoginError("bob", "bob's secret"), TESSEL_REMOTEINVLOGIN);
  {
    // Users change their own password, nobody else's.
    auto bob = As("bob", "new one");
    TRemoteAdministration b(*bob);
    b.ModifyRemoteUserPassword("bob", "bob again");
    EXPECT_EQ(ErrorOf([&] { b.ModifyRemoteUserPassword("admin", "taken over"); }),
              TESSEL_REMOTENOTADMIN);
  }
  EXPECT_NO_THROW(As("bob", "bob again"));
  // The refused change must have left the administrator's old password working.
  EXPECT_NO_THROW(As("admin", "admin pass"));

  struct TCase {
    const char* what;
    std::function<void()> call;
    uint16_t code;
  };
  // The calls only run in the loop below, in this order, and rely on the state at that point: bob
  // still exists, so "BOB" is a duplicate, and "admin" is the only administrator, since both
  // attempts to add another one are refused.
  const std::vector<TCase> refusals = {
      {"duplicate", [&] { a.AddRemoteUser("BOB", "x", "", false); }, TESSEL_REMOTEDUPUSER},
      {"colon", [&] { a.AddRemoteUser("eve:1", "x", "", true); }, TESSEL_REMOTEINVUSER},
      {"line break", [&] { a.AddRemoteUser("eve\n", "x", "", true); }, TESSEL_REMOTEINVUSER},
      {"empty name", [&] { a.AddRemoteUser("", "x", "", false); }, TESSEL_REMOTEINVUSER},
      {"no password", [&] { a.AddRemoteUser("eve", "", "", false); }, TESSEL_REMOTEINVUSER},
      {"unknown", [&] { a.DeleteRemoteUser("nobody"); }, TESSEL_REMOTENOUSER},
      {"last administrator", [&] { a.DeleteRemoteUser("admin"); }, TESSEL_REMOTEINVUSER},
      {"demote the last", [&] { a.ModifyRemoteUser("admin", "", "", false); },
       TESSEL_REMOTEINVUSER},
  };
  for (const TCase& c : refusals) EXPECT_EQ(ErrorOf(c.call), c.code) << c.what;
  // A refusal must also leave nothing behind: no form of "eve" from the four failed additions may
  // have reached the file.
  EXPECT_EQ(ReadFileBytes(server_.UsersFile()).find("eve"), std::string::npos);

  a.DeleteRemoteUser("bob");
  EXPECT_FALSE(Has(a.GetRemoteUserNames(), "bob"));
  EXPECT_EQ(LoginError("bob", "bob again"), TESSEL_REMOTEINVLOGIN);
}

TEST_F(TRemoteAdminTest, EveryAdministrationRequestIsRefusedToOtherUsers) {
  auto alice = server_.Connect();
  const std::vector<uint16_t> codes = {
      REQUEST_GETUSERNAMES,   REQUEST_ADDUSER,         REQUEST_MODIFYUSER,
      REQUEST_DELETEUSER,     REQUEST_GETUSER,         REQUEST_MODIFYUSERPASSWORD,
      REQUEST_ADDDB,          REQUEST_MODIFYDB,        REQUEST_DELETEDB,
      REQUEST_GETDB,          REQUEST_GETDBUSERNAMES,  REQUEST_ADDDBUSER,
      REQUEST_MODIFYDBUSER,   REQUEST_DELETEDBUSER,    REQUEST_GETDBUSER,
      REQUEST_MODIFYCONFIG,   REQUEST_GETCONFIG,       REQUEST_GETLOG,
      REQUEST_GETMEMORYUSAGE, REQUEST_GETSESSIONS,     REQUEST_GETCONNECTEDSESSIONS,
      REQUEST_GETSESSIONINFO, REQUEST_DISCONNECTSESSION, REQUEST_REMOVESESSION};
  for (uint16_t code : codes) {
    // The requests are packed by hand instead of going through TRemoteAdministration, so it is the
    // server's own check that is tested, whatever the client classes do.
    alice->BeginRequest(code);
    // Items enough for any of them: names "admin", a flag, a number.
    for (int i = 0; i < 4; ++i) alice->Request().PackText("admin");
    alice->Request().PackByte(1);
    EXPECT_EQ(ErrorOf([&] { alice->Call(); }), TESSEL_REMOTENOTADMIN)
        << TranslateMessageConstant(code);
  }
  EXPECT_NO_THROW(As("admin", "admin pass"));
  // The two are the administrator and the user alice is logged in as. Had one of the requests gone
  // through, a user "admin" deleted or given the password "admin" would fail the login above, and
  // an added user would make the count 3.
  EXPECT_EQ(TRemoteAdministration(*admin_).GetRemoteUserNames().size(), 2u);
}

TEST_F(TRemoteAdminTest, DatabaseUsersGetTheirRightsAndOthersAreKeptOut) {
  TTempDir extra;
  TRemoteAdministration a(*admin_);
  a.AddRemoteUser("carol", "carol pass", "", false);
  a.AddRemoteDatabase("Extra", "more tables", extra.Path());
  EXPECT_TRUE(Has(a.GetRemoteDatabaseNames(), "Extra"));
  std::string description, path;
  // Added as "Extra" and found as "extra": the server ignores case in database names.
  a.GetRemoteDatabase("extra", description, path);
  EXPECT_EQ(description, "more tables");
  EXPECT_EQ(path, extra.Path());
  {
    // Without database users every user may use the database.
    TRemoteDatabase d(*admin_, "Extra");
    TRemoteStatement s(d);
    // The single row matters later: it is the record count alice sees, and the row her DELETE
    // finally removes.
    s.PrepareStatement("CREATE TABLE T (k INTEGER, PRIMARY KEY (k)); INSERT INTO T VALUES (1)");
    s.ExecuteStatement();
  }
  // From here on the database has a list of users, which shuts out everybody not on it. Bit 0
  // alone gives the value 1 read back below.
  a.AddRemoteDatabaseUser("Extra", "alice", 1u << 0);  // read only
  EXPECT_EQ(a.GetRemoteDatabaseUser("Extra", "alice"), 1);
  EXPECT_EQ(a.GetRemoteDatabaseUserNames("Extra"), std::vector<std::string>{"alice"});

  auto alice = server_.Connect();
  {
    TRemoteDatabase d(*alice, "Extra");
    TRemoteCursor c(d);
    c.OpenCursor("T");
    EXPECT_EQ(c.GetRecordCount(), 1);
    std::vector<uint8_t> r(c.GetRecordBufferSize());
    EXPECT_EQ(ErrorOf([&] { c.AppendRecord(r.data()); }), TESSEL_REMOTENOTAUTH);
    // Closed first, so that the cursor's own hold on the table cannot be what stops the deletion.
    c.CloseCursor();
    EXPECT_EQ(ErrorOf([&] { TRemoteTableOperations::DeleteTable(c, {0, "T", false, false}); }),
              TESSEL_REMOTENOTAUTH);
    TRemoteStatement select(d);
    select.PrepareStatement("SELECT * FROM T");
    select.ExecuteStatement();
    // Reading the result is allowed, but saving it would create a table in the database, which
    // takes more than the read right.
    EXPECT_EQ(ErrorOf([&] { select.SaveResultToTable("Saved", "", false); }),
              TESSEL_REMOTENOTAUTH);
    TRemoteStatement script(d);
    // The script stops at the statement its user has no right for.
    EXPECT_EQ(ErrorOf([&] {
                // The SELECT is within her rights and the DELETE is not. That the row survived
                // shows further down, where the same DELETE with full rights reports one row
                // affected.
                script.PrepareStatement("SELECT * FROM T; DELETE FROM T");
                script.ExecuteStatement();
              }),
              TESSEL_REMOTENOTAUTH);
  }
  // A user not listed cannot open it; the configured database stays open.
  auto carol = As("carol", "carol pass");
  EXPECT_EQ(ErrorOf([&] { TRemoteDatabase d(*carol, "Extra"); }), TESSEL_REMOTENOTAUTH);
  EXPECT_NO_THROW(TRemoteDatabase(*carol, "Main"));
  // Rights changed apply from the next opening on.
  a.ModifyRemoteDatabaseUser("Extra", "alice", 0x7F);
  {
    // The same connection serves, without a new login, because the rights are taken when the
    // database is opened. 0x7F sets the seven lowest bits, the read right among them.
    TRemoteDatabase d(*alice, "Extra");
    TRemoteStatement s(d);
    s.PrepareStatement("DELETE FROM T");
    s.ExecuteStatement();
    EXPECT_EQ(s.RowsAffected, 1);
  }

  struct TCase {
    const char* what;
    std::function<void()> call;
    uint16_t code;
  };
  // Each case is wrong in one respect only: "MAIN" comes with a valid directory, so just the name
  // can be refused, and carol is a known user who is not on the list of "Extra", unlike "zed", who
  // is no user at all.
  const std::vector<TCase> refusals = {
      {"relative directory", [&] { a.AddRemoteDatabase("Rel", "", "db"); }, TESSEL_REMOTEINVDB},
      {"missing directory", [&] { a.AddRemoteDatabase("Gone", "", "/nonexistent/x"); },
       TESSEL_REMOTEINVDB},
      {"name with separator", [&] { a.AddRemoteDatabase("a/b", "", extra.Path()); },
       TESSEL_REMOTEINVDB},
      {"duplicate", [&] { a.AddRemoteDatabase("MAIN", "", extra.Path()); }, TESSEL_REMOTEDUPDB},
      {"configured", [&] { a.DeleteRemoteDatabase("Main"); }, TESSEL_REMOTEINVDB},
      {"unknown", [&] { a.DeleteRemoteDatabase("Nope"); }, TESSEL_REMOTENODB},
      {"unknown user", [&] { a.AddRemoteDatabaseUser("Extra", "zed", 1); },
       TESSEL_REMOTEINVDBUSER},
      {"twice", [&] { a.AddRemoteDatabaseUser("Extra", "alice", 1); }, TESSEL_REMOTEDUPDBUSER},
      {"not listed", [&] { a.DeleteRemoteDatabaseUser("Extra", "carol"); },
       TESSEL_REMOTENODBUSER},
  };
  for (const TCase& c : refusals) EXPECT_EQ(ErrorOf(c.call), c.code) << c.what;

  // Added databases and their users outlive a restart.
  admin_.reset();
  alice.reset();
  carol.reset();
  ASSERT_TRUE(server_.Stop());
  server_.Start();
  admin_ = As("admin", "admin pass");
  // A new object is needed because the earlier one was built on the connection that was dropped
  // before the restart.
  TRemoteAdministration again(*admin_);
  EXPECT_TRUE(Has(again.GetRemoteDatabaseNames(), "Extra"));
  // The changed rights were stored, not the 1 the user was first added with.
  EXPECT_EQ(again.GetRemoteDatabaseUser("Extra", "alice"), 0x7F);
  again.DeleteRemoteDatabase("Extra");
  EXPECT_FALSE(Has(again.GetRemoteDatabaseNames(), "Extra"));
  EXPECT_TRUE(fs::exists(extra.File("T.DAT")));  // the files stay
}

TEST_F(TRemoteAdminTest, ConfigurationDecidesWhoMayLogIn) {
  TRemoteAdministration a(*admin_);
  // The configuration is read, changed and sent back as a whole. The same copy is used throughout,
  // so each later call carries the earlier changes along, such as the name "north".
  TRemoteServerConfig c = a.GetRemoteConfig();
  EXPECT_TRUE(c.AcceptLogins);
  EXPECT_EQ(c.LoginDelay, 50);
  EXPECT_EQ(c.LogLevel, 3);
  c.ServerName = "north";
  c.AcceptLogins = false;
  a.ModifyRemoteConfig(c);
  EXPECT_EQ(a.GetRemoteServerName(), "north");
  EXPECT_EQ(LoginError(TEST_USER, TEST_PASSWORD), TESSEL_REMOTENOLOGIN);
  EXPECT_NO_THROW(As("admin", "admin pass"));

  c.AcceptLogins = true;
  c.BlockedAddresses = {"127.0.0.1"};
  // This shuts out the test's own address for new logins. The administrator's connection was
  // logged in before and keeps working, which is how the block can be lifted again.
  a.ModifyRemoteConfig(c);
  EXPECT_EQ(LoginError(TEST_USER, TEST_PASSWORD), TESSEL_REMOTEADDRESSBLOCK);
  // The same answer for a wrong password: a refused address learns nothing.
  EXPECT_EQ(LoginError(TEST_USER, "wrong"), TESSEL_REMOTEADDRESSBLOCK);
  // Emptied before the other list is filled, so the next refusal can only come from the allowed
  // addresses: once that list has an entry, an address not on it is refused.
  c.BlockedAddresses.clear();
  c.AllowedAddresses = {"10.1.2.3"};
  a.ModifyRemoteConfig(c);
  EXPECT_EQ(LoginError(TEST_USER, TEST_PASSWORD), TESSEL_REMOTEADDRESSBLOCK);
  c.AllowedAddresses = {"127.0.0.1"};
  a.ModifyRemoteConfig(c);
  EXPECT_NO_THROW(server_.Connect());

  // A separate copy, so the value the server refuses does not stay in the working configuration.
  TRemoteServerConfig limits = c;
  limits.MaxConnections = 3;
  EXPECT_EQ(ErrorOf([&] { a.ModifyRemoteConfig(limits); }), TESSEL_REMOTEINVREQUEST);

  const std::vector<std::string> log = a.GetRemoteLog();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l.find("event=login-refused") != std::string::npos;
  }));
  for (const std::string& l : log) EXPECT_EQ(l.find(TEST_PASSWORD), std::string::npos) << l;
  // Megabytes: a small server process holds a few of them.
  EXPECT_GT(a.GetRemoteMemoryUsage(), 1.0);
  EXPECT_LT(a.GetRemoteMemoryUsage(), 4096.0);
  EXPECT_GE(a.GetRemoteUpTime(), 0);
  EXPECT_EQ(a.GetRemoteAdminPort(), a.GetRemoteMainPort());
}

TEST_F(TRemoteAdminTest, SessionsAreListedDisconnectedAndRemoved) {
  TRemoteAdministration a(*admin_);
  auto alice = server_.Connect();
  TRemoteDatabase db(*alice, "Main");
  EXPECT_EQ(a.GetRemoteSessionCount(), 2);
  TRemoteSessionInfo info, aliceInfo;
  bool found = false;
  // Sessions are numbered from 1 and the call returns false past the last one, which ends the
  // loop: with two sessions, n = 3 stops it. Each turn overwrites info, so the match is copied
  // out.
  for (int32_t n = 1; a.GetRemoteSessionInfo(n, info); ++n) {
    if (info.UserName == TEST_USER) {
      aliceInfo = info;
      found = true;
    }
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(aliceInfo.SessionID, alice->RemoteSessionID());
  EXPECT_EQ(aliceInfo.Type, rtLAN);
  EXPECT_NE(aliceInfo.UserAddress.find("127.0.0.1"), std::string::npos);
  EXPECT_GT(aliceInfo.CreatedOn, 40000.0);
  EXPECT_FALSE(a.GetRemoteSessionInfo(99, info));

  // A dropped connection is taken up again by the client's reconnect.
  EXPECT_TRUE(a.DisconnectRemoteSession(alice->RemoteSessionID()));
  // The call reconnects by itself and finds its session still there; the session keeps its number,
  // which the removal below uses.
  EXPECT_NO_THROW(db.GetTableNames());
  // A removed session is gone for good; one's own cannot be removed.
  EXPECT_FALSE(a.RemoveRemoteSession(admin_->RemoteSessionID()));
  EXPECT_TRUE(a.RemoveRemoteSession(alice->RemoteSessionID()));
  EXPECT_NE(ErrorOf([&] { db.GetTableNames(); }), 0);
  EXPECT_FALSE(a.DisconnectRemoteSession(alice->RemoteSessionID()));
}


TEST_F(TRemoteAdminTest, ASessionAdministersItsServerAndALocalOneNothing) {
  TDataSession local(false);
  EXPECT_TRUE(local.GetRemoteUserNames().empty());
  EXPECT_EQ(local.GetRemoteSessionCount(), 0);
  // On a local session the call does nothing and raises no error. The login as "admin" further
  // down would fail if it had reached the server.
  EXPECT_NO_THROW(local.DeleteRemoteUser("admin"));

  TDataSession remote(false);
  // The session has to be made remote and its settings filled in before Login; after that its
  // administration calls go to the server.
  remote.SetIsRemote(true);
  TRemoteSettings& s = remote.RemoteConnection().Settings();
  s.Port = server_.Port();
  s.UserName = "admin";
  s.Password = "admin pass";
  remote.RemoteConnection().Login();
  remote.AddRemoteUser("dave", "dave pass", "", false);
  EXPECT_TRUE(Has(remote.GetRemoteUserNames(), "dave"));
  // The fixture's administrator and this session: two logins under one name count as two sessions.
  EXPECT_EQ(remote.GetRemoteSessionCount(), 2);
  EXPECT_NO_THROW(As("dave", "dave pass"));
}

}  // namespace
}  // namespace tessel::testing
