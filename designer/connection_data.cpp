/*
 * Copies data connections into plain texts that can be shown without keeping a link open.
 * ReadConnections lists the connections and reads them one after the other, and a standard
 * exception in one ends up in its Error, so the others are still read.
 */
#include "designer/connection_data.h"

#include <exception>

#include "designer/value_text.h"

namespace tessel::designer {

TConnectionData ReadConnection(TDataConsumer& consumer, const TKPConnectionInfo& info) {
  TConnectionData result;
  result.Info = info;
  try {
    auto link = consumer.Connect(info.Name);
    link->Open();
    // The inner try makes Restore run after a failed read too; the rethrow then lets the outer
    // catch keep the message beside the rows read so far.
    try {
      result.Data.Columns = link->Columns();
      for (bool more = link->First(); more; more = link->Next()) {
        const auto& values = link->Row();
        std::vector<std::string> texts;
        texts.reserve(values.size());
        // Values beyond the known columns are dropped, since a value needs its column's type to
        // become text.
        for (size_t c = 0; c < values.size() && c < result.Data.Columns.size(); ++c) {
          texts.push_back(ValueText(result.Data.Columns[c].DataType, values[c]));
        }
        result.Data.Rows.push_back(std::move(texts));
      }
    } catch (...) {
      link->Restore();
      throw;
    }
    link->Restore();
  } catch (const std::exception& error) {
    result.Error = error.what();
  }
  return result;
}

std::vector<TConnectionData> ReadConnections(TDataConsumer& consumer) {
  std::vector<TKPConnectionInfo> runtime, designed;
  consumer.Enumerate(&runtime, &designed);
  std::vector<TConnectionData> result;
  for (const auto* list : {&runtime, &designed}) {
    for (const TKPConnectionInfo& info : *list) result.push_back(ReadConnection(consumer, info));
  }
  return result;
}

}  // namespace tessel::designer
