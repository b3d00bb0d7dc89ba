// Table-level requests against a real tessel-server: each operation's main
// path against the same operation run locally on the same files, the
// callbacks that come back while a request runs, and the names and
// databases a request may not reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/maintenance/table_upgrade.h"
#include "engine/core/remote/remote_table_operations.h"
#include "engine/core/remote/request_codes.h"
#include "tests/server/server_process.h"
#include "tests/support/engine_errors.h"
#include "tests/support/temp_dir.h"

namespace tessel::testing {
namespace {

namespace fs = std::filesystem;

// Id (auto-increment), Name (string 20), Value (integer); primary index on
// Id, secondary "ByName".
TTableDefinition PeopleDefinition() {
  // The tests below rely on this layout: index definitions name fields by the numbers 1 to 3, and
  // Value stands last so that pop_back() drops exactly that field.
  TTableDefinition d;
  d.Fields = {MakeFieldDefinition(1, "Id", dtInteger, 0, stAutoInc, 0),
              MakeFieldDefinition(2, "Name", dtString, 20, 0, 0),
              MakeFieldDefinition(3, "Value", dtInteger, 0, 0, 0)};
  d.PrimaryIndex.Fields = {1};
  TIndexDescription byName;
  byName.Name = "ByName";
  byName.Fields = {2};
  byName.CaseInsensitive = true;
  d.SecondaryIndexes.push_back(byName);
  d.TextIndex.Fields = {2};
  d.TextIndex.HasStopWords = true;
  // Given here as "the", "of"; a table description returns them as "of", "the", so a test must
  // compare with the sorted list.
  d.TextIndex.StopWords = {"the", "of"};
  d.Description = "people";
  return d;
}

// Log lines without their times of day.
std::vector<std::string> Untimed(const std::vector<std::string>& lines) {
  // Matches a date, one space or T, and the run of digits, colons and dots after it. The rest of
  // the line stays and is still compared. Being static, the expression is compiled on the first
  // call only.
  static const std::regex time(R"(\d{4}-\d\d-\d\d[ T][0-9:.]+)");
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(std::regex_replace(l, time, "<time>"));
  return out;
}

// Collects what a maintenance report emits, so that two runs can be compared afterwards. Attach()
// hands the report a plain pointer to this object as user data: the object must stay where it is
// for as long as the report may call back.
struct TCollected {
  std::vector<std::string> log;
  std::vector<std::string> steps;  // each step's text at 100 %

  void Attach(TMaintenanceReport& report) {
    report.SetLogCallback(
        [](void* d, const std::string& line) { static_cast<TCollected*>(d)->log.push_back(line); },
        this);
    report.SetProgressCallback(
        [](void* d, const std::string& step, uint16_t percent) {
          // Lower percentages are dropped, so two runs compare by which steps finished and in what
          // order, not by how often each one reported.
          if (percent == 100) static_cast<TCollected*>(d)->steps.push_back(step);
        },
        this);
  }
};

// Each test gets its own server with the databases Main and Other, and one connection with Main
// open. Requests go through Cursor() and TRemoteTableOperations, while Local() and Exists() go
// straight to the server's files and so show what a request really left on disk.
class TRemoteTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Other lies beside Main's directory, not inside it, so the path "../other" exists on disk
    // when a test checks that a copy cannot use it as a database name. The concatenation needs
    // DatabaseDir() to end in a separator.
    otherDir_ = server_.DatabaseDir() + "../other/";
    fs::create_directories(otherDir_);
    server_.Start({"--database", "Other=" + otherDir_});
    connection_ = server_.Connect();
    db_ = std::make_unique<TRemoteDatabase>(*connection_, "Main");
  }
  // Releases from the inside out: the database object was built on the connection, and the
  // connection talks to the server, so each one goes while what it depends on is still there.
  void TearDown() override {
    db_.reset();
    connection_.reset();
    server_.Stop();
  }

  // The cursor is built on *db_ and must be gone before TearDown() resets it. Cursors local to a
  // test body are, since the body ends first.
  std::unique_ptr<TRemoteCursor> Cursor() { return std::make_unique<TRemoteCursor>(*db_); }

