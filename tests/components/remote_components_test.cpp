// The components over a remote session against the same over a local one:
// a session component of type remote logs in to a tessel-server on
// 127.0.0.1, its database component opens the server's database, and the
// same table and query scenarios give the same results as on a local
// session. Then the remote login: the handler's answer, a declined login,
// a refused one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/tessel_database.h"
#include "components/tessel_query.h"
#include "components/tessel_session.h"
#include "components/tessel_session_list.h"
#include "components/tessel_table.h"
#include "engine/common/engine_error.h"
#include "platform/framework/dataset.h"
#include "tests/server/server_process.h"
#include "tests/support/temp_dir.h"

namespace tessel::testing {
namespace {

// One session component with its database component "Db", local on a
// directory or remote on the server's database "Main".
struct TSide {
  TSide(TComponent& owner, const std::string& name, TServerProcess* server,
        const std::string& dir) {
    session = new TTesselSession(&owner);
    session->SetSessionName(name);
    if (server != nullptr) {
      session->SetSessionType(stRemote);
      session->SetRemotePort(server->Port());
      session->SetRemoteUser(TEST_USER);
      session->SetRemotePassword(TEST_PASSWORD);
    }
    database = new TTesselDatabase(&owner);
    database->SetSessionName(name);
    database->SetDatabaseName("Db" + name);
    if (server != nullptr) {
      database->SetRemoteDatabase("Main");
    } else {
      database->SetDirectory(dir);
    }
  }
  template <typename T>
  T* New(TComponent& owner) {
    auto* dataset = new T(&owner);
    dataset->SetSessionName(session->SessionName());
    dataset->SetDatabaseName(database->DatabaseName());
    return dataset;
  }

  TTesselSession* session;
  TTesselDatabase* database;
};

std::string Row(TDataSet& d, const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& f : fields) {
    TField& field = d.FieldByName(f);
    line += (field.IsNull() ? "NULL" : field.AsString()) + "|";
  }
  return line;
}

// The rows of `d` from the first on.
std::vector<std::string> Rows(TDataSet& d, const std::vector<std::string>& fields) {
  std::vector<std::string> rows;
  for (d.First(); !d.Eof(); d.Next()) rows.push_back(Row(d, fields));
  return rows;
}

void Append(std::vector<std::string>& log, const std::vector<std::string>& rows) {
  log.insert(log.end(), rows.begin(), rows.end());
  log.push_back("--");
}

// The table scenario: create, fill, browse by two indexes, keys, ranges,
// filters, locate, edit and delete. Returns what it saw.
std::vector<std::string> TableScenario(TSide& side, TComponent& owner) {
  std::vector<std::string> log;
  const std::vector<std::string> all = {"Id", "Name", "Grp", "Amount", "Notes"};
  TTesselTable* table = side.New<TTesselTable>(owner);
  table->SetTableName("Things");
  TFieldDefs& defs = table->FieldDefs();
  defs.Add("Id", ftAutoInc);
  defs.Add("Name", ftString, 20);
  defs.Add("Grp", ftInteger);
  defs.Add("Amount", ftFloat);
  defs.Add("Notes", ftMemo);
  table->IndexDefs().Add("", "Id", ixPrimary);
  table->IndexDefs().Add("ByName", "Name", ixCaseInsensitive);
  table->IndexDefs().Add("ByGroup", "Grp;Name", 0);
  table->CreateTable();
  table->SetExclusive(true);  // for the index added below
  table->Open();
  for (int i = 1; i <= 12; ++i) {
    table->Append();
    table->FieldByName("Name").SetAsString("N" + std::to_string(13 - i));
    table->FieldByName("Grp").SetAsInteger(i % 3);
    if (i % 2 == 0) {
      table->FieldByName("Amount").SetAsFloat(i * 1.5);
      table->FieldByName("Notes").SetAsString(std::string(400 + i, 'm'));
    }
    table->Post();
  }
  log.push_back(std::to_string(table->RecordCount()));
  Append(log, Rows(*table, all));
  table->SetIndexName("ByName");
  Append(log, Rows(*table, {"Name"}));
  log.push_back(table->FindKey({TVariant("N5")}) ? Row(*table, {"Id"}) : "not found");
  table->SetIndexName("ByGroup");
  table->SetRange({TVariant(1)}, {TVariant(1)});
  Append(log, Rows(*table, {"Grp", "Name"}));
  table->CancelRange();
  table->SetIndexName("");
  table->SetFilterText("Amount > 7 AND Grp <> 0");
  table->SetFiltered(true);
  Append(log, Rows(*table, {"Id", "Amount"}));
  table->SetFiltered(false);
  // An index added to the open table serves at once.
  table->AddIndex("ByAmount", "Amount", ixDescending);
  table->SetIndexName("ByAmount");
  Append(log, Rows(*table, {"Amount", "Id"}));
  table->IndexDefs().Update();
  log.push_back(std::to_string(table->IndexDefs().Count()));
  table->SetIndexName("");
  log.push_back(table->Locate("Name", TVariant("N7"), 0) ? Row(*table, {"Id"}) : "not found");
  table->Edit();
  table->FieldByName("Notes").SetAsString("changed");
  table->Post();
  log.push_back(table->Locate("Id", TVariant(3), 0) ? "at 3" : "not found");
  table->Delete();
  log.push_back(std::to_string(table->RecordCount()));
  Append(log, Rows(*table, all));
  table->Close();
  return log;
}

// The query scenario on the table the table scenario left.
std::vector<std::string> QueryScenario(TSide& side, TComponent& owner) {
  std::vector<std::string> log;
  TTesselQuery* query = side.New<TTesselQuery>(owner);
  query->SetSQLText("SELECT Id, Name, Notes FROM Things WHERE Grp = :g ORDER BY Name");
  query->ParamByName("g").SetValue(TVariant(1));
  query->Open();
  Append(log, Rows(*query, {"Id", "Name", "Notes"}));
  query->Close();
  query->ParamByName("g").SetValue(TVariant(2));
  query->Open();
  Append(log, Rows(*query, {"Id", "Name"}));
  query->Close();

  TTesselQuery* update = side.New<TTesselQuery>(owner);
  update->SetSQLText("UPDATE Things SET Amount = :a WHERE Id < :n");
  update->ParamByName("a").SetValue(TVariant(0.5));
  update->ParamByName("n").SetValue(TVariant(6));
  update->ExecSQL();
  log.push_back(std::to_string(update->RowsAffected()));

  TTesselQuery* totals = side.New<TTesselQuery>(owner);
  totals->SetSQLText("SELECT Grp, COUNT(*) AS N, SUM(Amount) AS S FROM Things GROUP BY Grp");
  totals->Open();
  Append(log, Rows(*totals, {"Grp", "N", "S"}));
  totals->Close();
  return log;
}

class RemoteComponents : public ::testing::Test {
 protected:
  RemoteComponents() {
    InitializeTesselComponents();
    server_.Start();
    owner_ = std::make_unique<TComponent>(nullptr);
  }
  ~RemoteComponents() override {
    owner_.reset();
    FinalizeTesselComponents();
    EXPECT_TRUE(server_.Stop());
  }

