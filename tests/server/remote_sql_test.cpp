// SQL through a remote session against the same SQL through a local one:
// every case runs over both and must give the same statement kinds, counts,
// result columns and rows, or the same error at the same place.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/codec.h"
#include "engine/common/data_types.h"
#include "engine/common/engine_error.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/remote/remote_connection.h"
#include "engine/core/table/table_definition.h"
#include "engine/sql/query_statement.h"
#include "tests/server/server_process.h"
#include "tests/support/temp_dir.h"

namespace tessel::testing {
namespace {

// Values for the "?" of a statement, in the form a statement binds.
class TParams {
 public:
  // The address of the by-value argument is valid only during the call, which is enough because
  // Fixed copies the bytes.
  TParams& Int(int32_t v) { return Fixed(dtInteger, &v, 4); }
  TParams& Float(double v) { return Fixed(dtFloat, &v, 8); }
  // A null is described as a one-byte string whatever column it is meant for; the tests bind it to
  // a CHAR and to a FLOAT column. The marker byte 0 is what makes it null.
  TParams& Null() {
    const char zero = 0;
    return Fixed(dtString, &zero, 1, true);
  }
  // Stored as the marker 1, the characters and a closing zero: "one" takes 5 bytes in the buffer
  // and has a Size of 4. The size field has 8 bits, so a text may have at most 254 characters.
  TParams& Text(const std::string& s) {
    TFieldDefinition& d = Next(dtString);
    d.Size = d.PhysicalSize = static_cast<uint8_t>(s.size() + 1);
    buffer_.push_back(1);
    buffer_.insert(buffer_.end(), s.begin(), s.end());
    buffer_.push_back(0);
    return *this;
  }
  // A memo or binary blob; its bytes are kept here, the buffer points at them.
  TParams& Blob(const std::string& bytes, uint8_t subType) {
    // Each string sits in its own allocation, because the buffer records the address of its bytes.
    // Held directly in the vector, a short string would move when the vector grows and leave that
    // address dangling. For the same reason this object must live until the statement has run.
    blobs_.push_back(std::make_unique<std::string>(bytes));
    TFieldDefinition& d = Next(dtBlob);
    d.SubType = subType;
    buffer_.push_back(1);
    // The entry is the length in 4 little-endian bytes followed by a pointer of native size, 12
    // bytes in a 64-bit build. An empty blob gets the marker 1 and length 0, which keeps it
    // distinct from a null.
    uint8_t entry[4 + sizeof(const char*)];
    StoreLe32(entry, static_cast<uint32_t>(bytes.size()));
    const char* address = blobs_.back()->data();
    // Copied bytewise because the pointer's place in the entry need not be aligned for it.
    std::memcpy(entry + 4, &address, sizeof address);
    buffer_.insert(buffer_.end(), entry, entry + sizeof entry);
    return *this;
  }

  uint16_t Count() const { return static_cast<uint16_t>(definitions_.size()); }
  const TFieldDefinition* Definitions() const { return definitions_.data(); }
  const uint8_t* Buffer() const { return buffer_.data(); }

 private:
  // Has to run before the value's bytes are appended, since the offset is the buffer's size at
  // this moment and points at the marker byte. Int(1).Text("one").Float(1.5) gives the offsets 0,
  // 5 and 10 and the field numbers 1, 2 and 3. The returned reference is good only until the next
  // call, which may move the vector's elements.
  TFieldDefinition& Next(uint8_t type) {
    TFieldDefinition d{};
    d.FieldNumber = static_cast<uint16_t>(definitions_.size() + 1);
    d.DataType = type;
    d.Offset = static_cast<uint16_t>(buffer_.size());
    definitions_.push_back(d);
    return definitions_.back();
  }
  TParams& Fixed(uint8_t type, const void* value, uint8_t size, bool null = false) {
    TFieldDefinition& d = Next(type);
    d.PhysicalSize = size;
    // A null still appends its value bytes after the marker, so the buffer always holds the
    // PhysicalSize bytes that the definition announces.
    buffer_.push_back(null ? 0 : 1);
    const auto* bytes = static_cast<const uint8_t*>(value);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return *this;
  }