  // Creates People with `count` records through the server.
  void CreatePeople(int32_t count, bool stopWords = true) {
    auto c = Cursor();
    TTableDefinition d = PeopleDefinition();
    // Clears the whole text index description, fields and stop words alike, so the table is
    // created without full-text parameters.
    if (!stopWords) d.TextIndex = {};
    // The target's first entry is a cursor handle, 0 where the table is named without one. The
    // third asks for exclusive access; with false there, a repair is refused.
    TRemoteTableOperations::CreateTable(*c, {0, "People", true, false}, d);
    c->OpenCursor("People");
    // The record size is asked for after OpenCursor(), once the cursor has a table to take it
    // from.
    std::vector<uint8_t> r(c->GetRecordBufferSize());
    for (int32_t i = 1; i <= count; ++i) {
      // Wipes the previous record so none of its bytes carry over. Id is not filled in below, as
      // it is the auto-increment field.
      std::fill(r.begin(), r.end(), 0);
      // Names fall as records are added: the first is P99, the fifth P95. Order by Name is
      // therefore the reverse of insertion order, and an index on it has real sorting to do.
      const std::string name = "P" + std::to_string(100 - i);
      PutFieldValue(r.data(), c->Fields()[1], name.c_str(), false, 0, 0);
      PutFieldValue(r.data(), c->Fields()[2], &i, false, 0, 0);
      c->AppendRecord(r.data());
    }
  }

  // The same operation run by a local session on the server's files (the
  // server holds no table open between requests).
  template <typename F>
  auto Local(const std::string& table, F work) {
    // The session, directory and cursor last only for this call, so `work` must return a value
    // that does not point into them. The table is not opened here: maintenance functions take the
    // closed cursor, and other work opens it itself.
    TDataSession session(false);
    TDataDirectory* d = session.OpenDataDirectory("Main", server_.DatabaseDir());
    TDataCursor cursor(*d);
    cursor.SetTableName(table);
    // Exclusive is the default because repairing demands it. Work that only reads can switch it
    // off before opening, as the description test does.
    cursor.SetExclusive(true);
    return work(cursor);
  }

  bool Exists(const std::string& file) const { return fs::exists(server_.DatabaseDir() + file); }

  // Members are destroyed in reverse order, so the server, declared first, goes last even if
  // TearDown() has not released the others.
  TServerProcess server_;
  std::string otherDir_;
  std::unique_ptr<TRemoteConnection> connection_;
  std::unique_ptr<TRemoteDatabase> db_;
};

TEST_F(TRemoteTableTest, CreateDescribeAndHeaderMatchTheLocalTable) {
  CreatePeople(5);
  auto c = Cursor();
  const TRemoteTableDescription remote = TRemoteTableOperations::DescribeTable(*c, "People");
  const TRemoteTableDescription local = Local("People", [](TDataCursor& cursor) {
    cursor.SetExclusive(false);
    cursor.SetReadOnly(true);
    cursor.OpenCursor();
    return TRemoteTableDescription::Describe(cursor.Table());
  });
  // Packing both descriptions turns the comparison into one of bytes, which covers everything
  // Pack() writes without listing the fields. Both messages must be finished with the same
  // EndPack() arguments, or they could differ for reasons outside the table.
  TRemoteMessage a, b;
  remote.Pack(a);
  local.Pack(b);
  a.EndPack(0, false);
  b.EndPack(0, false);
  // The strings are built with an explicit length, so zero bytes inside the message do not cut the
  // comparison short.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.Bytes()), a.TotalLength()),
            std::string(reinterpret_cast<const char*>(b.Bytes()), b.TotalLength()));
  // Equal bytes alone would not show that the content is right, so a few values are also checked
  // against PeopleDefinition(). The braces copy the header field into a plain integer, which the
  // macro then binds to.
  EXPECT_EQ(uint16_t{remote.Header.FieldCount}, 3);
  EXPECT_EQ(remote.Header.Description.Str(), "people");
  // The primary index takes position 0 and ByName position 1. ASSERT stops the test here if the
  // list is shorter, before Indexes[1] is read.
  ASSERT_EQ(remote.Indexes.size(), 2u);
  EXPECT_EQ(remote.Indexes[1].Definition.IndexName.Str(), "ByName");
  EXPECT_EQ(remote.StopWords, (std::vector<std::string>{"of", "the"}));
  EXPECT_EQ(remote.TextFields, (std::vector<uint16_t>{2}));
  EXPECT_EQ(int32_t{TRemoteTableOperations::GetDataHeader(*c, "People").LastRecordID}, 5);
  // Creating it again without replacing is refused, as locally.
  EXPECT_EQ(ErrorOf([&] {
              TRemoteTableOperations::CreateTable(*c, {0, "People", true, false},
                                                  PeopleDefinition());
            }),
            TESSEL_TABLEEXISTS);
  // An open cursor describes its own table.
  c->OpenCursor("People");
  // With an open cursor an empty name means that cursor's table; the five records come from
  // CreatePeople(5).
  EXPECT_EQ(TRemoteTableOperations::DescribeTable(*c, "").PhysicalRecords, 5);
}

