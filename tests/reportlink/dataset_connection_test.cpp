/*
 * Checks that the rows a dataset connection serves reach a consumer unchanged, first from another
 * process and then within one. MakeTable fills and closes the table, StartHost forks a child that
 * opens it and publishes it under a connection name, and a TDataConsumer connects by that name.
 * The cross-process test turns what it reads into CSV through DumpText and AppendCsv and compares
 * it with the records the command line tool dumps from the same directory. The table has to be
 * filled before a host starts, because the child opens what is already stored.
 */
#include "reportlink/dataset_connection.h"

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/support/value_text.h"
#include "platform/ipc/named_object.h"
#include "reportlink/data_consumer.h"
#include "reportlink/lumo_project.h"
#include "reportlink/reportlink_registration.h"
#include "components/component_registration.h"
#include "platform/framework/form_reader.h"
#include "tests/components/component_fixture.h"
#include "tests/reportlink/memory_connection.h"

namespace tessel {

namespace {


class DataSetConnectionTest : public testing::TComponentTest {
 protected:
  DataSetConnectionTest() {
    // The process id and the test name keep test runs side by side, and tests one after another,
    // from meeting each other's named objects. The scope is set before any fork, so a child
    // inherits it and both sides build the same names.
    ipc::SetNameScope("dstest" + std::to_string(getpid()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  ~DataSetConnectionTest() override {
    // A host child sleeps forever, so it has to be killed, and waitpid reaps it. SIGKILL lets the
    // child clean up nothing, which is why the scope's objects are removed here, after the
    // children are gone.
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    ipc::RemoveScopeObjects();
  }

  // The table "Everything" with `rows` records, and one more whose memo and
  // blob do not fit the shared buffer.
  void MakeTable(int rows) {
    TTesselTable* table = CreateEverything();
    table->Open();
    Fill(*table, rows);
    table->Append();
    // The comma and the quotes force the quoted form in the CSV; the CR LF inside the memo below
    // makes sure that a line end within a field does not split the record.
    table->FieldByName("Name").SetAsString("Huge, \"quoted\"");
    table->FieldByName("Notes").SetAsString(std::string(100000, 'n') + "\r\nend");
    table->FieldByName("Data").SetAsString(std::string(70000, '\x7F'));
    table->Post();
    table->Close();
  }

  // A host process serving the table through a connection named
  // TestConnection; returns once it listens.
  void StartHost() {
    // The pipe is the ready signal: the child writes one byte after its connection is set up, and
    // the parent blocks in read until then.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      TTesselTable* table = NewTable("Everything");
      table->Open();
      auto* connection = new TKPDataSetConnection(owner_.get());
      connection->SetName("TestConnection");
      connection->SetDataSet(table);
      connection->SetRuntimeVisibility(rtEndUser);
      char byte = 1;
      // _exit leaves without running the exit handlers and destructors the child inherited from
      // the test process.
      if (write(fds[1], &byte, 1) != 1) _exit(1);
      // The child must never return into the test runner. pause comes back after a handled signal,
      // hence the loop.
      for (;;) pause();
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read below
    // return 0 and fail the assertion instead of blocking forever.
    close(fds[1]);
    char byte = 0;
    ASSERT_EQ(read(fds[0], &byte, 1), 1);
    close(fds[0]);
    children_.push_back(pid);
  }

  std::vector<pid_t> children_;
};

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes; 0x7F gives "7F".
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

// The fixed value text of a value as read by a consumer, as the tool writes
// it; nullopt for a null.
std::optional<std::string> DumpText(const TKPColumn& column, const TKPValue& value) {
  // Null is tested before the type, so that it stays distinct from an empty string, which is
  // returned as a text of length zero.
  if (value.IsNull) return std::nullopt;
  switch (column.DataType) {
    case kp::dtString:
    case kp::dtMemo: return value.Bytes;
    case kp::dtInteger:
    case kp::dtInt64: return std::to_string(value.Int);
    case kp::dtBoolean: return AnsiBooleanToStr(value.Int != 0);
    case kp::dtFloat:
    case kp::dtCurrency:
    case kp::dtBCD: return AnsiFloatToStr(value.Float);
    case kp::dtDate: return AnsiDateToStr(value.Float);
    case kp::dtTime: return AnsiTimeToStr(true, value.Float);
    case kp::dtDateTime: return AnsiDateTimeToStr(true, value.Float);
    default: return Hex(value.Bytes);
  }
}

void AppendCsv(std::string& line, const std::optional<std::string>& text) {
  // The separator depends on the line having text already, not on a field count, so the first
  // field of a record has to yield some text.
  if (!line.empty()) line += ',';
  if (!text) return;
  // An empty string is written as two quotes because a null leaves nothing between its commas. A
  // quote inside a field is doubled: Huge, "quoted" becomes "Huge, ""quoted""".
  const bool quote = text->empty() || text->find_first_of(",\"\r\n") != std::string::npos;
  if (!quote) {
    line += *text;
    return;
  }
  line += '"';
  for (char c : *text) {
    line += c;
    if (c == '"') line += '"';
  }
  line += '"';
}

std::string RunDump(const std::string& directory, const std::string& table) {
  const std::string command = std::string(TESSEL_TOOL) + " dump " + directory + " " + table;
  FILE* pipe = popen(command.c_str(), "r");
  // An empty result makes the record count comparison in the caller fail.
  if (!pipe) return {};
  std::string out;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}

std::vector<std::string> SplitCsvRecords(const std::string& text) {
  // Records end with CR LF outside quotes.
  std::vector<std::string> records;
  std::string current;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    // A doubled quote flips the flag twice and so leaves it as it was; no special case is needed
    // for quotes inside a field.
    if (text[i] == '"') quoted = !quoted;
    if (!quoted && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      records.push_back(current);
      current.clear();
      ++i;
      continue;
    }
    current += text[i];
  }
  // Text after the last CR LF still counts as a record, while a final CR LF adds no empty one.
  if (!current.empty()) records.push_back(current);
  return records;
}

TEST_F(DataSetConnectionTest, ConsumerInAnotherProcessReadsTheRowsTheToolDumps) {
  MakeTable(30);
  StartHost();
  TDataConsumer consumer;
  std::vector<TKPConnectionInfo> runtime;
  consumer.Enumerate(&runtime, nullptr);
  ASSERT_EQ(runtime.size(), 1u);
  auto link = consumer.Connect("TestConnection");
  link->Open();
  const std::vector<TKPColumn> columns = link->Columns();
  std::vector<std::string> names;
  std::vector<TKPDataType> types;
  for (const TKPColumn& c : columns) {
    names.push_back(c.Name);
    types.push_back(c.DataType);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Id", "Name", "Grp", "Small", "Count", "Flag", "Amount",
                                              "Price", "Exact", "Day", "Clock", "Stamp", "Raw", "VarRaw",
                                              "Big", "Notes", "Data"}));
  EXPECT_EQ(types, (std::vector<TKPDataType>{kp::dtInteger, kp::dtString, kp::dtInteger, kp::dtInteger, kp::dtInteger,
                                              kp::dtBoolean, kp::dtFloat, kp::dtCurrency, kp::dtBCD, kp::dtDate, kp::dtTime,
                                              kp::dtDateTime, kp::dtBlob, kp::dtBlob, kp::dtInt64, kp::dtMemo, kp::dtBlob}));

