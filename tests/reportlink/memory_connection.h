// A connection over rows kept in memory, for the protocol tests: one column
// of every type, values given per row (a null value is IsNull).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "reportlink/custom_connection.h"
#include "reportlink/data_consumer.h"

namespace tessel::testing {

// Type alone decides which member of the value at the same index DoGetRow sends, so the columns
// and the values of a row must stand in the same order.
struct TMemoryColumn {
  std::string Name;
  TKPDataType Type;
};

// The position current_ runs from 0 to rows_.size(), and being equal to the size means the end of
// the data.
class TMemoryConnection : public TKPCustomConnection {
 public:
  TMemoryConnection(std::vector<TMemoryColumn> columns, std::vector<std::vector<TKPValue>> rows,
                    TComponent* owner = nullptr)
      : TKPCustomConnection(owner), columns_(std::move(columns)), rows_(std::move(rows)) {}
  // Stops listening here, while rows_ and the overrides below still exist; by the time the base
  // destructor runs, a request could no longer reach them.
  ~TMemoryConnection() override { StopListening(); }

  int opens = 0, restores = 0;
  std::string last_sort;

 protected:
  void DoFirst() override { current_ = 0; }
  void DoNext() override {
    // The guard keeps current_ from passing rows_.size(), so a further step at the end changes
    // nothing.
    if (current_ < rows_.size()) ++current_;
  }
  bool DoEOF() override { return current_ >= rows_.size(); }
  void DoGetCols() override {
    for (const TMemoryColumn& c : columns_) WriteField(c.Name, c.Type, "", "", 0);
  }
  // Needs a current row: with current_ at rows_.size(), or with fewer values in the row than there
  // are columns, the indexing runs out of bounds.
  void DoGetRow() override {
    const std::vector<TKPValue>& row = rows_[current_];
    for (size_t i = 0; i < columns_.size(); ++i) {
      const TKPValue& v = row[i];
      if (v.IsNull) {
        // A null is written whatever the column's type, and the rest of the step is skipped so
        // that each column still gets exactly one value.
        WriteNullData();
        continue;
      }
      switch (columns_[i].Type) {
        case kp::dtString: WriteStrData(v.Display, v.Bytes); break;
        case kp::dtInteger: WriteIntData(v.Display, static_cast<int32_t>(v.Int)); break;
        case kp::dtBoolean: WriteBoolData(v.Display, v.Int != 0); break;
        case kp::dtFloat: WriteFloatData(v.Display, v.Float); break;
        case kp::dtCurrency: WriteCurrData(v.Display, v.Float); break;
        case kp::dtBCD: WriteBCDData(v.Display, v.Float); break;
        // The three date and time types share one writer and take their value from Float.
        case kp::dtDate:
        case kp::dtTime:
        case kp::dtDateTime: WriteDateTimeData(v.Display, v.Float); break;
        case kp::dtInt64: WriteInt64Data(v.Display, v.Int); break;
        // A type without a case of its own goes out as the raw bytes.
        default: WriteBlobData(v.Bytes.data(), static_cast<int32_t>(v.Bytes.size())); break;
      }
    }
  }
  void DoOpen() override {
    ++opens;
    current_ = 0;
  }
  void DoRestore() override { ++restores; }
  void DoGetSorts() override {
    WriteString("Name");
    WriteString("Number");
  }
  // The requested sort is only recorded for the test to look at; the rows keep their order.
  void DoSetSort() override { last_sort = ReadRequestString(); }

 private:
  std::vector<TMemoryColumn> columns_;
  std::vector<std::vector<TKPValue>> rows_;
  size_t current_ = 0;
};

}  // namespace tessel::testing

namespace tessel {
// Stands in tessel rather than in tessel::testing because googletest finds PrintTo through the
// namespace of the argument's type. At most 20 bytes of the content are printed, to keep failure
// messages short.
inline void PrintTo(const TKPValue& v, std::ostream* os) {
  if (v.IsNull) {
    *os << "null";
    return;
  }
  *os << "{bytes " << v.Bytes.size() << ":" << v.Bytes.substr(0, 20) << ", int " << v.Int
      << ", float " << v.Float << ", display '" << v.Display << "'}";
}
}  // namespace tessel

namespace tessel::testing {

// Relies on a default TKPValue being null; the makers below clear IsNull themselves.
inline TKPValue Null() { return TKPValue{}; }
inline TKPValue Str(std::string s, std::string display = "") {
  TKPValue v;
  v.IsNull = false;
  v.Bytes = std::move(s);
  v.Display = std::move(display);
  return v;
}
inline TKPValue Int(int64_t i, std::string display = "") {
  TKPValue v;
  v.IsNull = false;
  v.Int = i;
  v.Display = std::move(display);
  return v;
}
inline TKPValue Real(double f, std::string display = "") {
  TKPValue v;
  v.IsNull = false;
  v.Float = f;
  v.Display = std::move(display);
  return v;
}

}  // namespace tessel::testing