TEST_F(TRemoteTableTest, EncryptedTablePasswordNeverComesBack) {
  auto c = Cursor();
  TTableDefinition d = PeopleDefinition();
  d.Encrypted = true;
  d.Password = "hush";
  TRemoteTableOperations::CreateTable(*c, {0, "Secret", true, false}, d);
  // Hands the password to the server in a request built by hand, before the header of the
  // encrypted table is asked for.
  connection_->BeginRequest(REQUEST_ADDPASSWORD);
  connection_->Request().PackText("hush");
  connection_->Call();
  const TDataHeader header = TRemoteTableOperations::GetDataHeader(*c, "Secret");
  // The flag shows that the header read is that of the encrypted table, so the empty password
  // below means it was left out, not that there was none. The description carries its own header
  // and is checked separately.
  EXPECT_EQ(header.Encrypted, 1);
  EXPECT_TRUE(header.Password.Empty());
  EXPECT_TRUE(TRemoteTableOperations::DescribeTable(*c, "Secret").Header.Password.Empty());
}

TEST_F(TRemoteTableTest, VerifyRepairAndOptimizeSendTheLocalLogAndProgress) {
  CreatePeople(30);
  auto c = Cursor();
  TMaintenanceReport report;
  TCollected remote;
  remote.Attach(report);
  // Default options are used for the plain verification; the repair further down has to set
  // VerifyOnly to false itself.
  TRepairOptions verify;
  EXPECT_TRUE(TRemoteTableOperations::RepairTable(*c, {0, "People", true, false}, verify, report));
  TCollected local;
  // Runs after the remote verification has returned, on the same unchanged files, with a report
  // and collector of its own so that the two logs do not mix.
  Local("People", [&](TDataCursor& cursor) {
    TMaintenanceReport r;
    local.Attach(r);
    return RepairTable(cursor, verify, r);
  });
  // Two empty logs would compare equal, so the remote one must first be shown to hold lines.
  EXPECT_FALSE(remote.log.empty());
  EXPECT_EQ(Untimed(remote.log), Untimed(local.log));
  EXPECT_EQ(remote.steps, local.steps);

  // A repair with a forced index rebuild sends its own lines.
  TRepairOptions repair;
  repair.VerifyOnly = false;
  repair.ForceIndexRebuild = true;
  // Empties the lists in place. The object keeps its address, so the callbacks registered with the
  // report go on filling it without another Attach().
  remote = {};
  EXPECT_TRUE(TRemoteTableOperations::RepairTable(*c, {0, "People", true, false}, repair, report));
  EXPECT_TRUE(std::any_of(remote.log.begin(), remote.log.end(),
                          [](const std::string& l) { return l.find("Repair") == 0; }));

  remote = {};
  TOptimizeOptions optimize;
  optimize.IndexName = "ByName";
  TRemoteTableOperations::OptimizeTable(*c, {0, "People", true, false}, optimize, report);
  // Optimizing was not told to skip the backup, so a backup file must be left next to the table.
  EXPECT_TRUE(Exists("People.DBK"));
  ASSERT_FALSE(remote.steps.empty());
  EXPECT_EQ(remote.steps.back(), "Optimizing table People");
  c->OpenCursor("People");
  EXPECT_EQ(c->GetRecordCount(), 30);
  // The requests after this one ask for the table exclusively, which an open cursor would stand in
  // the way of.
  c->CloseCursor();

  // Upgrading a current table does nothing and says so.
  remote = {};
  EXPECT_FALSE(TRemoteTableOperations::UpgradeTable(*c, {0, "People", true, false}, report));
  // One line exactly: a run that did some upgrading work would log more. The ASSERT also guards
  // remote.log[0].
  ASSERT_EQ(remote.log.size(), 1u);
  EXPECT_NE(remote.log[0].find("already"), std::string::npos);

  // The rules of the local operations hold: repair needs the table alone.
  EXPECT_EQ(ErrorOf([&] {
              TRemoteTableOperations::RepairTable(*c, {0, "People", false, false}, verify, report);
            }),
            TESSEL_NEEDEXCLACCESS);
}

