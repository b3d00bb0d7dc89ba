// The cost of the dataset components over the engine cursor: a walk of
// table T through the table component (First/Next, five fields decoded
// through the field objects) against the same walk through the cursor
// (GetNextRecord, the same five fields through GetField), and appends
// through the component (Append, five field values, Post) against the
// cursor's InitRecord/PutField/AppendRecord. Both sides use one session
// with its default buffer settings and check the same checksum.
//
//   component_bench [--rows=1000000] [--appends=100000]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "components/tessel_database.h"
#include "components/tessel_session_list.h"
#include "components/tessel_table.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/table/table_definition.h"

namespace tessel::bench {
namespace {

int32_t gRows = 1000000;
int32_t gAppends = 100000;

void CreateTable(TDataDirectory& database, const std::string& name) {
  TDataCursor cursor(database);
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  cursor.CreateTable(BenchTableDefinition(false));
}

// Appends rows [first, first + count) of T through the cursor.
void CursorAppend(TDataCursor& cursor, TRowGenerator& rows, int32_t first, int32_t count) {
  std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
  for (int32_t i = first; i < first + count; ++i) {
    AppendBenchRow(cursor, buffer.data(), rows.Row(i), false);
  }
}

// Sum of id, born, the name lengths and the whole amounts.
struct TWalkSum {
  int64_t sum = 0;
  void Add(int32_t id, const char* name, double amount, int32_t born) {
    sum += id + born + static_cast<int64_t>(std::strlen(name)) + static_cast<int64_t>(amount);
  }
};

void Report(const char* what, double units, const TStopwatch& watch, int64_t sum) {
  std::printf("%-34s %10.0f ops  cpu %7.3f s  wall %7.3f s  %9.1f ns/op  checksum %lld\n", what,
              units, watch.Cpu(), watch.Wall(), watch.Cpu() * 1e9 / units,
              static_cast<long long>(sum));
}

void Run() {
  TBenchDir dir("component");
  InitializeTesselComponents();
  auto owner = std::make_unique<TComponent>(nullptr);
  auto* database = new TTesselDatabase(owner.get());
  database->SetDatabaseName("Bench");
  database->SetDirectory(dir.Path());
  database->Open();
  TDataDirectory& engine = *database->Handle();

  CreateTable(engine, "T");
  {
    TDataCursor cursor(engine);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    TRowGenerator rows;
    CursorAppend(cursor, rows, 1, gRows);
    cursor.CloseCursor(true);
  }
  std::printf("rows %d, appends %d, default session buffers\n", gRows, gAppends);

  double cursorCpu = 0;
  double componentCpu = 0;
  // Each walk twice, alternating, the second pair timed (the first warms
  // the page cache and the table's caches alike).
  for (int pass = 0; pass < 2; ++pass) {
    {
      TDataCursor cursor(engine);
      cursor.SetTableName("T");
      cursor.OpenCursor();
      std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
      TWalkSum sum;
      int32_t id = 0;
      int32_t born = 0;
      double amount = 0;
      char name[31];
      char city[21];
      bool isNull = false;
      TStopwatch watch;
      cursor.SetToBegin();
      while (cursor.GetNextRecord(buffer.data()) == 0) {
        cursor.GetField(1, buffer.data(), &id, isNull);
        cursor.GetField(2, buffer.data(), name, isNull);
        cursor.GetField(3, buffer.data(), city, isNull);
        cursor.GetField(4, buffer.data(), &amount, isNull);
        cursor.GetField(5, buffer.data(), &born, isNull);
        sum.Add(id, name, amount, born);
      }
      if (pass == 1) {
        Report("walk, engine cursor", gRows, watch, sum.sum);
        cursorCpu = watch.Cpu();
      }
      cursor.CloseCursor(true);
    }
    {
      TTesselTable table(owner.get());
      table.SetDatabaseName("Bench");
      table.SetTableName("T");
      table.Open();
      TField* fields[5];
      for (int i = 0; i < 5; ++i) fields[i] = table.Fields(i);
      TWalkSum sum;
      int32_t id = 0;
      int32_t born = 0;
      double amount = 0;
      char name[31];
      char city[21];
      TStopwatch watch;
      for (table.First(); !table.Eof(); table.Next()) {
        fields[0]->GetData(&id);
        fields[1]->GetData(name);
        fields[2]->GetData(city);
        fields[3]->GetData(&amount);
        fields[4]->GetData(&born);
        sum.Add(id, name, amount, born);
      }
      if (pass == 1) {
        Report("walk, table component", gRows, watch, sum.sum);
        componentCpu = watch.Cpu();
      }
    }
  }
  std::printf("walk: component / cursor CPU time = %.2f\n", componentCpu / cursorCpu);

  // Appends: into two fresh tables, one through each side.
  CreateTable(engine, "A1");
  CreateTable(engine, "A2");
  double appendCursor = 0;
  double appendComponent = 0;
  {
    TDataCursor cursor(engine);
    cursor.SetTableName("A1");
    cursor.OpenCursor();
    TRowGenerator rows;
    TStopwatch watch;
    CursorAppend(cursor, rows, 1, gAppends);
    Report("appends, cursor AppendRecord", gAppends, watch, cursor.GetActualRecordCount());
    appendCursor = watch.Cpu();
    cursor.CloseCursor(true);
  }
  {
    TTesselTable table(owner.get());
    table.SetDatabaseName("Bench");
    table.SetTableName("A2");
    table.Open();
    TField& id = table.FieldByName("id");
    TField& name = table.FieldByName("name");
    TField& city = table.FieldByName("city");
    TField& amount = table.FieldByName("amount");
    TField& born = table.FieldByName("born");
    TRowGenerator rows;
    TStopwatch watch;
    for (int32_t i = 1; i <= gAppends; ++i) {
      const TBenchRow row = rows.Row(i);
      table.Append();
      id.SetData(&row.id);
      name.SetData(row.name.c_str());
      city.SetData(row.city.c_str());
      amount.SetData(&row.amount);
      born.SetData(&row.born);
      table.Post();
    }
    Report("appends, component Append/Post", gAppends, watch, table.RecordCount());
    appendComponent = watch.Cpu();
  }
  std::printf("appends: component / cursor CPU time = %.2f\n", appendComponent / appendCursor);
  owner.reset();
  FinalizeTesselComponents();
}

}  // namespace
}  // namespace tessel::bench

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rows=", 7) == 0) tessel::bench::gRows = std::atoi(argv[i] + 7);
    if (std::strncmp(argv[i], "--appends=", 10) == 0)
      tessel::bench::gAppends = std::atoi(argv[i] + 10);
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: component_bench [--rows=N] [--appends=N]\n");
      return 0;
    }
  }
  tessel::bench::Run();
  return 0;
}