  // The tool's first record holds the column names, so the expected lines start with one built by
  // the same quoting rules.
  std::string header;
  for (const TKPColumn& c : columns) AppendCsv(header, c.Name);
  std::vector<std::string> lines = {header};
  for (bool row = link->First(); row; row = link->Next()) {
    std::string line;
    for (size_t i = 0; i < columns.size(); ++i) {
      AppendCsv(line, DumpText(columns[i], link->Row()[i]));
    }
    lines.push_back(line);
  }
  const std::vector<std::string> dumped = SplitCsvRecords(RunDump(dir_.Path(), "Everything"));
  // Fatal on a mismatch, because the loop below indexes both lists with one counter.
  ASSERT_EQ(lines.size(), dumped.size());
  // One header, 30 filled rows and the oversized row.
  EXPECT_EQ(lines.size(), 32u);
  for (size_t i = 0; i < lines.size(); ++i) {
    // The short comparison gives a readable message when a record differs early; the oversized
    // record runs to more than 240000 characters, 100005 for the memo and 140000 hex digits for
    // the blob.
    EXPECT_EQ(lines[i].substr(0, 300), dumped[i].substr(0, 300)) << "record " << i;
    EXPECT_EQ(lines[i], dumped[i]) << "record " << i;
  }

  // Filtering and restoring.
  link->SetFilter({TKPConsumerConnection::FilterItem("Grp", "=", "2", kp::dtInteger, testing::Int(2))});
  int filtered = 0;
  for (bool row = link->First(); row; row = link->Next()) {
    // Index 2 is Grp in the column order checked above.
    EXPECT_EQ(link->Row()[2].Int, 2);
    ++filtered;
  }
  EXPECT_EQ(filtered, 10);
  link->Restore();
}

TEST_F(DataSetConnectionTest, OpenRestoreAndTheDataSetFilterInOneProcess) {
  MakeTable(6);
  TTesselTable* table = NewTable("Everything");
  // Declared before the consumer and the link, so it is destroyed after both.
  TKPDataSetConnection connection(nullptr);
  connection.SetName("Local");
  connection.SetDataSet(table);
  TDataConsumer consumer;
  auto link = consumer.Connect("Local");
  link->Open();  // opens the closed table
  EXPECT_TRUE(table->Active());
  link->Columns();
  EXPECT_FALSE(link->Eof());
  // Without the local filter the filter becomes the table's filter text.
  connection.SetLocalFilter(false);
  link->SetFilter({TKPConsumerConnection::FilterItem("Name", "=", "N3", kp::dtString, testing::Str("N3"))});
  // The consumer's item is translated to the table's own syntax: the field name in brackets and
  // the string value in single quotes.
  EXPECT_EQ(table->Filter(), "[Name] = 'N3'");
  EXPECT_TRUE(table->Filtered());
  ASSERT_TRUE(link->First());
  EXPECT_EQ(link->Row()[1].Bytes, "N3");
  EXPECT_FALSE(link->Next());
  link->Restore();
  EXPECT_FALSE(table->Active());  // closed again, as it was
  EXPECT_EQ(table->Filter(), "");

  // The dataset freed: the connection forgets it and serves no data.
  delete table;
  EXPECT_EQ(connection.DataSet(), nullptr);
}

TEST_F(DataSetConnectionTest, FormResourceCreatesTheConnectionAndTheProject) {
  MakeTable(2);
  // The form text names its classes only as strings, so they are registered before it is read.
  RegisterTesselComponents();
  RegisterReportLinkClasses();
  TComponent form(nullptr);
  ReadForm(form,
           "object TestForm: TComponent\n"
           "  object TestConnection: TKPDataSetConnection\n"
           "    RuntimeVisibility = rtEndUser\n"
           "    DataSet = TestTable\n"
           "    FieldAliasList.Strings = (\n"
           "      'Data=')\n"
           "    Left = 116\n"
           "    Top = 20\n"
           "  end\n"
           "  object TestTable: TTesselTable\n"
           "    Active = True\n"
           "    DatabaseName = 'TestDb'\n"
           "    TableName = 'Everything'\n"
           "  end\n"
           "  object LumoProject1: TLumoProject\n"
           "    DLLFile = 'LumoSolo'\n"
           "    ProjectFile = 'Test'\n"
           "  end\n"
           "end\n");
  auto* connection = dynamic_cast<TKPDataSetConnection*>(form.FindComponent("TestConnection"));
  auto* table = dynamic_cast<TTesselTable*>(form.FindComponent("TestTable"));
  auto* project = dynamic_cast<TLumoProject*>(form.FindComponent("LumoProject1"));
  ASSERT_TRUE(connection && table && project);
  // The text names TestTable before that object appears, so this holds only if the reference is
  // resolved once the table exists.
  EXPECT_EQ(connection->DataSet(), table);
  EXPECT_EQ(connection->RuntimeVisibility(), rtEndUser);
  EXPECT_EQ(connection->FieldAliasList().Count(), 1);
  EXPECT_EQ(project->DLLFile(), "LumoSolo");
  EXPECT_EQ(project->ProjectFile(), "Test.lmo");
  // The streamed connection serves the table without its hidden column.
  TDataConsumer consumer;
  auto link = consumer.Connect("TestConnection");
  link->Open();
  // The alias entry 'Data=' has nothing after its equals sign and hides that column, leaving 16 of
  // the 17.
  EXPECT_EQ(link->Columns().size(), 16u);
  ASSERT_TRUE(link->First());
  EXPECT_EQ(link->Row()[1].Bytes, "N1");
}

}  // namespace
}  // namespace tessel