TEST_F(TRemoteTableTest, RestructureAsksTheClientAboutLostData) {
  CreatePeople(3);
  auto c = Cursor();
  TTableDefinition smaller = PeopleDefinition();
  smaller.Fields.pop_back();  // Value goes
  std::vector<std::string> contexts;
  TRemoteMaintenanceCallbacks callbacks;
  // The callback captures this by reference, so changing it between the two runs changes the reply
  // without building new callbacks.
  bool answer = false;
  callbacks.DataLost = [&](uint8_t cause, const std::string& context) {
    EXPECT_EQ(cause, dlFieldDeletion);
    // The first value of the reply says whether to go on despite the loss, the second whether to
    // stop asking. The second stays false here, so each further loss brings another question.
    contexts.push_back(context);
    return TDataLostAnswer{answer, false};
  };
  std::vector<uint16_t> percents;
  callbacks.Progress = [&](uint16_t p) { percents.push_back(p); };
  TRemoteTableOperations::RestructureTable(*c, {0, "People", true, false}, smaller, -1, false,
                                           callbacks);
  // The table has three records, but the first refusal ends the run: one question is asked and all
  // three fields remain.
  ASSERT_EQ(contexts.size(), 1u);
  EXPECT_EQ(contexts[0], "Value");
  EXPECT_EQ(uint16_t{TRemoteTableOperations::GetDataHeader(*c, "People").FieldCount}, 3);

  answer = true;
  contexts.clear();
  EXPECT_EQ(TRemoteTableOperations::RestructureTable(*c, {0, "People", true, false}, smaller, -1,
                                                     true, callbacks),
            rpRewrite);
  EXPECT_EQ(contexts.size(), 3u);  // once per record: no stop-asking
  EXPECT_EQ(uint16_t{TRemoteTableOperations::GetDataHeader(*c, "People").FieldCount}, 2);
  ASSERT_FALSE(percents.empty());
  // The list holds the progress of both runs, as it is not cleared in between; only the last entry
  // is checked, which must show completion.
  EXPECT_EQ(percents.back(), 100);
}

