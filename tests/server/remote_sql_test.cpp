// SQL through a remote session against the same SQL through a local one:
// every case runs over both and must give the same statement kinds, counts,
// result columns and rows, or the same error at the same place.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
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
#include "engine/core/remote/remote_statement.h"
#include "engine/core/table/table_definition.h"
#include "engine/sql/query_statement.h"
#include "tests/server/server_process.h"
#include "tests/support/temp_dir.h"

namespace tessel::testing {
namespace {

// Values for the "?" of a statement, in the form a statement binds.
class TParams {
 public:
  TParams& Int(int32_t v) { return Fixed(dtInteger, &v, 4); }
  TParams& Float(double v) { return Fixed(dtFloat, &v, 8); }
  TParams& Null() {
    const char zero = 0;
    return Fixed(dtString, &zero, 1, true);
  }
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
    blobs_.push_back(std::make_unique<std::string>(bytes));
    TFieldDefinition& d = Next(dtBlob);
    d.SubType = subType;
    buffer_.push_back(1);
    uint8_t entry[4 + sizeof(const char*)];
    StoreLe32(entry, static_cast<uint32_t>(bytes.size()));
    const char* address = blobs_.back()->data();
    std::memcpy(entry + 4, &address, sizeof address);
    buffer_.insert(buffer_.end(), entry, entry + sizeof entry);
    return *this;
  }

  uint16_t Count() const { return static_cast<uint16_t>(definitions_.size()); }
  const TFieldDefinition* Definitions() const { return definitions_.data(); }
  const uint8_t* Buffer() const { return buffer_.data(); }

 private:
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
  std::vector<std::string> result;
  uint16_t error = 0;
  std::string errorText;
  int32_t errorPosition = -1;

  bool operator==(const TOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TOutcome& o) {
  out << "type " << int(o.type) << ", rows " << o.rows << ", parameters " << o.parameters;
  if (o.error != 0) out << ", error " << o.error << " at " << o.errorPosition << ": " << o.errorText;
  for (const std::string& line : o.result) out << "\n  " << line;
  return out;
}

std::string FieldText(const uint8_t* record, const TFieldDefinition& f) {
  uint8_t value[VALUE_BUFFER_SIZE] = {};
  if (GetFieldValue(record, f, value)) return "NULL";
  char text[64];
  switch (f.DataType) {
    case dtString: return reinterpret_cast<const char*>(value);
    case dtInteger: return std::to_string(static_cast<int32_t>(LoadLe32(value)));
    case dtLargeInt: return std::to_string(static_cast<int64_t>(LoadLe64(value)));
    case dtFloat: {
      double d;
      std::memcpy(&d, value, sizeof d);
      std::snprintf(text, sizeof text, "%.10g", d);
      return text;
    }
    default: {
      std::string hex;
      for (uint8_t i = 0; i < GetFieldValueSize(f); ++i) {
        std::snprintf(text, sizeof text, "%02x", value[i]);
        hex += text;
      }
      return hex;
    }
  }
}

// The columns' names and types, then one line per record.
std::vector<std::string> ResultLines(const std::vector<TFieldDefinition>& fields,
                                     uint16_t recordSize,
                                     const std::function<uint16_t(uint8_t*)>& next) {
  std::vector<std::string> lines(1);
  for (const TFieldDefinition& f : fields)
    lines[0] += std::string(f.FieldName.Str()) + ":" + std::to_string(f.DataType) + " ";
  std::vector<uint8_t> record(recordSize);
  while (next(record.data()) == 0) {
    std::string line;
    for (const TFieldDefinition& f : fields) line += FieldText(record.data(), f) + "|";
    lines.push_back(line);
  }
  return lines;
}

class TSqlSession {
 public:
  virtual ~TSqlSession() = default;
  virtual TOutcome Run(const std::string& text, const TParams& params) = 0;
};

class TLocalSql : public TSqlSession {
 public:
  explicit TLocalSql(const std::string& dir)
      : session_(false), db_(session_.OpenDataDirectory("Main", dir)) {}
  TOutcome Run(const std::string& text, const TParams& params) override {
    TOutcome o;
    TQueryStatement s(*db_);
    try {
      s.PrepareStatement(text);
      o.parameters = static_cast<uint16_t>(s.ParameterCount);
      TDataCursor* result = nullptr;
      s.ExecuteStatement(result, params.Count(), false, params.Buffer(), params.Count(),
                         params.Definitions());
      o.type = s.StatementType;
      o.rows = s.RowsAffected;
      if (result != nullptr) {
        result->SetToBegin();
        o.result = ResultLines(result->Fields(), result->GetRecordBufferSize(),
                               [&](uint8_t* r) { return result->GetNextRecord(r); });
      }
    } catch (const ETesselEngineError& e) {
      o.error = e.ErrorCode;
      o.errorText = e.ErrorText;
      o.errorPosition = s.ErrorPosition;
    }
    return o;
  }

