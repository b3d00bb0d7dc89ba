// A host process for the data connection benchmarks: a child that opens
// table `table` of the database component `database` through a table
// component, serves it through a TKPDataSetConnection named `connection`,
// and waits to be killed. Returns once the connection listens (the child's
// pid), or -1 when the child could not be started.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <string>

#include "components/tessel_table.h"
#include "reportlink/dataset_connection.h"

namespace tessel::bench {

inline pid_t StartConnectionHost(TComponent* owner, const std::string& database, const std::string& table,
                                 const std::string& connection) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t host = fork();
  if (host == 0) {
    close(fds[0]);
    auto* dataset = new TTesselTable(owner);
    dataset->SetDatabaseName(database);
    dataset->SetTableName(table);
    dataset->Open();
    auto* served = new TKPDataSetConnection(owner);
    served->SetName(connection);
    served->SetDataSet(dataset);
    served->SetRuntimeVisibility(rtEndUser);
    char byte = 1;
    if (write(fds[1], &byte, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(fds[1]);
  char byte = 0;
  const bool ready = host > 0 && read(fds[0], &byte, 1) == 1;
  close(fds[0]);
  return ready ? host : -1;
}

}  // namespace tessel::bench