  std::vector<TFieldDefinition> definitions_;
  std::vector<uint8_t> buffer_;
  std::vector<std::unique_ptr<std::string>> blobs_;
};

// What a statement gave: its kind and count, the result's columns and rows
// as texts, or the error with the place in the text where it was found.
struct TOutcome {
  uint8_t type = 0;
  int32_t rows = 0;
  uint16_t parameters = 0;
  bool live = false, updatable = false, allColumns = false;
  std::vector<std::string> result;
  uint16_t error = 0;
  std::string errorText;
  // Stays -1 when the statement ran without an error.
  int32_t errorPosition = -1;

  // Compares every member, so a field added here joins the parity check by itself. Add it to the
  // output operator as well, or a mismatch in it will not show in the failure message.
  bool operator==(const TOutcome&) const = default;
};

// gtest prints both outcomes with this when they differ.
std::ostream& operator<<(std::ostream& out, const TOutcome& o) {
  // The cast makes the type print as a number; a uint8_t would go out as a character.
  out << "type " << int(o.type) << ", rows " << o.rows << ", parameters " << o.parameters
      << ", live " << o.live << ", updatable " << o.updatable << ", all columns " << o.allColumns;
  if (o.error != 0) out << ", error " << o.error << " at " << o.errorPosition << ": " << o.errorText;
  for (const std::string& line : o.result) out << "\n  " << line;
  return out;
}

std::string Hex(const uint8_t* bytes, size_t size) {
  std::string hex;
  // Two digits and the terminating zero that snprintf writes.
  char two[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    hex += two;
  }
  return hex;
}

std::string FieldText(const uint8_t* record, const TFieldDefinition& f) {
  // Zeroed, so that bytes GetFieldValue leaves alone cannot differ between the two sides when the
  // default case prints them in hex.
  uint8_t value[VALUE_BUFFER_SIZE] = {};
  // GetFieldValue returns true for a null.
  if (GetFieldValue(record, f, value)) return "NULL";
  char text[64];
  switch (f.DataType) {
    case dtString: return reinterpret_cast<const char*>(value);
    case dtInteger: return std::to_string(static_cast<int32_t>(LoadLe32(value)));
    case dtLargeInt: return std::to_string(static_cast<int64_t>(LoadLe64(value)));
    case dtFloat: {
      double d;
      std::memcpy(&d, value, sizeof d);
      // Ten significant digits hide rounding noise in the last bits: 0.1 + 0.2 prints as 0.3.
      std::snprintf(text, sizeof text, "%.10g", d);
      return text;
    }
    default: return Hex(value, GetFieldValueSize(f));
  }
}

// A blob's bytes as text (binary bytes in hex), read through the cursor.
std::string BlobText(TDataCursor& c, uint8_t* record, const TFieldDefinition& f) {
  const int32_t n = f.FieldNumber;
  int32_t handle = 0, size = 0, read = 0;
  // Failures turn into text and not into test errors, so a blob that only one side can read shows
  // up as a difference between the outcomes.
  if (c.OpenBlob(n, record, false, handle) != 0) return "unreadable blob";
  std::string bytes;
  // An empty blob skips the read and gives an empty text.
  if (c.GetBlobSize(n, record, false, size) == 0 && size > 0) {
    bytes.resize(static_cast<size_t>(size));
    if (c.GetBlob(n, record, false, read, size, bytes.data(), 0) != 0) bytes = "short read";
  }
  (void)c.FreeBlob(n, record, false);
  if (f.SubType == stMemo) return bytes;
  return Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The columns' names and types, then one line per record.
std::vector<std::string> ResultLines(TDataCursor& c) {
  // The first line is kept for the columns, so a result without records still has one line. The
  // tests count on it: a size of 4 means three records.
  std::vector<std::string> lines(1);
  for (const TFieldDefinition& f : c.Fields())
    lines[0] += std::string(f.FieldName.Str()) + ":" + std::to_string(f.DataType) + " ";
  std::vector<uint8_t> record(c.GetRecordBufferSize());
  // Reads from the start wherever execution left the cursor. The loop below ends at the first
  // non-zero code.
  c.SetToBegin();
  while (c.GetNextRecord(record.data()) == 0) {
    std::string line;
    for (const TFieldDefinition& f : c.Fields()) {
      uint8_t value[VALUE_BUFFER_SIZE] = {};
      // Asked first because a null blob must not be opened; it goes to FieldText, which writes
      // NULL for it.
      const bool isNull = GetFieldValue(record.data(), f, value);
      line += (f.DataType == dtBlob && !isNull ? BlobText(c, record.data(), f)
                                               : FieldText(record.data(), f)) +
              "|";
    }
    lines.push_back(line);
  }
  return lines;
}

// Runs `text` with `params` through a statement of `db`.
TOutcome RunSql(TDataDirectory& db, const std::string& text, const TParams& params,
                bool live = false) {
  TOutcome o;
  // Declared outside the try block so that the handler can still ask it for ErrorPosition. It also
  // has to outlive the reading of the result, which is the statement's own result table.
  TQueryStatement s(db);
  // Must be set before PrepareStatement, as the live flags are read right after it.
  s.RequestLive = live;
  try {
    s.PrepareStatement(text);
    // These four are known once the text is prepared, so they are compared even when execution
    // then throws. The type and the row count are filled in only after a successful run.
    o.parameters = static_cast<uint16_t>(s.ParameterCount);
    o.live = s.ResultIsLive;
    o.updatable = s.ResultIsUpdatable;
    o.allColumns = s.SelectsAllColumns;
    TDataCursor* result = nullptr;
    s.ExecuteStatement(result, params.Count(), false, params.Buffer(), params.Count(),
                       params.Definitions());
    o.type = s.StatementType;
    o.rows = s.RowsAffected;
    // Statements without a result set leave the pointer null, and the outcome then has no lines at
    // all, not even the one for columns.
    if (result != nullptr) {
      EXPECT_EQ(result, s.GetResultTable());
      o.result = ResultLines(*result);
    }
  } catch (const ETesselEngineError& e) {
    o.error = e.ErrorCode;
    o.errorText = e.ErrorText;
    o.errorPosition = s.ErrorPosition;
  }
  return o;
}

class TSqlParity : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Start();
    local_ = std::make_unique<TDataSession>(false);
    localDb_ = local_->OpenDataDirectory("Main", localDir_.Path());
    remote_ = std::make_unique<TDataSession>(false);
    // Both sides use the same session class; this switch and the settings below are what set them
    // apart. Nothing here logs in explicitly, so the port, name and password must be in place
    // before OpenDataDirectory. The directory path is left empty because the server finds the
    // database by its name.
    remote_->SetIsRemote(true);
    TRemoteSettings& settings = remote_->RemoteConnection().Settings();
    settings.Port = server_.Port();
    settings.UserName = TEST_USER;
    settings.Password = TEST_PASSWORD;
    remoteDb_ = remote_->OpenDataDirectory("Main", {});
  }
  void TearDown() override {
    // The remote session has to end while the server still runs. From here on remoteDb_ must not
    // be used.
    remote_.reset();
    EXPECT_TRUE(server_.Stop());
  }
  // Runs `text` on both sessions; the outcomes must agree. Returns the
  // local one for the case's own expectations.
  TOutcome Both(const std::string& text, const TParams& params = {}, bool live = false) {
    // Each side has its own database, so a change must be run on both of them or the later
    // comparisons drift apart. The cases do this through Both, or with a loop over the two
    // directories when they need the statement itself.
    TOutcome local = RunSql(*localDb_, text, params, live);
    const TOutcome remote = RunSql(*remoteDb_, text, params, live);
    // Messages name a local database by its directory, a remote one by
    // its name on the server.
    for (size_t at; (at = local.errorText.find(localDir_.Path())) != std::string::npos;)
      local.errorText.replace(at, localDir_.Path().size(), "Main");
    // Does not end the test on a mismatch, so the remaining statements of the case still run.
    EXPECT_EQ(local, remote) << text;
    return local;
  }

