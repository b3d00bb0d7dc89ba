// Rows read through the data connection: a consumer process reading every
// row of table T (100 000 rows, five columns) from a host process's
// TKPDataSetConnection over its table component (Open, GetCols, then First
// and Next until the end, each row decoded), against the same walk through
// the engine cursor in one process (SetToBegin, GetNextRecord, five
// GetField). Both sides sum the same values and print the checksum. Wall
// time: the consumer's figure includes the host's work and the hand-overs
// between the two processes.
//
//   data_connection_bench [--rows=100000]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/connection_host.h"
#include "components/tessel_database.h"
#include "components/tessel_session_list.h"
#include "components/tessel_table.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/table/table_definition.h"
#include "platform/ipc/named_object.h"
#include "reportlink/data_consumer.h"
#include "reportlink/dataset_connection.h"

namespace tessel::bench {
namespace {

int32_t gRows = 100000;

void CreateTable(TDataDirectory& database) {
  TDataCursor cursor(database);
  cursor.SetTableName("T");
  cursor.SetExclusive(true);
  cursor.CreateTable(BenchTableDefinition(false));
  cursor.OpenCursor();
  std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
  TRowGenerator rows;
  for (int32_t i = 1; i <= gRows; ++i) AppendBenchRow(cursor, buffer.data(), rows.Row(i), false);
  cursor.CloseCursor(true);
}

void Report(const char* what, const TStopwatch& watch, int64_t sum) {
  std::printf("%-30s %8d rows  wall %7.3f s  cpu %7.3f s  %10.0f rows/s  checksum %lld\n", what,
              gRows, watch.Wall(), watch.Cpu(), gRows / watch.Wall(), static_cast<long long>(sum));
}

double CursorWalk(TDataDirectory& engine, bool report) {
  TDataCursor cursor(engine);
  cursor.SetTableName("T");
  cursor.OpenCursor();
  std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
  int64_t sum = 0;
  int32_t id = 0, born = 0;
  double amount = 0;
  char name[31], city[21];
  bool isNull = false;
  TStopwatch watch;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(buffer.data()) == 0) {
    cursor.GetField(1, buffer.data(), &id, isNull);
    cursor.GetField(2, buffer.data(), name, isNull);
    cursor.GetField(3, buffer.data(), city, isNull);
    cursor.GetField(4, buffer.data(), &amount, isNull);
    cursor.GetField(5, buffer.data(), &born, isNull);
    sum += id + static_cast<int64_t>(std::strlen(name)) + static_cast<int64_t>(std::strlen(city)) +
           static_cast<int64_t>(amount);
  }
  if (report) Report("engine cursor, one process", watch, sum);
  cursor.CloseCursor(true);
  return watch.Wall();
}

double ConsumerWalk(bool report) {
  TDataConsumer consumer;
  auto link = consumer.Connect("BenchConnection");
  link->Open();
  link->Columns();
  int64_t sum = 0;
  TStopwatch watch;
  for (bool row = link->First(); row; row = link->Next()) {
    const std::vector<TKPValue>& v = link->Row();
    sum += v[0].Int + static_cast<int64_t>(v[1].Bytes.size()) + static_cast<int64_t>(v[2].Bytes.size()) +
           static_cast<int64_t>(v[3].Float);
  }
  if (report) Report("consumer, other process", watch, sum);
  link->Restore();
  return watch.Wall();
}

void Run() {
  TBenchDir dir("connection");
  ipc::SetNameScope("bench" + std::to_string(getpid()));
  InitializeTesselComponents();
  auto owner = std::make_unique<TComponent>(nullptr);
  auto* database = new TTesselDatabase(owner.get());
  database->SetDatabaseName("Bench");
  database->SetDirectory(dir.Path());
  database->Open();
  CreateTable(*database->Handle());
  std::printf("rows %d, five columns, default session buffers\n", gRows);

  const pid_t host = StartConnectionHost(owner.get(), "Bench", "T", "BenchConnection");
  if (host < 0) return;

  // Each side twice, alternating; the second pair is reported.
  double cursor = 0, consumer = 0;
  for (int pass = 0; pass < 2; ++pass) {
    cursor = CursorWalk(*database->Handle(), pass == 1);
    consumer = ConsumerWalk(pass == 1);
  }
  std::printf("consumer / cursor rows per second = %.3f\n", cursor / consumer);
  kill(host, SIGKILL);
  waitpid(host, nullptr, 0);
  owner.reset();
  FinalizeTesselComponents();
  ipc::RemoveScopeObjects();
}

}  // namespace
}  // namespace tessel::bench

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rows=", 7) == 0) tessel::bench::gRows = std::atoi(argv[i] + 7);
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: data_connection_bench [--rows=N]\n");
      return 0;
    }
  }
  tessel::bench::Run();
  return 0;
}
