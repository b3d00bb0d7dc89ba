// The host's table as the report designer reads it: a host process serving
// table "Test" of the demo (every data type, memos and binary data;
// 100 000 rows) through its TKPDataSetConnection, and the designer's read of
// it in another process (open, columns, every row decoded and turned into
// the texts the designer shows, restore), against walking the same rows
// through the engine cursor in one process (every field, blobs read whole).
// Then, where Xvfb and xdotool are installed, the real tessel-host on that
// table: the time from the click on "Launch Lumo" until the designer's
// window shows, which it does once every row has been read.
//
//   host_bench [--rows=100000]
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
#include "designer/connection_data.h"
#include "engine/core/cursor/data_cursor.h"
#include "platform/ipc/named_object.h"
#include "reportlink/data_consumer.h"
#include "tests/support/xvfb.h"

namespace tessel::bench {
namespace {

int32_t gRows = 100000;

void Report(const char* what, int64_t rows, const TStopwatch& watch) {
  std::printf("%-38s %8lld rows  wall %7.3f s  cpu %7.3f s  %10.0f rows/s\n", what,
              static_cast<long long>(rows), watch.Wall(), watch.Cpu(), rows / watch.Wall());
}

double CursorWalk(TDataDirectory& engine, bool report) {
  TDataCursor cursor(engine);
  cursor.SetTableName("Test");
  cursor.OpenCursor();
  std::vector<uint8_t> record(cursor.GetRecordBufferSize());
  std::vector<uint8_t> value(4096), blob;
  const uint16_t fields = cursor.GetFieldCount();
  std::vector<bool> isBlob(fields + 1u);
  for (uint16_t f = 1; f <= fields; ++f) isBlob[f] = cursor.GetFieldDefinitionByPos(f).DataType == dtBlob;
  int64_t rows = 0, bytes = 0;
  bool isNull = false;
  TStopwatch watch;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    for (uint16_t f = 1; f <= fields; ++f) {
      if (!isBlob[f]) {
        cursor.GetField(f, record.data(), value.data(), isNull);
        continue;
      }
      int32_t handle = 0, size = 0, read = 0;
      if (cursor.OpenBlob(f, record.data(), false, handle) != 0) continue;
      if (cursor.GetBlobSize(f, record.data(), false, size) == 0 && size > 0) {
        blob.resize(static_cast<size_t>(size));
        (void)cursor.GetBlob(f, record.data(), false, read, size, blob.data(), 0);
        bytes += read;
      }
      (void)cursor.FreeBlob(f, record.data(), false);
    }
    ++rows;
  }
  if (report) Report("engine cursor, one process", rows, watch);
  cursor.CloseCursor(true);
  return rows / watch.Wall();
}

double DesignerRead(bool report) {
  TDataConsumer consumer;
  TKPConnectionInfo info;
  info.Name = "TestConnection";
  TStopwatch watch;
  const designer::TConnectionData data = designer::ReadConnection(consumer, info);
  if (!data.Error.empty()) std::printf("designer read failed: %s\n", data.Error.c_str());
  if (report) Report("designer's read, other process", static_cast<int64_t>(data.Data.Rows.size()), watch);
  return data.Data.Rows.size() / watch.Wall();
}

// The host program under Xvfb: click, then wait for the designer.
void LaunchToRows(const std::string& drive) {
  if (!testing::XvfbInstalled() || !testing::XdotoolInstalled()) {
    std::printf("launch to rows: skipped (Xvfb or xdotool missing)\n");
    return;
  }
  testing::TXvfb display;
  const std::string temp = drive + "Temp";
  const std::string command = "cd " + testing::ShellQuote(temp) + " && TESSEL_DRIVE_D=" +
                              testing::ShellQuote(drive) + " TESSEL_IPC_SCOPE=hostbench" +
                              std::to_string(getpid()) + "ui " + testing::ShellQuote(TESSEL_HOST_PROGRAM) +
                              " >/dev/null 2>&1 & echo $!";
  FILE* pipe = popen(command.c_str(), "r");
  char pid[32] = {};
  if (pipe == nullptr || std::fgets(pid, sizeof pid, pipe) == nullptr) return;
  pclose(pipe);
  const std::string form = testing::WaitForWindow("Test Form", 60000);
  if (!form.empty()) {
    TStopwatch watch;
    testing::ClickAt(form, 210, 84);
    const std::string designer = testing::WaitForWindow("Lumo Designer", 300000);
    const double seconds = watch.Wall();
    if (designer.empty()) {
      std::printf("launch to rows: the designer did not show\n");
    } else {
      std::printf("click on \"Launch Lumo\" to the designer showing %d rows: %.2f s "
                  "(window polled every 0.1 s)\n", gRows, seconds);
      testing::PressKeys(designer, "ctrl+q");
      testing::WaitForWindow("__none__", 1000);
    }
  }
  std::system(("kill " + std::string(pid) + " 2>/dev/null").c_str());
}

void Run() {
  TBenchDir dir("host");
  const std::string drive = dir.Path();
  const std::string temp = drive + "Temp";
  const std::string prepare = std::string(TESSEL_HOST_DEMO_PROGRAM) + " " + temp + " " +
                              std::to_string(gRows) + " >/dev/null";
  if (std::system(prepare.c_str()) != 0) {
    std::printf("could not prepare the table\n");
    return;
  }
  ipc::SetNameScope("hostbench" + std::to_string(getpid()));
  InitializeTesselComponents();
  auto owner = std::make_unique<TComponent>(nullptr);
  auto* database = new TTesselDatabase(owner.get());
  database->SetDatabaseName("Bench");
  database->SetDirectory(temp);
  database->Open();
  std::printf("table Test of the demo: %d rows, 18 fields (every data type, memos, blobs)\n", gRows);

  const pid_t host = StartConnectionHost(owner.get(), "Bench", "Test", "TestConnection");
  if (host < 0) return;

  double cursor = 0, designer = 0;
  for (int pass = 0; pass < 2; ++pass) {
    cursor = CursorWalk(*database->Handle(), pass == 1);
    designer = DesignerRead(pass == 1);
  }
  std::printf("designer's read / cursor rows per second = %.3f\n", designer / cursor);
  kill(host, SIGKILL);
  waitpid(host, nullptr, 0);
  owner.reset();
  FinalizeTesselComponents();
  ipc::RemoveScopeObjects();
  LaunchToRows(drive);
}

}  // namespace
}  // namespace tessel::bench

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rows=", 7) == 0) tessel::bench::gRows = std::atoi(argv[i] + 7);
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: host_bench [--rows=N]\n");
      return 0;
    }
  }
  tessel::bench::Run();
  return 0;
}
