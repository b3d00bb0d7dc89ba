// Reading what the designer shows of a data connection: its columns and
// every row, as texts (value_text.h), through the consumer side of the data
// connection.
#pragma once

#include <string>
#include <vector>

#include "designer/report_renderer.h"
#include "reportlink/data_consumer.h"

namespace tessel::designer {

struct TConnectionData {
  TKPConnectionInfo Info;
  TReportData Data;
  std::string Error;  // the message when reading failed (Data then holds what came)
};

// Every connection the consumer finds (run-time ones first), each read whole.
std::vector<TConnectionData> ReadConnections(TDataConsumer& consumer);
// One connection read whole: open, columns, the rows from first to last,
// restore. A failure is kept in Error.
TConnectionData ReadConnection(TDataConsumer& consumer, const TKPConnectionInfo& info);

}  // namespace tessel::designer
