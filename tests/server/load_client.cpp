// A writer process of the load and failure tests: runs the mixed workload
// on table L, through a local session on a database directory or through
// the server at a port, and logs to a file (see load_workload.h).
//
//   server_load_client local DIR WRITER SECONDS LOG
//   server_load_client remote PORT WRITER SECONDS LOG
//
// Exits 0 when every request was answered as expected, 1 otherwise (the
// first failure on standard error).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/common/engine_error.h"
#include "engine/core/remote/remote_connection.h"
#include "tests/server/load_workload.h"
#include "tests/server/server_process.h"

int main(int argc, char** argv) {
  using namespace tessel;
  using namespace tessel::testing;
  if (argc != 6) {
    std::fputs("usage: server_load_client local DIR|remote PORT WRITER SECONDS LOG\n", stderr);
    return 2;
  }
  const std::string mode = argv[1];
  TWorkloadOptions options;
  options.Writer = std::atoi(argv[3]);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[4]));
  std::ofstream log(argv[5], std::ios::app);
  TWorkloadStats stats;
  try {
    if (mode == "local") {
      auto table = OpenLocalAccess(argv[2]);
      RunWorkload(*table, options, until, log, stats);
    } else {
      TRemoteConnection connection;
      connection.Settings().Port = std::atoi(argv[2]);
      connection.Settings().Timeout = 30;
      connection.Settings().UserName = TEST_USER;
      connection.Settings().Password = TEST_PASSWORD;
      connection.Login();
      auto table = OpenRemoteAccess(connection);
      RunWorkload(*table, options, until, log, stats);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "server_load_client: %s\n", e.what());
    return 1;
  }
  if (stats.Failures != 0) {
    std::fprintf(stderr, "server_load_client: %lld failures; %s\n",
                 static_cast<long long>(stats.Failures), stats.FirstFailure.c_str());
    return 1;
  }
  return 0;
}