  // Declared before the sessions, and so destroyed after them: the local session is gone before
  // its directory is removed.
  TTempDir localDir_;
  TServerProcess server_;
  std::unique_ptr<TDataSession> local_, remote_;
  TDataDirectory* localDb_ = nullptr;
  TDataDirectory* remoteDb_ = nullptr;
};

TEST_F(TSqlParity, ParametersOfEveryKindIncludingNullAndBlobs) {
  Both("CREATE TABLE P (K INTEGER, S CHAR(20), F FLOAT, L LARGEINT, M MEMO, B BLOB, "
       "PRIMARY KEY (K))");
  const std::string memo(3000, 'm');
  std::string binary;
  // 600 bytes run through all 256 values twice and then through 0 to 87, so zero bytes in the
  // middle would expose any handling of the blob as a C string.
  for (int i = 0; i < 600; ++i) binary += static_cast<char>(i % 256);
  EXPECT_EQ(Both("INSERT INTO P VALUES (?, ?, ?, ?, ?, ?)",
                 TParams().Int(1).Text("one").Float(1.5).Int(7).Blob(memo, stMemo).Blob(
                     binary, stNone))
                .rows,
            1);
  // Leaves L, M and B out, so this row also brings null blobs into the results, next to the empty
  // memo of row 3.
  Both("INSERT INTO P (K, S, F) VALUES (?, ?, ?)", TParams().Int(2).Null().Null());
  Both("INSERT INTO P (K, S, M) VALUES (?, ?, ?)",
       TParams().Int(3).Text("three").Blob("", stMemo));
  // The substring starts at 2990 of 3000 characters, near the end of the memo, so a memo cut short
  // on its way would show here and in its length.
  const TOutcome all = Both(
      "SELECT K, S, F, L, LENGTH(M) AS LM, CAST(SUBSTRING(M FROM 2990 FOR 5) AS CHAR(5)) AS TM, "
      "B IS NULL AS BN, S IS NULL AS SN FROM P ORDER BY K");
  EXPECT_EQ(all.result.size(), 4u);
  // The blobs themselves, read through the result cursor.
  const TOutcome blobs = Both("SELECT K, M, B FROM P ORDER BY K");
  ASSERT_EQ(blobs.result.size(), 4u);
  EXPECT_EQ(blobs.result[1].substr(0, 4), "1|mm");
  // Matches row 1 by its text and row 3 by its key; with the column line that makes three lines.
  const TOutcome where = Both("SELECT K FROM P WHERE S = ? OR K = ?", TParams().Text("one").Int(3));
  EXPECT_EQ(where.result.size(), 3u);
  EXPECT_EQ(where.parameters, 2);
}

TEST_F(TSqlParity, QueriesWithWhereOrderJoinGroupAndUnion) {
  Both("CREATE TABLE City (Name CHAR(10), Region CHAR(10), PRIMARY KEY (Name))");
  Both("CREATE TABLE Person (Id INTEGER, Name CHAR(20), City CHAR(10), Age INTEGER, "
       "PRIMARY KEY (Id))");
  for (const char* city : {"'Oslo', 'North'", "'Rome', 'South'", "'Bergen', 'North'"})
    Both(std::string("INSERT INTO City VALUES (") + city + ")");
  const TOutcome insert = Both("INSERT INTO Person VALUES (?, ?, ?, ?)",
                               TParams().Int(1).Text("Ann").Text("Oslo").Int(31));
  EXPECT_EQ(insert.rows, 1);
  struct TRow {
    int32_t id;
    const char* name;
    const char* city;
    int32_t age;
  };
  for (const TRow& r : {TRow{2, "Bo", "Rome", 45}, TRow{3, "Cy", "Bergen", 22},
                        TRow{4, "Di", "Oslo", 58}, TRow{5, "Ed", "Rome", 31}})
    Both("INSERT INTO Person VALUES (?, ?, ?, ?)",
         TParams().Int(r.id).Text(r.name).Text(r.city).Int(r.age));
  // Each query must return at least one record, because two empty results would agree without
  // proving much. Lines are compared in order, so the queries without ORDER BY must deliver their
  // records in the same order on both sides too. In the HAVING query, for one, Oslo and Rome stay
  // with a minimum of 31, and Bergen with 22 drops out.
  for (const char* text : {
           "SELECT * FROM Person",
           "SELECT Name, Age FROM Person WHERE Age > 30 ORDER BY Age DESC, Name",
           "SELECT P.Name, C.Region FROM Person P INNER JOIN City C ON P.City = C.Name "
           "ORDER BY P.Name",
           "SELECT C.Region, COUNT(*) AS N, SUM(P.Age) AS S, AVG(P.Age) AS A FROM Person P "
           "INNER JOIN City C ON P.City = C.Name GROUP BY C.Region ORDER BY C.Region",
           "SELECT City, MIN(Age) AS Youngest FROM Person GROUP BY City HAVING MIN(Age) > 25",
           "SELECT DISTINCT City FROM Person ORDER BY City",
           "SELECT Name FROM Person WHERE City IN (SELECT Name FROM City WHERE Region = 'North')",
           "SELECT Name FROM City UNION SELECT City FROM Person ORDER BY 1",
           "SELECT Name FROM Person ORDER BY Age TOP 2",
           "SELECT Name FROM Person WHERE Name LIKE 'D%' OR Age BETWEEN 40 AND 50",
       })
    EXPECT_GT(Both(text).result.size(), 1u) << text;
  // Bo (45) and Ed (31) live in Rome and only Ed is under 40, hence the column line and one
  // record.
  EXPECT_EQ(Both("SELECT Name FROM Person WHERE City = ? AND Age < ?",
                 TParams().Text("Rome").Int(40))
                .result.size(),
            2u);
  // A live result: the flags come from the server as the local ones are set.
  const TOutcome live = Both("SELECT * FROM Person WHERE Age > 30", {}, true);
  EXPECT_TRUE(live.live);
  EXPECT_TRUE(live.allColumns);
}

TEST_F(TSqlParity, ChangesWithParametersAndOneStatementRunWithNewValues) {
  Both("CREATE TABLE T (K INTEGER, V CHAR(10), PRIMARY KEY (K))");
  // One statement per side, prepared once, run with three sets of values.
  for (TDataDirectory* db : {localDb_, remoteDb_}) {
    // Both prepares a new statement on every call, so running a prepared one again needs a
    // statement held here.
    TQueryStatement s(*db);
    int prepared = 0;
    s.SetQueryStatementCallback(&prepared, [](void* n, uint8_t, bool, bool, bool) {
      ++*static_cast<int*>(n);
    });
    s.PrepareStatement("INSERT INTO T VALUES (?, ?)");
    for (int32_t k = 1; k <= 3; ++k) {
      TParams p;
      p.Int(k).Text("v" + std::to_string(k));
      TDataCursor* result = nullptr;
      s.ExecuteStatement(result, p.Count(), false, p.Buffer(), p.Count(), p.Definitions());
      EXPECT_EQ(s.RowsAffected, 1);
      EXPECT_EQ(result, nullptr);
    }
    // One call for one prepare and three runs: new values alone do not trigger the callback again.
    EXPECT_EQ(prepared, 1);
  }
  // Keys 2 and 3 change, then 3 is deleted, which leaves "v1" under key 1 and "new" under key 2.
  EXPECT_EQ(Both("UPDATE T SET V = ? WHERE K >= ?", TParams().Text("new").Int(2)).rows, 2);
  EXPECT_EQ(Both("DELETE FROM T WHERE K = ?", TParams().Int(3)).rows, 1);
  EXPECT_EQ(Both("SELECT * FROM T ORDER BY K").result,
            (std::vector<std::string>{"K:6 V:1 ", "1|v1|", "2|new|"}));
  // A SELECT prepared once: each run's result replaces the last one.
  for (TDataDirectory* db : {localDb_, remoteDb_}) {
    TQueryStatement s(*db);
    s.PrepareStatement("SELECT V FROM T WHERE K = ?");
    // Keys 2 and 1 give one record each, while 9 matches nothing. Coming last, it would show
    // records left over from an earlier run.
    for (int32_t k : {2, 1, 9}) {
      TParams p;
      p.Int(k);
      TDataCursor* result = nullptr;
      s.ExecuteStatement(result, p.Count(), false, p.Buffer(), p.Count(), p.Definitions());
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(ResultLines(*result).size(), k == 9 ? 1u : 2u) << k;
    }
  }
}

TEST_F(TSqlParity, TransactionStatementsAndSavedResults) {
  Both("CREATE TABLE T (K INTEGER, PRIMARY KEY (K))");
  Both("START TRANSACTION");
  // Each call of Both uses a statement of its own, so the transaction belongs to the database
  // directory and outlives the statement that started it. The remote directory must know of it
  // although it was started by SQL text.
  EXPECT_TRUE(remoteDb_->TransactionInProgress());
  Both("INSERT INTO T VALUES (1)");
  Both("ROLLBACK");
  EXPECT_FALSE(remoteDb_->TransactionInProgress());
  EXPECT_EQ(Both("SELECT COUNT(*) AS N FROM T").result[1], "0|");
  // A script: its counts add up, a rollback inside takes its rows back.
  const TOutcome script = Both(
      "INSERT INTO T VALUES (1); START TRANSACTION; INSERT INTO T VALUES (2); ROLLBACK; "
      "START TRANSACTION; INSERT INTO T VALUES (3); COMMIT");
  // The count goes 1, 2, back to 1 at the rollback, then 2 with the last insert.
  EXPECT_EQ(script.rows, 2);
  EXPECT_FALSE(remoteDb_->TransactionInProgress());
  EXPECT_EQ(Both("SELECT K FROM T ORDER BY K").result,
            (std::vector<std::string>{"K:6 ", "1|", "3|"}));
  // The error of a transaction statement out of place.
  EXPECT_EQ(Both("COMMIT").error, TESSEL_SQLPARSE);

  // Saving needs the statement that still holds the result, which Both does not hand out.
  for (TDataDirectory* db : {localDb_, remoteDb_}) {
    TQueryStatement s(*db);
    s.PrepareStatement("SELECT K * 10 AS K10 FROM T");
    TDataCursor* result = nullptr;
    s.ExecuteStatement(result, 0, false, nullptr, 0, nullptr);
    s.SaveResultToTable("Saved", "", false);
  }
  EXPECT_EQ(Both("SELECT * FROM Saved ORDER BY K10").result,
            (std::vector<std::string>{"K10:6 ", "10|", "30|"}));
}

TEST_F(TSqlParity, ALiveResultChangesItsTable) {
  Both("CREATE TABLE T (K INTEGER, V INTEGER, PRIMARY KEY (K))");
  for (int32_t k = 1; k <= 4; ++k) Both("INSERT INTO T VALUES (?, ?)", TParams().Int(k).Int(k));
  for (TDataDirectory* db : {localDb_, remoteDb_}) {
    TQueryStatement s(*db);
    s.RequestLive = true;
    s.PrepareStatement("SELECT K, V FROM T WHERE K >= 3");
    // Without a live result the changes below would not reach the table, so the test stops here.
    ASSERT_TRUE(s.ResultIsLive);
    TDataCursor* result = nullptr;
    s.ExecuteStatement(result, 0, false, nullptr, 0, nullptr);
    ASSERT_NE(result, nullptr);
    std::vector<uint8_t> record(result->GetRecordBufferSize());
    result->SetToBegin();
    ASSERT_EQ(result->GetNextRecord(record.data()), 0);
    const int32_t v = 30;
    // The buffer still holds the whole record with K = 3 as it was read; only V is replaced before
    // the record is written back.
    PutFieldValue(record.data(), result->Fields()[1], &v, false, 0, 0);
    result->ModifyRecord(record.data());
    // The modified record stays the current one, so the next read gives K = 4, and that record is
    // deleted.
    ASSERT_EQ(result->GetNextRecord(record.data()), 0);
    result->DeleteRecord(record.data());
  }
  // Read back by a new statement, so the changes are seen in the table itself and not in the
  // cursor that made them.
  EXPECT_EQ(Both("SELECT * FROM T ORDER BY K").result,
            (std::vector<std::string>{"K:6 V:6 ", "1|1|", "2|2|", "3|30|"}));
}

TEST_F(TSqlParity, ErrorsCarryTheirPlaceInTheText) {
  // Its presence is what makes the last text below fail, which creates P a second time.
  Both("CREATE TABLE P (K INTEGER)");
  // The faults sit in different places: at the start, in a table name, after a line break, in the
  // second statement of a script, and in a text that parses but cannot be carried out. Both
  // compares the code, message and position, so the check in the loop only makes sure that there
  // was an error at all.
  for (const char* text : {"SELEKT 1", "SELECT * FROM Missing", "SELECT K FROM\nP WHERE K = = 1",
                           "CREATE TABLE Q (K INTEGER); SELECT * FROM ;", "CREATE TABLE P (K INTEGER)"}) {
    const TOutcome o = Both(text);
    EXPECT_NE(o.error, 0) << text;
  }
}

}  // namespace
}  // namespace tessel::testing