  TServerProcess server_;
  TTempDir dir_;
  std::unique_ptr<TComponent> owner_;
};

TEST_F(RemoteComponents, TablesAndQueriesGiveTheSameResultsAsLocally) {
  TSide local(*owner_, "LocalSide", nullptr, dir_.Path());
  TSide remote(*owner_, "RemoteSide", &server_, {});
  const std::vector<std::string> localTable = TableScenario(local, *owner_);
  const std::vector<std::string> remoteTable = TableScenario(remote, *owner_);
  EXPECT_EQ(localTable, remoteTable);
  EXPECT_GT(localTable.size(), 40u);
  EXPECT_EQ(QueryScenario(local, *owner_), QueryScenario(remote, *owner_));
  // The remote side's tables are the server's.
  TStringList names;
  remote.session->GetTableNames(remote.database->DatabaseName(), names);
  EXPECT_EQ(names.Count(), 1);
  remote.session->SetActive(false);
  EXPECT_FALSE(remote.database->Connected());
}

TEST_F(RemoteComponents, LoginAsksTheHandlerWhenThePasswordIsMissing) {
  TSide remote(*owner_, "RemoteSide", &server_, {});
  remote.session->SetRemotePassword("");
  int asked = 0;
  remote.session->OnRemoteLogin = [&](TTesselSession&, std::string& user, std::string& password,
                                      bool& go) {
    ++asked;
    EXPECT_EQ(user, TEST_USER);
    password = TEST_PASSWORD;
    go = true;
  };
  remote.session->SetActive(true);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(remote.session->EngineSession()->IsRemote());
  remote.database->Open();
  remote.session->SetActive(false);

  // Declined: the start ends silently and the session stays inactive.
  remote.session->OnRemoteLogin = [&](TTesselSession&, std::string&, std::string&, bool& go) {
    go = false;
  };
  EXPECT_THROW(remote.session->SetActive(true), EAbort);
  EXPECT_FALSE(remote.session->Active());

  // A wrong password: the handler is asked twice more, then the refusal.
  asked = 0;
  remote.session->SetRemotePassword("wrong");
  remote.session->OnRemoteLogin = [&](TTesselSession&, std::string& user, std::string& password,
                                      bool& go) {
    ++asked;
    user = TEST_USER;
    password = "still wrong";
    go = true;
  };
  try {
    remote.session->SetActive(true);
    ADD_FAILURE() << "logged in";
  } catch (const ETesselEngineError& e) {
    EXPECT_EQ(e.ErrorCode, TESSEL_REMOTEINVLOGIN);
  }
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(remote.session->Active());
}

}  // namespace
}  // namespace tessel::testing
