/*
 * Checks SortRecordBuffers, which puts a table's records in key order in place and can drop
 * duplicates, keep only the first few, or fold equal keys into groups through callbacks. A test
 * builds a table with Make, sorts it, reads it back with Rows and compares plain values. The cache
 * size set on the session before Make decides the path: with room for the whole table the sort
 * works in memory, with a few buffers it goes through run files. Both paths must give the same
 * rows and the same sequence of callback calls.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/table/data_file.h"
#include "engine/core/table/data_table.h"
#include "platform/os/fault_injection.h"
#include "tests/engine/core/table_fixture.h"

namespace tessel {
namespace {

using testing::AppendRecords;
using testing::Definition;
using testing::ErrorOf;
using testing::Field;
using testing::ReadFileBytes;

// Id, Name, Value, Count: records of 9 + 12 + 5 + 5 = 31 bytes.
TTableDefinition SortDefinition() {
  // The tests lean on this layout: FieldAt is called with positions 2 to 4, and the expected file
  // size is counted in records of 31 bytes.
  return Definition({Field(1, "Id", dtInteger, 0, stAutoInc), Field(2, "Name", dtString, 10),
                     Field(3, "Value", dtInteger), Field(4, "Count", dtInteger)});
}

// One record as plain values, where number is its place in the table and id comes from
// GetRecordID, not from the Id field. The defaulted comparison covers all five members.
struct TRow {
  int32_t number;
  int32_t id;
  std::string name;
  int32_t value;
  int32_t count;
  bool operator==(const TRow&) const = default;
};

// Lets the test framework print rows in a failed comparison; it has to sit in the namespace of
// TRow to be found.
std::ostream& operator<<(std::ostream& out, const TRow& r) {
  return out << "{#" << r.number << " id " << r.id << " " << r.name << " " << r.value << " "
             << r.count << "}";
}

class RecordSortTest : public testing::TTableTest {
 protected:
  TFieldDefinition FieldAt(TDataTable& table, int32_t position) {
    TFieldDefinition field{};
    table.GetFieldDefinitionByPos(position, field);
    return field;
  }
  // A table whose record n is named "R<n>" and holds values[n - 1].
  TDataTable& Make(const std::string& name, const std::vector<int32_t>& values) {
    TDataTable& table = Create(name, SortDefinition());
    AppendRecords(table, static_cast<int32_t>(values.size()), [&](uint8_t* image, int32_t n) {
      const std::string text = "R" + std::to_string(n);
      PutFieldValue(image, FieldAt(table, 2), text.c_str(), false, 0, 0);
      PutFieldValue(image, FieldAt(table, 3), &values[n - 1], false, 0, 0);
    });
    return table;
  }
  std::vector<TRow> Rows(TDataTable& table) {
    std::vector<TRow> rows;
    // Goes by physical number, so the result shows where the sort placed each record and whether
    // the numbers run from 1 without a gap.
    for (int32_t n = 1; n <= table.GetPhysicalRecordsUsed(); ++n) {
      TRecord* r = nullptr;
      EXPECT_TRUE(table.GetRecord(nullptr, n, true, false, READ_FORWARD, r));
      TRow row{n, r->GetRecordID(), "", 0, 0};
      char text[11] = {};
      GetFieldValue(r->GetRecordBufferPtr(), FieldAt(table, 2), text);
      row.name = text;
      GetFieldValue(r->GetRecordBufferPtr(), FieldAt(table, 3), &row.value);
      GetFieldValue(r->GetRecordBufferPtr(), FieldAt(table, 4), &row.count);
      rows.push_back(row);
      table.PutRecord(r);
    }
    return rows;
  }
  void SortByValue(TDataTable& table, bool descending, bool unique, int32_t greatest) {
    // FieldAt returns a copy, so setting Descending here affects this key and leaves the table's
    // own field alone.
    TFieldDefinition key = FieldAt(table, 3);
    key.Descending = descending ? 1 : 0;
    table.SortRecordBuffers(1, &key, false, unique, nullptr, false, nullptr, false, nullptr, false,
                            nullptr, greatest);
  }
};

TEST_F(RecordSortTest, KeepsRecordsInKeyOrderNumberedFromOne) {
  const std::vector<int32_t> values = {50, 20, 90, 10, 70, 30, 100, 60, 40, 80};
  struct TCase {
    const char* what;
    bool descending;
    int32_t greatest;
    std::vector<std::pair<std::string, int32_t>> expected;
  };
  const std::vector<TCase> cases = {
      {"greatest count 3", false, 3, {{"R4", 10}, {"R2", 20}, {"R6", 30}}},
      {"descending, greatest count 2", true, 2, {{"R7", 100}, {"R3", 90}}},
      {"all records",
       false,
       -1,
       {{"R4", 10}, {"R2", 20}, {"R6", 30}, {"R9", 40}, {"R1", 50}, {"R8", 60}, {"R5", 70},
        {"R10", 80}, {"R3", 90}, {"R7", 100}}},
  };
  int n = 0;
  for (const TCase& c : cases) {
    const std::string name = "Sort" + std::to_string(++n);
    TDataTable& table = Make(name, values);
    SortByValue(table, c.descending, false, c.greatest);
    const int32_t kept = static_cast<int32_t>(c.expected.size());
    EXPECT_EQ(table.GetNextRecordNumber(), kept + 1) << c.what;
    EXPECT_EQ(table.DataFile().CachedRecordCount(), 0u) << c.what << ": the cache is discarded";
    const std::vector<TRow> rows = Rows(table);
    ASSERT_EQ(rows.size(), c.expected.size()) << c.what;
    for (int32_t i = 0; i < kept; ++i) {
      // Both number and identifier are renewed from 1: with a greatest count of 3, the fourth
      // record appended comes back as number 1, identifier 1, named R4 with value 10.
      EXPECT_EQ(rows[i], (TRow{i + 1, i + 1, c.expected[i].first, c.expected[i].second, 0}))
          << c.what;
    }
    // Worked out while the table is still open, since the offset is asked from it. Three kept
    // records make 93 bytes after that offset.
    const int64_t size = table.DataFile().GetFirstRecordOffset() + 31 * kept;
    Close(&table);
    EXPECT_EQ(static_cast<int64_t>(ReadFileBytes(DataPath(name)).size()), size)
        << c.what << ": the file is cut after the last record kept";
  }
}

// Records 2 and 4 hold 1; records 1, 3 and 5 hold 2. Descending swaps the two blocks but not the
// order inside them, and unique keeps the first of each block, R2 and R1.
TEST_F(RecordSortTest, EqualKeysKeepTheirIdentifiersOrder) {
  const std::vector<int32_t> values = {2, 1, 2, 1, 2};
  struct TCase {
    bool unique;
    bool descending;
    int32_t greatest;
    std::vector<std::string> names;
  };
  const std::vector<TCase> cases = {
      {false, false, -1, {"R2", "R4", "R1", "R3", "R5"}},
      {false, true, -1, {"R1", "R3", "R5", "R2", "R4"}},
      {true, false, -1, {"R2", "R1"}},
      // A greatest count orders only the records it keeps, ties included.
      {false, false, 3, {"R2", "R4", "R1"}},
      {false, true, 2, {"R1", "R3"}},
  };
  int n = 0;
  for (const TCase& c : cases) {
    TDataTable& table = Make("Ties" + std::to_string(++n), values);
    SortByValue(table, c.descending, c.unique, c.greatest);
    std::vector<std::string> names;
    for (const TRow& row : Rows(table)) names.push_back(row.name);
    EXPECT_EQ(names, c.names) << "unique " << c.unique << " descending " << c.descending
                              << " greatest " << c.greatest;
    Close(&table);
  }
}

TEST_F(RecordSortTest, OnlyExclusiveTablesWithoutIndexesAreSorted) {
  Close(&Make("Shared", {3, 2, 1}));
  TDataTable* shared = Open("Shared", false);
  // Reopened without exclusive access, which the sort refuses with an error; the indexed table
  // below is passed over silently instead.
  EXPECT_EQ(ErrorOf([&] { SortByValue(*shared, false, false, -1); }), TESSEL_NEEDEXCLACCESS);
  Close(shared);

  TDataTable& keyed = Make("Keyed", {3, 2, 1});
  keyed.SetHasPrimaryIndex(true);
  // A greatest count of 1 would cut the table to one record, so a next number of 4 shows that the
  // three records are still there.
  SortByValue(keyed, false, false, 1);
  EXPECT_EQ(keyed.GetNextRecordNumber(), 4) << "a table with an index is left as it is";
  EXPECT_EQ(Rows(keyed).front().value, 3);
  Close(&keyed);
}

TEST_F(RecordSortTest, ExternalSortGivesTheInMemoryResult) {
  const uint32_t seed = 4242;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<int32_t> values(300);
  // Remainders 0 to 29 become -10 to 19. With 300 records sharing 30 values ties are certain, and
  // the range includes negative keys.
  for (int32_t& v : values) v = static_cast<int32_t>(random() % 30) - 10;
  // Puts the run files where the last loop of this test looks for leftovers.
  session_->SetPrivateDirectory(dir_.Path());
  // Only the data file's writes are counted: no commit journal.
  session_->SetDurability(duOff);
  os::TFaultInjectionOS faults;
  os::TScopedOS installed(faults);

  struct TCase {
    bool unique;
    bool descending;
    int32_t greatest;
  };
  const std::vector<TCase> cases = {{false, false, -1}, {true, false, -1}, {false, true, 25},
                                    {true, true, 7}, {false, false, 5}};
  int n = 0;
  for (const TCase& c : cases) {
    ++n;
    // Set again in each pass because the external half leaves it at 7.
    session_->MaxTableDataBufferCount = DEFAULT_TABLE_DATA_BUFFER_COUNT;
    TDataTable& inMemory = Make("Mem" + std::to_string(n), values);
    ASSERT_EQ(inMemory.DataFile().CachedRecordCount(), values.size()) << "every record cached";
    faults.ResetCounts();
    SortByValue(inMemory, c.descending, c.unique, c.greatest);
    EXPECT_EQ(faults.CallCount(os::opFileWriteAt), 1u) << "the in-memory sort writes once";

    session_->MaxTableDataBufferCount = 7;  // runs of 7 records
    TDataTable& external = Make("Ext" + std::to_string(n), values);
    external.FreeBuffers(true, false);
    faults.ResetCounts();
    SortByValue(external, c.descending, c.unique, c.greatest);
    // 300 records in runs of 7 fill 42 files and leave 6 records for a 43rd.
    EXPECT_EQ(faults.CallCount(os::opFileCreate), 43u) << "one run file per 7 records";

    const std::vector<TRow> expected = Rows(inMemory);
    std::vector<TRow> actual = Rows(external);
    ASSERT_EQ(actual.size(), expected.size());
    // Equality includes name and number, so the order of ties must agree between the two sorts as
    // well.
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << i;
    // A check apart from the comparison, in case both sorts err alike. Comparing neighbours is
    // enough for uniqueness because equal keys stand together in sorted rows.
    for (size_t i = 1; i < expected.size(); ++i) {
      const bool ordered = c.descending ? expected[i - 1].value >= expected[i].value
                                        : expected[i - 1].value <= expected[i].value;
      EXPECT_TRUE(ordered) << i;
      if (c.unique) {
        EXPECT_NE(expected[i - 1].value, expected[i].value) << i;
      }
    }
    Close(&inMemory);
    Close(&external);
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
    EXPECT_NE(entry.path().extension(), ".TMP") << entry.path() << " left behind";
  }
}

// Group callbacks: the first record of a group starts Count at 1, every
// further one adds to the group record; having keeps groups of two or more.
struct TGroupState {
  // Must hold the table's Count field before the sort starts, as the callbacks read and write
  // through it.
  TFieldDefinition count;
  int averages = 0;
};

int32_t CountOf(TGroupState* s, uint8_t* image) {
  int32_t value = 0;
  GetFieldValue(image, s->count, &value);
  return value;
}

bool Group(void* data, bool first, uint8_t* record, uint8_t* group) {
  auto* s = static_cast<TGroupState*>(data);
  // On a first call the record itself becomes the group record, and group is not read. Three
  // records of value 1 thus give 1, 2 and 3, the last two written into the first record's image.
  const int32_t value = first ? 1 : CountOf(s, group) + 1;
  PutFieldValue(first ? record : group, s->count, &value, false, 0, 0);
  return true;
}

bool Average(void* data, bool, uint8_t*, uint8_t*) {
  ++static_cast<TGroupState*>(data)->averages;
  return true;
}

// Value 4 occurs once in the test below, so its count of 1 fails here and the group is dropped.
bool Having(void* data, bool, uint8_t* record, uint8_t*) {
  return CountOf(static_cast<TGroupState*>(data), record) >= 2;
}

TEST_F(RecordSortTest, GroupsFoldTheirRunsAndHavingDropsGroups) {
  const std::vector<int32_t> values = {3, 1, 2, 1, 3, 4, 3, 1, 2, 3};
  struct TCase {
    const char* what;
    bool having;
    int32_t greatest;
    std::vector<std::pair<int32_t, int32_t>> groups;  // value, count
    int averages;
  };
  // Averages run before having, so the dropped group of value 4 still counts among the 4; with a
  // greatest count of 2 only the two kept groups are finished.
  const std::vector<TCase> cases = {
      {"having", true, -1, {{1, 3}, {2, 2}, {3, 4}}, 4},
      {"having, greatest count 2", true, 2, {{1, 3}, {2, 2}}, 2},
      // The last group kept is complete: the sort stops only when the next
      // group begins.
      {"greatest count 2", false, 2, {{1, 3}, {2, 2}}, 2},
      {"no having", false, -1, {{1, 3}, {2, 2}, {3, 4}, {4, 1}}, 4},
  };
  int n = 0;
  for (const bool external : {false, true}) {
    for (const TCase& c : cases) {
      // Room for 3 of the 10 records sends the sort through run files, so groups are folded across
      // runs too.
      session_->MaxTableDataBufferCount = external ? 3 : DEFAULT_TABLE_DATA_BUFFER_COUNT;
      TDataTable& table = Make("Group" + std::to_string(++n), values);
      if (external) table.FreeBuffers(true, false);
      TGroupState state;
      state.count = FieldAt(table, 4);
      TFieldDefinition key = FieldAt(table, 3);
      // The state reaches the callbacks as their data argument. Having is passed in every case,
      // and c.having alone decides whether it is used.
      table.SortRecordBuffers(1, &key, false, false, &state, true, Group, true, Average, c.having,
                              Having, c.greatest);
      std::vector<std::pair<int32_t, int32_t>> groups;
      for (const TRow& row : Rows(table)) groups.emplace_back(row.value, row.count);
      EXPECT_EQ(groups, c.groups) << c.what << (external ? ", external" : ", in memory");
      EXPECT_EQ(state.averages, c.averages) << c.what << (external ? ", external" : ", in memory");
      EXPECT_EQ(table.GetNextRecordNumber(), static_cast<int32_t>(c.groups.size()) + 1) << c.what;
      Close(&table);
    }
  }
}

// Every callback logs its call with the names of the records it is given.
struct TCallLog {
  TFieldDefinition name;
  std::vector<std::string> calls;
  std::string Name(const uint8_t* image) const {
    char text[11] = {};
    GetFieldValue(image, name, text);
    return text;
  }
};

bool LogGroup(void* data, bool first, uint8_t* record, uint8_t* group) {
  auto* log = static_cast<TCallLog*>(data);
  // The group image is read only for a further record; on a first call the name comes from record
  // alone.
  log->calls.push_back(first ? "group first " + log->Name(record)
                             : "group " + log->Name(record) + " into " + log->Name(group));
  return true;
}

bool LogAverage(void* data, bool, uint8_t* record, uint8_t*) {
  auto* log = static_cast<TCallLog*>(data);
  log->calls.push_back("average " + log->Name(record));
  return true;
}

bool LogHaving(void* data, bool, uint8_t* record, uint8_t*) {
  auto* log = static_cast<TCallLog*>(data);
  log->calls.push_back("having " + log->Name(record));
  return true;
}

TEST_F(RecordSortTest, GroupCallbacksRunInTheirOrder) {
  // In key order: R2 R3 (value 1), R1 R4 (value 2).
  const std::vector<int32_t> values = {2, 1, 1, 2};
  // A group ends only when the next one begins, which is why the first call for R1 comes before
  // the average of R2. The last group has no successor and is finished at the end of the input.
  const std::vector<std::string> all = {
      "group first R2", "group R3 into R2", "group first R1", "average R2",
      "having R2",      "group R4 into R1", "average R1",     "having R1"};
  struct TCase {
    const char* what;
    int32_t greatest;
    size_t calls;  // the first calls of `all` made
  };
  const TCase cases[] = {{"all groups", -1, all.size()},
                         {"greatest count 1: stops once the first group passed", 1, 5}};
  int n = 0;
  for (const bool external : {false, true}) {
    for (const TCase& c : cases) {
      session_->MaxTableDataBufferCount = external ? 3 : DEFAULT_TABLE_DATA_BUFFER_COUNT;
      TDataTable& table = Make("Order" + std::to_string(++n), values);
      if (external) table.FreeBuffers(true, false);
      TCallLog log;
      log.name = FieldAt(table, 2);
      TFieldDefinition key = FieldAt(table, 3);
      table.SortRecordBuffers(1, &key, false, false, &log, true, LogGroup, true, LogAverage, true,
                              LogHaving, c.greatest);
      EXPECT_EQ(log.calls, std::vector<std::string>(all.begin(), all.begin() + c.calls))
          << c.what << (external ? ", external" : ", in memory");
      Close(&table);
    }
  }
}

}  // namespace
}  // namespace tessel