 private:
  TDataSession session_;
  TDataDirectory* db_;
};

class TRemoteSql : public TSqlSession {
 public:
  explicit TRemoteSql(TServerProcess& server)
      : connection_(server.Connect()), db_(*connection_, "Main") {}
  TOutcome Run(const std::string& text, const TParams& params) override {
    TOutcome o;
    TRemoteStatement s(db_);
    try {
      s.PrepareStatement(text);
      o.parameters = s.ParameterCount;
      s.ExecuteStatement(params.Count(), params.Definitions(), params.Buffer());
      o.type = s.StatementType;
      o.rows = s.RowsAffected;
      if (TRemoteCursor* result = s.Result()) {
        result->SetToBegin();
        o.result = ResultLines(result->Fields(), result->GetRecordBufferSize(),
                               [&](uint8_t* r) { return result->GetNextRecord(r); });
      }
    } catch (const ETesselEngineError& e) {
      o.error = e.ErrorCode;
      o.errorText = e.ErrorText;
      o.errorPosition = s.ErrorPosition;
    }
    return o;
  }

 private:
  std::unique_ptr<TRemoteConnection> connection_;
  TRemoteDatabase db_;
};

class TSqlParity : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Start();
    local_ = std::make_unique<TLocalSql>(localDir_.Path());
    remote_ = std::make_unique<TRemoteSql>(server_);
  }
  void TearDown() override {
    remote_.reset();
    server_.Stop();
  }
  // Runs `text` on both sessions; the outcomes must agree. Returns the
  // local one for the case's own expectations.
  TOutcome Both(const std::string& text, const TParams& params = {}) {
    const TOutcome local = local_->Run(text, params);
    const TOutcome remote = remote_->Run(text, params);
    EXPECT_EQ(local, remote) << text;
    return local;
  }

  TTempDir localDir_;
  TServerProcess server_;
  std::unique_ptr<TSqlSession> local_;
  std::unique_ptr<TSqlSession> remote_;
};

TEST_F(TSqlParity, ParametersOfEveryKindIncludingNullAndBlobs) {
  Both("CREATE TABLE P (K INTEGER, S CHAR(20), F FLOAT, L LARGEINT, M MEMO, B BLOB, "
       "PRIMARY KEY (K))");
  const std::string memo(3000, 'm');
  std::string binary;
  for (int i = 0; i < 600; ++i) binary += static_cast<char>(i % 256);
  EXPECT_EQ(Both("INSERT INTO P VALUES (?, ?, ?, ?, ?, ?)",
                 TParams().Int(1).Text("one").Float(1.5).Int(7).Blob(memo, stMemo).Blob(
                     binary, stNone))
                .rows,
            1);
  Both("INSERT INTO P (K, S, F) VALUES (?, ?, ?)", TParams().Int(2).Null().Null());
  Both("INSERT INTO P (K, S, M) VALUES (?, ?, ?)",
       TParams().Int(3).Text("three").Blob("", stMemo));
  const TOutcome all = Both(
      "SELECT K, S, F, L, LENGTH(M) AS LM, CAST(SUBSTRING(M FROM 2990 FOR 5) AS CHAR(5)) AS TM, "
      "B IS NULL AS BN, S IS NULL AS SN FROM P ORDER BY K");
  EXPECT_EQ(all.result.size(), 4u);
  const TOutcome where = Both("SELECT K FROM P WHERE S = ? OR K = ?", TParams().Text("one").Int(3));
  EXPECT_EQ(where.result.size(), 3u);
  EXPECT_EQ(where.parameters, 2);
}

TEST_F(TSqlParity, ErrorsCarryTheirPlaceInTheText) {
  Both("CREATE TABLE P (K INTEGER)");
  for (const char* text : {"SELEKT 1", "SELECT * FROM Missing", "SELECT K FROM\nP WHERE K = = 1",
                           "CREATE TABLE Q (K INTEGER); SELECT * FROM ;", "CREATE TABLE P (K INTEGER)"}) {
    const TOutcome o = Both(text);
    EXPECT_NE(o.error, 0) << text;
  }
}

}  // namespace
}  // namespace tessel::testing