TEST_F(TRemoteTableTest, IndexesEmptyCopyRenameAndDelete) {
  // Without stored full-text parameters: with them, emptying a table after
  // DeleteAllIndexes fails when the table closes (9217), locally as well.
  CreatePeople(4, false);
  auto c = Cursor();
  // The second argument opens the table exclusively. Without it, EmptyTable() is refused, as the
  // end of this test shows.
  c->OpenCursor("People", true);
  TIndexDefinition byValue{};
  byValue.IndexName = "ByValue";
  byValue.KeyFieldCount = 1;
  // Key fields are given by field number, so 3 means Value.
  byValue.KeyFields[0] = 3;
  std::vector<uint16_t> percents;
  const int slot = TRemoteTableOperations::AddSecondaryIndex(
      *c, byValue, [&](uint16_t p) { percents.push_back(p); });
  // Slot 0 is the primary index and slot 1 ByName, so the new index lands in slot 2.
  EXPECT_EQ(slot, 2);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  c->SetIndexName("ByValue");
  EXPECT_EQ(TRemoteTableOperations::DescribeTable(*c, "").Indexes.size(), 3u);
  TRemoteTableOperations::DeleteIndex(*c, "ByName");
  EXPECT_EQ(TRemoteTableOperations::DescribeTable(*c, "").Indexes.size(), 2u);
  // Takes the primary index as well, not just the secondary ones, so the description then lists
  // none and a new primary index can be added.
  TRemoteTableOperations::DeleteAllIndexes(*c);
  EXPECT_TRUE(TRemoteTableOperations::DescribeTable(*c, "").Indexes.empty());
  TIndexDefinition primary{};
  primary.KeyFieldCount = 1;
  primary.KeyFields[0] = 1;
  TRemoteTableOperations::AddPrimaryIndex(*c, primary);
  EXPECT_EQ(TRemoteTableOperations::DescribeTable(*c, "").Indexes.size(), 1u);
  // Removing and rebuilding indexes must leave the records themselves alone.
  EXPECT_EQ(c->GetRecordCount(), 4);

  // Copies stay among the server's databases.
  TMaintenanceReport report;
  TRemoteTableOperations::CopyTable(*c, "Other", "Copied", true, report);
  EXPECT_TRUE(fs::exists(otherDir_ + "Copied.DAT"));
  // An empty database name means the cursor's own database.
  TRemoteTableOperations::CopyTable(*c, "", "Twin", false, report);
  EXPECT_TRUE(Exists("Twin.DAT"));
  // The first two are directories that exist on disk, the third is just an unknown name. All three
  // get the same error, because the argument is looked up among the server's database names and
  // not taken as a path.
  for (const char* database : {"../other", "/tmp", "Missing"})
    EXPECT_EQ(ErrorOf([&] { TRemoteTableOperations::CopyTable(*c, database, "X", true, report); }),
              TESSEL_REMOTENODB)
        << database;

  TRemoteTableOperations::SetSuppressAutoIncValues(*c, true);
  TRemoteTableOperations::EmptyTable(*c);
  EXPECT_EQ(c->GetRecordCount(), 0);
  c->CloseCursor();

  TRemoteTableOperations::RenameTable(*c, {0, "Twin", false, false}, "Renamed");
  EXPECT_FALSE(Exists("Twin.DAT"));
  EXPECT_TRUE(Exists("Renamed.DAT"));
  TRemoteTableOperations::DeleteTable(*c, {0, "Renamed", false, false});
  EXPECT_FALSE(Exists("Renamed.DAT"));
  EXPECT_EQ(ErrorOf([&] { TRemoteTableOperations::DeleteTable(*c, {0, "Renamed", false, false}); }),
            TESSEL_OSENOENT);
  // Emptying needs the table exclusively, as locally.
  c->OpenCursor("People");
  EXPECT_EQ(ErrorOf([&] { TRemoteTableOperations::EmptyTable(*c); }), TESSEL_NEEDEXCLACCESS);
}

// The engine's own table operations, run once by a local session and once
// by a remote one through the server, must leave the same trace.
std::vector<std::string> TableOperationsScenario(TDataDirectory& d) {
  std::vector<std::string> trace;
  auto note = [&](const std::string& what, const auto& value) {
    std::ostringstream text;
    // Values are written with <<, so a bool appears as 1 or 0, as in "exists=1".
    text << what << "=" << value;
    trace.push_back(text.str());
  };
  auto collect = [&](const char* what, const std::vector<std::string>& lines) {
    for (const std::string& l : Untimed(lines)) note(what, l);
  };
  TDataCursor c(d);
  c.SetTableName("People");
  c.SetExclusive(true);
  c.CreateTable(PeopleDefinition());
  note("exists", d.DataTableExists("People", false));
  c.OpenCursor();
  std::vector<uint8_t> r(c.GetRecordBufferSize());
  for (int32_t i = 1; i <= 6; ++i) {
    std::fill(r.begin(), r.end(), 0);
    const std::string name = "P" + std::to_string(10 - i);
    PutFieldValue(r.data(), c.Fields()[1], name.c_str(), false, 0, 0);
    // Gives 5, 3, 1, 6, 4, 2 for i from 1 to 6: distinct values out of order, so reading by
    // ByValue yields "123456" while insertion order would yield "531642".
    const int32_t value = (i * 5) % 7;
    PutFieldValue(r.data(), c.Fields()[2], &value, false, 0, 0);
    c.AppendRecord(r.data());
  }
  c.CloseCursor(false);
  note("description", c.GetDescription());
  note("last id", c.GetLastRecordID());

  TMaintenanceReport report;
  TCollected collected;
  collected.Attach(report);
  note("verified", RepairTable(c, TRepairOptions{}, report));
  collect("verify", collected.log);

  c.OpenCursor();
  TIndexDefinition byValue{};
  byValue.IndexName = "ByValue";
  byValue.KeyFieldCount = 1;
  byValue.KeyFields[0] = 3;
  // Starts at a value no percentage has, so a callback that is not called shows in the trace as
  // -1.
  int32_t lastPercent = -1;
  c.SetIndexProgressCallback([](void* d, int32_t p) { *static_cast<int32_t*>(d) = p; },
                             &lastPercent);
  note("slot", c.AddSecondaryIndex(byValue));
  note("progress", lastPercent);
  c.SetIndexName("ByValue");
  c.SetToBegin();
  std::string order;
  while (c.GetNextRecord(r.data()) == 0) {
    int32_t value = 0;
    GetFieldValue(r.data(), c.Fields()[2], &value);
    order += std::to_string(value);
  }
  note("order", order);
  c.DeleteIndex("ByValue");
  c.CloseCursor(false);

  TTableDefinition smaller = PeopleDefinition();
  smaller.Fields.pop_back();
  int32_t losses = 0;
  TRestructureOptions restructure;
  restructure.NoBackup = true;
  restructure.DataLostUserData = &losses;
  restructure.DataLost = [](void* data, TDataCursor&, uint8_t, const std::string&, bool&,
                            bool& stopAsking) {
    ++*static_cast<int32_t*>(data);
    // Unlike the callback in the restructure test, this one asks not to be called again, so the
    // count also records whether that wish is honoured on both sides.
    stopAsking = true;
  };
  note("path", int{RestructureTable(c, smaller, restructure)});
  note("losses", losses);

  collected = {};
  TOptimizeOptions optimize;
  optimize.NoBackup = true;
  OptimizeTable(c, optimize, report);
  collect("optimize", collected.log);
  collected = {};
  note("upgraded", UpgradeTable(c, report));
  collect("upgrade", collected.log);

  c.OpenCursor();
  collected = {};
  TCopyOptions copy;
  copy.TableName = "Twin";
  CopyTable(c, copy, report);
  collect("copy", collected.log);
  c.EmptyTable();
  note("emptied", c.GetRecordCount());
  c.CloseCursor(false);

  TDataCursor twin(d);
  twin.SetTableName("Twin");
  twin.RenameTable("Twin2");
  note("renamed", d.DataTableExists("Twin2", false));
  // Points the cursor at the new name before deleting, so the deletion and the repeated one below
  // both mean Twin2.
  twin.SetTableName("Twin2");
  twin.DeleteTable();
  note("dropped", d.DataTableExists("Twin2", false));
  note("refused", ErrorOf([&] { twin.DeleteTable(); }));

  // The database's own table operations.
  note("directory rename", d.RenameDataTable("People", false, "People3"));
  note("renamed", d.DataTableExists("People3", false));
  note("directory delete", d.DeleteDataTable("People3", false));
  note("deleted", d.DataTableExists("People3", false));
  return trace;
}

TEST_F(TRemoteTableTest, EngineTableOperationsOfARemoteSessionMatchALocalOne) {
  TTempDir localDir;
  std::vector<std::string> local;
  {
    // The block ends the local session before the remote one begins; only the trace outlives it.
    TDataSession session(false);
    local = TableOperationsScenario(*session.OpenDataDirectory("Main", localDir.Path()));
  }
  TDataSession session(false);
  // The session is made remote before its connection settings are filled in and before a directory
  // is opened.
  session.SetIsRemote(true);
  TRemoteSettings& settings = session.RemoteConnection().Settings();
  settings.Port = server_.Port();
  settings.UserName = TEST_USER;
  settings.Password = TEST_PASSWORD;
  // No path is given: the server finds the directory by the name Main.
  const std::vector<std::string> remote =
      TableOperationsScenario(*session.OpenDataDirectory("Main", {}));
  EXPECT_EQ(remote, local);
  // The scenario ends by deleting its tables, so the server's directory must hold none of them,
  // under the old names or the new.
  EXPECT_FALSE(Exists("People.DAT"));
  EXPECT_FALSE(Exists("People3.DAT"));
  EXPECT_FALSE(Exists("Twin2.DAT"));
  TDataTable* table = nullptr;
  // This call reports through its return value, not by throwing, hence the negated code. A remote
  // session refuses it.
  EXPECT_EQ(session.OpenDataDirectory("Main", {})
                ->CreateDataTable("X", false, false, PeopleDefinition(), table),
            -TESSEL_REMOTEINVREQUEST);
}

TEST_F(TRemoteTableTest, NamesThatLeaveTheDatabaseAreRefused) {
  CreatePeople(1);
  auto c = Cursor();
  // Covers parent and absolute paths, both kinds of slash, a drive prefix, names that begin with a
  // dot and the empty name.
  const std::vector<std::string> bad = {"../People", "/tmp/x", "a/b", "a\\b", "C:x", "..",
                                        ".hidden", ""};
  for (const std::string& name : bad) {
    const TTableTarget target{0, name, true, false};
    EXPECT_EQ(ErrorOf([&] {
                TRemoteTableOperations::CreateTable(*c, target, PeopleDefinition());
              }),
              TESSEL_REMOTEINVREQUEST)
        << name;
    EXPECT_EQ(ErrorOf([&] { TRemoteTableOperations::DeleteTable(*c, target); }),
              TESSEL_REMOTEINVREQUEST)
        << name;
    EXPECT_EQ(ErrorOf([&] { TRemoteTableOperations::GetDataHeader(*c, name); }),
              TESSEL_REMOTEINVREQUEST)
        << name;
    // Here the source is a valid table and only the new name is bad, so the refusal must come from
    // checking the destination.
    EXPECT_EQ(ErrorOf([&] {
                TRemoteTableOperations::RenameTable(*c, {0, "People", false, false}, name);
              }),
              TESSEL_REMOTEINVREQUEST)
        << name;
  }
  c->OpenCursor("People");
  TMaintenanceReport report;
  EXPECT_EQ(ErrorOf([&] { TRemoteTableOperations::CopyTable(*c, "", "../Out", true, report); }),
            TESSEL_REMOTEINVREQUEST);
  c->CloseCursor();
  // Equal error codes would not show that nothing happened, so the disk is checked too: People is
  // still there, and nothing was written beside the database or under /tmp.
  EXPECT_TRUE(Exists("People.DAT"));
  EXPECT_FALSE(fs::exists(server_.DatabaseDir() + "../Out.DAT"));
  EXPECT_FALSE(fs::exists("/tmp/x.DAT"));
}

TEST_F(TRemoteTableTest, ACursorOfAnotherSessionIsNotReached) {
  CreatePeople(1);
  auto mine = Cursor();
  auto other = server_.Connect();
  TRemoteDatabase otherDb(*other, "Main");
  // The other session's requests name this session's cursor number.
  other->BeginRequest(REQUEST_DELETETABLE);
  TTableTarget{mine->Handle(), "People", false, false}.Pack(other->Request());
  EXPECT_EQ(ErrorOf([&] { other->Call(); }), TESSEL_REMOTEINVREQUEST);
  EXPECT_TRUE(Exists("People.DAT"));
}

}  // namespace
}  // namespace tessel::testing
